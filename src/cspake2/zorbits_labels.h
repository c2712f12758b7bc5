/* The six fixed labels of pairing: the two SPAKE2 party names, the transcript label and
 * the three HKDF infos. The phone app uses the same bytes; changing one breaks pairing
 * with every phone. Plain C beside the SPAKE2 adapter, which uses the party names; the
 * pairing layer above it uses them all. */
#ifndef ZORBITS_LABELS_H
#define ZORBITS_LABELS_H

#define ZORBITS_LABEL_MAC_NAME "zorbits-mac"
#define ZORBITS_LABEL_PHONE_NAME "zorbits-phone"
#define ZORBITS_LABEL_TRANSCRIPT "zorbits-pair-v1"
#define ZORBITS_LABEL_MAC_CONFIRM "zorbits-mac-confirm"
#define ZORBITS_LABEL_PHONE_CONFIRM "zorbits-phone-confirm"
#define ZORBITS_LABEL_AUTH_TOKEN "zorbits-auth-token"

#ifdef __cplusplus
#include <string_view>

namespace zorbits::labels {

inline constexpr std::string_view kMacName = ZORBITS_LABEL_MAC_NAME;
inline constexpr std::string_view kPhoneName = ZORBITS_LABEL_PHONE_NAME;
inline constexpr std::string_view kTranscript = ZORBITS_LABEL_TRANSCRIPT;
inline constexpr std::string_view kMacConfirm = ZORBITS_LABEL_MAC_CONFIRM;
inline constexpr std::string_view kPhoneConfirm = ZORBITS_LABEL_PHONE_CONFIRM;
inline constexpr std::string_view kAuthToken = ZORBITS_LABEL_AUTH_TOKEN;

static_assert(kMacName.size() == 11 && kPhoneName.size() == 13 && kTranscript.size() == 15 &&
              kMacConfirm.size() == 19 && kPhoneConfirm.size() == 21 && kAuthToken.size() == 18);

}  // namespace zorbits::labels
#endif

#endif
