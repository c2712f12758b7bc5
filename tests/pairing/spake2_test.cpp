/*
 * Checks the SPAKE2 wrapper against BoringSSL itself, and then its two roles against each other.
 * In an exchange both sides generate a message from the code, process the message of the other
 * side and derive pairing keys from the result. The order matters: a context generates once, and
 * does so before it processes. A wrong code is not noticed in the exchange itself but in the
 * confirmations derived from the keys, and the last tests cover malformed messages, a repeated
 * generate and null contexts.
 */
#include "cspake2/zorbits_spake2.h"
#include "zorbits/core/error.h"
#include "cspake2/zorbits_labels.h"
#include "zorbits/pairing/pairing_keys.h"
#include "zorbits/pairing/spake2.h"

#include <gtest/gtest.h>
#include <openssl/curve25519.h>

namespace zorbits {
namespace {

// The phone's side made directly on BoringSSL, as a phone app would, without our adapter.
struct BoringPhone {
    // BoringSSL takes the own name first and the peer's second, so the order here is the mirror
    // image of the Mac's. The names enter the key, so both sides need the same two labels.
    bssl::UniquePtr<SPAKE2_CTX> ctx{SPAKE2_CTX_new(
        spake2_role_bob, reinterpret_cast<const std::uint8_t*>(labels::kPhoneName.data()), labels::kPhoneName.size(),
        reinterpret_cast<const std::uint8_t*>(labels::kMacName.data()), labels::kMacName.size())};

    Bytes generate(std::string_view code) {
        // The buffer starts at the largest size the library can write and is then cut to the
        // length it reports.
        Bytes out(SPAKE2_MAX_MSG_SIZE);
        std::size_t length = 0;
        EXPECT_EQ(SPAKE2_generate_msg(ctx.get(), out.data(), &length, out.size(), asBytes(code).data(), code.size()),
                  1);
        out.resize(length);
        return out;
    }
    // Needs generate to have run on this context first, since the key depends on the secret drawn
    // there.
    Bytes process(const Bytes& peer) {
        Bytes key(SPAKE2_MAX_KEY_SIZE);
        std::size_t length = 0;
        EXPECT_EQ(SPAKE2_process_msg(ctx.get(), key.data(), &length, key.size(), peer.data(), peer.size()), 1);
        key.resize(length);
        return key;
    }
};

TEST(Spake2, MacAgreesWithBoringSslInThePhoneRole) {
    Spake2 mac(Spake2::Role::mac);
    BoringPhone phone;
    const Bytes macMessage = mac.generateMessage("123456");
    const Bytes phoneMessage = phone.generate("123456");
    ASSERT_EQ(macMessage.size(), 32u);
    const auto macKey = mac.processMessage(phoneMessage);
    ASSERT_TRUE(macKey);
    // SPAKE2 in BoringSSL ends in a SHA-512 hash, hence 64 bytes.
    EXPECT_EQ(macKey->size(), 64u);
    EXPECT_EQ(*macKey, phone.process(macMessage));
}

// One exchange between the wrapper's two roles, and the keys each side derives from it.
struct Exchange {
    Bytes macMessage, phoneMessage;
    Bytes macKey, phoneKey;
    PairingKeys macSide, phoneSide;

    Exchange(std::string_view macCode, std::string_view phoneCode) {
        Spake2 mac(Spake2::Role::mac);
        Spake2 phone(Spake2::Role::phone);
        // Both messages exist before either side processes one, as each needs the other's.
        macMessage = mac.generateMessage(macCode);
        phoneMessage = phone.generateMessage(phoneCode);
        // SPAKE2 cannot tell a wrong code: the keys just differ.
        macKey = mac.processMessage(phoneMessage).value();
        phoneKey = phone.processMessage(macMessage).value();
        const Bytes fingerprint(32, 0xab);
        // Both sides pass the ids and messages in the same order, the Mac's first, whatever their
        // own role. The transcripts then match and the derived keys can differ by the SPAKE2 key
        // alone.
        macSide = PairingKeys(macKey, "mac-id", "phone-id", fingerprint, macMessage, phoneMessage);
        phoneSide = PairingKeys(phoneKey, "mac-id", "phone-id", fingerprint, macMessage, phoneMessage);
    }
};

TEST(Spake2, BothRolesOfTheWrapperAgreeAndConfirmEachOther) {
    // The leading zeros belong to the code: it is handled as text, not as the number 42.
    const Exchange x("000042", "000042");
    EXPECT_EQ(x.macKey, x.phoneKey);
    EXPECT_TRUE(constantTimeEqual(x.macSide.macConfirm, x.phoneSide.macConfirm));
    EXPECT_TRUE(constantTimeEqual(x.macSide.phoneConfirm, x.phoneSide.phoneConfirm));
    EXPECT_EQ(x.macSide.authToken, x.phoneSide.authToken);
}

TEST(Spake2, WrongCodeGivesOtherKeysAndTheConfirmationsFail) {
    const Exchange x("123456", "654321");
    EXPECT_NE(x.macKey, x.phoneKey);
    // Equal transcripts show that the confirmations below fail because of the code and not because
    // the two sides hashed different messages.
    EXPECT_EQ(x.macSide.transcript, x.phoneSide.transcript);
    EXPECT_FALSE(constantTimeEqual(x.macSide.macConfirm, x.phoneSide.macConfirm));
    EXPECT_FALSE(constantTimeEqual(x.macSide.phoneConfirm, x.phoneSide.phoneConfirm));
    EXPECT_NE(x.macSide.authToken, x.phoneSide.authToken);
}

TEST(Spake2, TwoMacsDoNotAgree) {
    // Both sides claiming the mac role must not derive a common key.
    Spake2 a(Spake2::Role::mac);
    Spake2 b(Spake2::Role::mac);
    const Bytes ma = a.generateMessage("123456");
    const Bytes mb = b.generateMessage("123456");
    const auto ka = a.processMessage(mb);
    const auto kb = b.processMessage(ma);
    // Either outcome is accepted: a side that refuses the message, or two keys that differ.
    EXPECT_FALSE(ka && kb && *ka == *kb);
}

TEST(Spake2, MalformedPeerMessageGivesNothing) {
    // A message has 32 bytes, so these are empty, one short and one too long. Each gets a new
    // context because a context can generate just once.
    for (const Bytes& peer : {Bytes{}, Bytes(31, 7), Bytes(33, 7)}) {
        Spake2 mac(Spake2::Role::mac);
        mac.generateMessage("123456");
        EXPECT_FALSE(mac.processMessage(peer)) << peer.size();
    }
}

TEST(Spake2, SecondGenerateOnOneContextIsACryptoError) {
    Spake2 mac(Spake2::Role::mac);
    mac.generateMessage("123456");
    try {
        mac.generateMessage("123456");
        FAIL() << "no error";
    } catch (const ZorbitsError& e) {
        EXPECT_EQ(e, ZorbitsError::crypto("SPAKE2_generate_msg failed"));
    }
}

TEST(Spake2Adapter, NullContextIsRefused) {
    std::uint8_t buffer[64] = {};
    // The adapter reports failure as 0. Freeing null has no result to check; the test passes if
    // the call returns.
    EXPECT_EQ(zorbits_spake2_generate(nullptr, buffer, 6, buffer), 0);
    EXPECT_EQ(zorbits_spake2_process(nullptr, buffer, 32, buffer), 0);
    zorbits_spake2_free(nullptr);
}

}  // namespace
}  // namespace zorbits
