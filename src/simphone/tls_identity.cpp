/*
 * Makes or reloads a private key with its self-signed certificate, both carried as PEM text.
 * loadOrCreate accepts the two stored files only as a matching pair; otherwise it calls generate,
 * which runs newKey, then selfSigned, and writes both results out through memory BIOs. BoringSSL
 * failures are turned into exceptions by fail(), and the library's objects sit in bssl::UniquePtr
 * so that a throw releases them. The fingerprint is worked out from the certificate on both paths,
 * so a reloaded identity gives the same one as when it was made.
 */
#include "simphone/tls_identity.h"

#include "zorbits/core/atomic_file.h"
#include "zorbits/core/key_fingerprint.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/obj.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace zorbits::simphone {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPemLimit = 64 * 1024;
constexpr long kDaySeconds = 24 * 60 * 60;
// 315,360,000 seconds, which still fits a 32-bit long. Leap days are not counted, so the end falls
// two or three days short of ten calendar years.
constexpr long kValiditySeconds = 10L * 365 * kDaySeconds;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("TLS identity: " + what); }

bssl::UniquePtr<EVP_PKEY> newKey(KeyType type) {
    bssl::UniquePtr<EVP_PKEY> pkey(EVP_PKEY_new());
    if (!pkey) fail("EVP_PKEY_new failed");
    if (type == KeyType::rsa2048) {
        bssl::UniquePtr<RSA> rsa(RSA_new());
        bssl::UniquePtr<BIGNUM> e(BN_new());
        // The null checks come first so that the later calls get real objects. RSA_F4 is the
        // public exponent 65537. EVP_PKEY_assign_RSA takes over the key without adding a
        // reference, hence release(): a second owner would free it twice.
        if (!rsa || !e || !BN_set_word(e.get(), RSA_F4) || !RSA_generate_key_ex(rsa.get(), 2048, e.get(), nullptr) ||
            !EVP_PKEY_assign_RSA(pkey.get(), rsa.release()))
            fail("RSA key generation failed");
        return pkey;
    }
    // Both P-256 types come here. The new EC_KEY knows only its curve until EC_KEY_generate_key
    // fills in the key pair.
    bssl::UniquePtr<EC_KEY> ec(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1));
    if (!ec || !EC_KEY_generate_key(ec.get())) fail("P-256 key generation failed");
    // This marks the form on the key alone; the certificate gets its compressed point in
    // compressPublicKey.
    if (type == KeyType::ecP256Compressed) EC_KEY_set_conv_form(ec.get(), POINT_CONVERSION_COMPRESSED);
    if (!EVP_PKEY_assign_EC_KEY(pkey.get(), ec.release())) fail("EVP_PKEY_assign_EC_KEY failed");
    return pkey;
}

// BoringSSL always encodes an EC point uncompressed in a SubjectPublicKeyInfo, whatever
// the key's conversion form: the compressed point is put in by hand.
void compressPublicKey(X509* cert, EVP_PKEY* key) {
    const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key);
    std::uint8_t* point = nullptr;
    // The point is allocated by this call: 33 bytes for P-256, a prefix byte and the 32-byte x
    // coordinate, against 65 uncompressed. A key that is not EC gives length 0 and so throws.
    const std::size_t length = ec ? EC_KEY_key2buf(ec, POINT_CONVERSION_COMPRESSED, &point, nullptr) : 0;
    if (length == 0) fail("EC_KEY_key2buf failed");
    // On success the certificate owns the point, so it is freed here only when the call fails.
    if (!X509_PUBKEY_set0_param(X509_get_X509_PUBKEY(cert), OBJ_nid2obj(NID_X9_62_id_ecPublicKey), V_ASN1_OBJECT,
                                OBJ_nid2obj(NID_X9_62_prime256v1), point, static_cast<int>(length))) {
        OPENSSL_free(point);
        fail("X509_PUBKEY_set0_param failed");
    }
}

// Signing has to stay the last step, as the signature covers the serial number, validity, names
// and public key set before it.
bssl::UniquePtr<X509> selfSigned(EVP_PKEY* key, bool compressed, std::string_view commonName) {
    bssl::UniquePtr<X509> cert(X509_new());
    if (!cert || !X509_set_version(cert.get(), X509_VERSION_3)) fail("X509_new failed");
    // The 16 bytes are read as an unsigned big-endian number, so the serial is never negative. Its
    // DER form takes at most 17 bytes, within the 20 that X.509 allows.
    const Bytes serial = randomBytes(16);
    bssl::UniquePtr<BIGNUM> serialNumber(BN_bin2bn(serial.data(), serial.size(), nullptr));
    if (!serialNumber || !BN_to_ASN1_INTEGER(serialNumber.get(), X509_get_serialNumber(cert.get())))
        fail("serial number");
    // Both offsets count from now. The day's head start lets a peer whose clock runs up to a day
    // behind accept a certificate made a moment ago.
    if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kDaySeconds) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds))
        fail("validity");
    X509_NAME* name = X509_get_subject_name(cert.get());
    // X.509 limits a common name to 64 characters, so only the first 64 bytes are used.
    const std::string cn(commonName.substr(0, 64));
    // The -1 appends the entry and the 0 starts a new name component. The issuer is copied from
    // the subject, so it can only be set once the subject is complete.
    if (!X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const std::uint8_t*>(cn.data()),
                                    static_cast<ssize_t>(cn.size()), -1, 0) ||
        !X509_set_issuer_name(cert.get(), name))
        fail("subject name");
    if (!X509_set_pubkey(cert.get(), key)) fail("X509_set_pubkey failed");
    // Replaces the uncompressed key that X509_set_pubkey has just stored, so it must follow that
    // call.
    if (compressed) compressPublicKey(cert.get(), key);
    if (!X509_sign(cert.get(), key, EVP_sha256())) fail("X509_sign failed");
    return cert;
}

std::string bioText(BIO* bio) {
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    if (!BIO_mem_contents(bio, &data, &length)) fail("BIO_mem_contents failed");
    // Copied by length, because the data belongs to the BIO and goes away with it.
    return std::string(reinterpret_cast<const char*>(data), length);
}

// Gives null for text that holds no readable certificate and leaves the error to the caller. The
// BIO reads pem's bytes in place, so pem must outlive it.
bssl::UniquePtr<X509> parseCertificate(const std::string& pem) {
    bssl::UniquePtr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<ssize_t>(pem.size())));
    return bssl::UniquePtr<X509>(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

bool keyMatches(const std::string& keyPem, X509* cert) {
    bssl::UniquePtr<BIO> bio(BIO_new_mem_buf(keyPem.data(), static_cast<ssize_t>(keyPem.size())));
    bssl::UniquePtr<EVP_PKEY> key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // Compares the certificate's public key with that of the private key; an unreadable key counts
    // as no match.
    return key && X509_check_private_key(cert, key.get());
}

}  // namespace

TlsIdentity TlsIdentity::generate(KeyType type, std::string_view commonName) {
    bssl::UniquePtr<EVP_PKEY> key = newKey(type);
    bssl::UniquePtr<X509> cert = selfSigned(key.get(), type == KeyType::ecP256Compressed, commonName);
    TlsIdentity out;
    {
        bssl::UniquePtr<BIO> bio(BIO_new(BIO_s_mem()));
        // The null cipher leaves the key unencrypted in the PEM text.
        if (!bio || !PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr))
            fail("PEM_write_bio_PrivateKey failed");
        out.privateKeyPem = bioText(bio.get());
    }
    {
        bssl::UniquePtr<BIO> bio(BIO_new(BIO_s_mem()));
        if (!bio || !PEM_write_bio_X509(bio.get(), cert.get())) fail("PEM_write_bio_X509 failed");
        out.certificatePem = bioText(bio.get());
    }
    out.fingerprint = KeyFingerprint::of(cert.get());
    return out;
}

// The type and commonName matter only when a new identity is made: a stored pair is returned
// whatever its key type.
TlsIdentity TlsIdentity::loadOrCreate(const fs::path& dir, KeyType type, bool renew, std::string_view commonName) {
    const fs::path keyFile = dir / "tls-key.pem";
    const fs::path certFile = dir / "tls-cert.pem";
    if (!renew) {
        auto keyPem = atomic_file::read(keyFile, kPemLimit);
        auto certPem = atomic_file::read(certFile, kPemLimit);
        // If either file is missing, both are made anew. A pair that is present but damaged or
        // mismatched throws instead of being replaced, since a new key would change the
        // fingerprint that computers have pinned.
        if (keyPem && certPem) {
            bssl::UniquePtr<X509> cert = parseCertificate(*certPem);
            if (!cert || !keyMatches(*keyPem, cert.get()))
                fail(keyFile.string() + " and " + certFile.string() +
                     " are unreadable or do not belong together (--new-key makes a new key)");
            TlsIdentity out{std::move(*certPem), std::move(*keyPem), KeyFingerprint::of(cert.get())};
            return out;
        }
    }
    TlsIdentity out = generate(type, commonName);
    // The key first: a certificate never stands without its key.
    atomic_file::write(keyFile, out.privateKeyPem);
    // If a first start ends between the two writes, the next one finds a key without a certificate
    // and makes a new pair.
    atomic_file::write(certFile, out.certificatePem);
    return out;
}

}  // namespace zorbits::simphone
