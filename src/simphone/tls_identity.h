// The simulated phone's TLS identity: a private key and a self-signed certificate, made
// with BoringSSL on first start and kept in the data folder (key file 0600), like the
// key a phone app keeps until it is reinstalled. Plain value; the key PEM is secret and
// is never printed or logged.
#pragma once

#include "zorbits/core/bytes.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorbits::simphone {

enum class KeyType {
    ecP256,            // what a phone app uses: the computer can pin it
    ecP256Compressed,  // the same curve, its point compressed in the certificate
    rsa2048,
};

struct TlsIdentity {
    std::string certificatePem;
    std::string privateKeyPem;
    // SHA-256 over the certificate key as a 65-byte uncompressed P-256 point: what the
    // computer pins. Absent when the certificate holds another kind of key.
    std::optional<Bytes> fingerprint;

    // A new key of the given type and a certificate for it, valid from a day ago for ten years.
    static TlsIdentity generate(KeyType type, std::string_view commonName);

    // Reads "tls-key.pem" and "tls-cert.pem" from dir, or makes and stores a new identity
    // when they are missing or when renew is set. Unreadable files throw std::runtime_error.
    static TlsIdentity loadOrCreate(const std::filesystem::path& dir, KeyType type, bool renew,
                                    std::string_view commonName);
};

}  // namespace zorbits::simphone
