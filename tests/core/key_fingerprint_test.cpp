/*
 * Checks KeyFingerprint::of against certificates and expected hashes kept in the tls fixtures. The
 * helper certificate parses a PEM file, and der encodes the result again, so the same certificate
 * goes through both overloads and they must agree. Uncompressed P-256 keys give a fingerprint;
 * other keys, a null certificate and bytes that do not parse give nothing.
 */
#include "zorbits/core/key_fingerprint.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <sstream>
#include <string>

namespace zorbits {
namespace {

// A file that cannot be opened gives an empty text. certificate then returns null, which the
// ASSERT_TRUE checks below catch.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(ZORBITS_FIXTURES_DIR) + "/tls/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bssl::UniquePtr<X509> certificate(const std::string& name) {
    const std::string pem = fixture(name + ".pem");
    // The BIO reads the memory of pem without copying it, so pem must outlive it.
    bssl::UniquePtr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return bssl::UniquePtr<X509>(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

Bytes der(X509* cert) {
    std::uint8_t* out = nullptr;
    // With out null, i2d_X509 allocates the buffer itself; it is copied and then released with
    // OPENSSL_free.
    const int length = i2d_X509(cert, &out);
    Bytes bytes(out, out + length);
    OPENSSL_free(out);
    return bytes;
}

// The expected values come from the openssl tool and python (tests/fixtures/tls/make_certs.sh).
TEST(KeyFingerprint, UncompressedP256KeyGivesSha256OfThePoint) {
    for (const std::string name : {"p256", "p256-other"}) {
        const auto cert = certificate(name);
        ASSERT_TRUE(cert) << name;
        std::string expected = fixture(name + ".fingerprint");
        // Drops the newlines at the end of the file, which are not part of the hash.
        expected.erase(expected.find_last_not_of('\n') + 1);
        const auto fromCert = KeyFingerprint::of(cert.get());
        ASSERT_TRUE(fromCert) << name;
        EXPECT_EQ(hex(*fromCert), expected);
        EXPECT_EQ(KeyFingerprint::of(der(cert.get())), fromCert);
    }
}

TEST(KeyFingerprint, OtherKeysGiveNothing) {
    for (const std::string name : {"rsa", "p256-compressed", "p384"}) {
        const auto cert = certificate(name);
        ASSERT_TRUE(cert) << name;
        EXPECT_FALSE(KeyFingerprint::of(cert.get())) << name;
        EXPECT_FALSE(KeyFingerprint::of(der(cert.get()))) << name;
    }
}

TEST(KeyFingerprint, NoCertificateOrUnparsableBytesGiveNothing) {
    EXPECT_FALSE(KeyFingerprint::of(static_cast<const X509*>(nullptr)));
    EXPECT_FALSE(KeyFingerprint::of(Bytes{}));
    EXPECT_FALSE(KeyFingerprint::of(Bytes{0x30, 0x03, 0x02, 0x01, 0x00}));
    Bytes trailing = der(certificate("p256").get());
    // One byte after a complete certificate is enough to refuse the whole input.
    trailing.push_back(0);
    EXPECT_FALSE(KeyFingerprint::of(trailing));
}

}  // namespace
}  // namespace zorbits
