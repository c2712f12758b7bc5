/* The SPAKE2 adapter: four plain C functions over BoringSSL's SPAKE2 (Curve25519/Ed25519
 * group). The rest of Zorbits reaches SPAKE2 only through them. The caller owns a context
 * from zorbits_spake2_new until zorbits_spake2_free; one context serves one exchange and
 * must not be used from two threads at once. */
#ifndef ZORBITS_SPAKE2_H
#define ZORBITS_SPAKE2_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zorbits_spake2 zorbits_spake2;

/* A new context in the mac role (alice, own name "zorbits-mac") when is_mac is non-zero,
 * else in the phone role (bob, own name "zorbits-phone"); null when it cannot be made. */
zorbits_spake2* zorbits_spake2_new(int is_mac);

/* Writes this side's 32-byte message to out. 1 on success, else 0. */
int zorbits_spake2_generate(zorbits_spake2* ctx, const uint8_t* password, size_t password_len,
                            uint8_t out[32]);

/* Processes the peer's message and writes the 64-byte shared key to out_key.
 * 1 on success, else 0. */
int zorbits_spake2_process(zorbits_spake2* ctx, const uint8_t* peer_msg, size_t peer_msg_len,
                           uint8_t out_key[64]);

/* Frees the context; null is allowed. */
void zorbits_spake2_free(zorbits_spake2* ctx);

#ifdef __cplusplus
}
#endif

#endif
