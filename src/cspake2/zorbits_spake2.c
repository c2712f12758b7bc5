/*
 * Wraps BoringSSL's SPAKE2 for pairing: each side makes a 32-byte message and turns the peer's
 * into a 64-byte key. A context must generate before it processes, and is freed by its owner at
 * the end. Generate and process return 1 on success and 0 on failure, a null context included.
 */
#include "cspake2/zorbits_spake2.h"

#include "cspake2/zorbits_labels.h"

#include <openssl/curve25519.h>

static const uint8_t kMacName[] = ZORBITS_LABEL_MAC_NAME;
static const uint8_t kPhoneName[] = ZORBITS_LABEL_PHONE_NAME;
/* The names go in without their terminator. */
enum { kMacNameLength = sizeof kMacName - 1, kPhoneNameLength = sizeof kPhoneName - 1 };
enum { kMessageLength = 32, kKeyLength = 64 };

_Static_assert(kMacNameLength == 11, "mac party name is 11 bytes");
_Static_assert(kPhoneNameLength == 13, "phone party name is 13 bytes");

/* Each role passes its own name first and the peer's second; both sides must agree on the pair or
   their keys differ. */
zorbits_spake2* zorbits_spake2_new(int is_mac) {
    SPAKE2_CTX* ctx = is_mac ? SPAKE2_CTX_new(spake2_role_alice, kMacName, kMacNameLength, kPhoneName,
                                              kPhoneNameLength)
                             : SPAKE2_CTX_new(spake2_role_bob, kPhoneName, kPhoneNameLength, kMacName,
                                              kMacNameLength);
    return (zorbits_spake2*)ctx;
}

int zorbits_spake2_generate(zorbits_spake2* ctx, const uint8_t* password, size_t password_len,
                            uint8_t out[32]) {
    size_t written = 0;
    if (ctx == NULL) return 0;
    if (!SPAKE2_generate_msg((SPAKE2_CTX*)ctx, out, &written, kMessageLength, password, password_len)) return 0;
    /* A shorter message is a failure, as the caller is told no length. */
    return written == kMessageLength;
}

int zorbits_spake2_process(zorbits_spake2* ctx, const uint8_t* peer_msg, size_t peer_msg_len,
                           uint8_t out_key[64]) {
    size_t written = 0;
    if (ctx == NULL) return 0;
    if (!SPAKE2_process_msg((SPAKE2_CTX*)ctx, out_key, &written, kKeyLength, peer_msg, peer_msg_len)) return 0;
    return written == kKeyLength;
}

void zorbits_spake2_free(zorbits_spake2* ctx) { SPAKE2_CTX_free((SPAKE2_CTX*)ctx); }
