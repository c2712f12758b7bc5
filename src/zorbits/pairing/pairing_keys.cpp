/*
 * Turns the key of a finished exchange into the values both sides compare and keep. transcriptOf
 * packs what the two must agree on into one buffer and hashes it; the constructor then uses that
 * digest as the HKDF salt and as the message of both confirmations. A difference in one transcript
 * field therefore changes all four values.
 */
#include "zorbits/pairing/pairing_keys.h"

#include "cspake2/zorbits_labels.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace zorbits {
namespace {

// The length in front keeps field borders unambiguous: "ab", "c" and "a", "bc" give different
// buffers. The field "abc" becomes 00 00 00 03 61 62 63.
void appendField(Bytes& out, std::span<const std::uint8_t> field) {
    if (field.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("transcript field too long");
    const auto length = static_cast<std::uint32_t>(field.size());
    out.push_back(static_cast<std::uint8_t>(length >> 24));
    out.push_back(static_cast<std::uint8_t>(length >> 16));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), field.begin(), field.end());
}

}  // namespace

Bytes PairingKeys::transcriptOf(std::string_view macId, std::string_view phoneId,
                                std::span<const std::uint8_t> keyFingerprint, std::span<const std::uint8_t> macMessage,
                                std::span<const std::uint8_t> phoneMessage) {
    Bytes buffer;
    appendField(buffer, asBytes(labels::kTranscript));
    appendField(buffer, asBytes(macId));
    appendField(buffer, asBytes(phoneId));
    appendField(buffer, keyFingerprint);
    appendField(buffer, macMessage);
    appendField(buffer, phoneMessage);
    return sha256(buffer);
}

PairingKeys::PairingKeys(std::span<const std::uint8_t> spake2Key, std::string_view macId, std::string_view phoneId,
                         std::span<const std::uint8_t> keyFingerprint, std::span<const std::uint8_t> macMessage,
                         std::span<const std::uint8_t> phoneMessage)
    : transcript(transcriptOf(macId, phoneId, keyFingerprint, macMessage, phoneMessage)) {
    // The initializer list has already set transcript, which every derivation here needs. The HKDF
    // calls differ only in their label, which gives each purpose its own key, so the confirmations
    // differ although both cover the same digest.
    const Bytes k1 = hkdfSha256(spake2Key, transcript, asBytes(labels::kMacConfirm), 32);
    macConfirm = hmacSha256(k1, transcript);
    const Bytes k2 = hkdfSha256(spake2Key, transcript, asBytes(labels::kPhoneConfirm), 32);
    phoneConfirm = hmacSha256(k2, transcript);
    authToken = hkdfSha256(spake2Key, transcript, asBytes(labels::kAuthToken), 32);
}

}  // namespace zorbits
