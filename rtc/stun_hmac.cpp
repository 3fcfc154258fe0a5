/*
 * Computes an HMAC through OpenSSL's EVP_MAC interface, with the digest picked by a lowercase
 * name. Init, update and final run in order, and the first failing step ends the chain and is
 * logged with its own message. The context and MAC are freed on every path past the name check.
 */
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>

#include "rtc/errors.h"
#include "base/log.h"
#include "rtc/stun.h"

namespace {

// The match is exact and case-sensitive, so "SHA256" or "sha-256" return nullptr.
const char* openssl_digest_name(const char* algorithm) {
  static const char* const kNames[][2] = {
      {"sha512", "SHA512"}, {"sha256", "SHA256"}, {"sha1", "SHA1"},
      {"md5", "MD5"},       {"sha224", "SHA224"}, {"sha384", "SHA384"},
  };
  for (const auto& n : kNames) {
    if (strcmp(algorithm, n[0]) == 0) return n[1];
  }
  return nullptr;
}

}  // namespace

// out must have room for EVP_MAX_MD_SIZE bytes, and *out_length, when given, is written only after
// final succeeds. An unknown or null algorithm returns 1 before any OpenSSL call.
int32_t zeph_hmac(const char* algorithm, const void* key, int32_t key_length, const void* data, int32_t data_length,
                  uint8_t* out, uint32_t* out_length) {
  const char* digest = algorithm ? openssl_digest_name(algorithm) : nullptr;
  if (!digest) {
    zeph_log(ZEPH_LOG_ERROR, "ERROR_RTC_STUN unknown algo=%s", algorithm ? algorithm : "(null)");
    return 1;
  }
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  int32_t rc = 0;
  OSSL_PARAM params[2] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
      OSSL_PARAM_construct_end(),
  };
  // An empty key is valid HMAC input; OpenSSL wants a non-null pointer for it.
  static const uint8_t kEmpty[1] = {0};
  // A negative key_length is treated like zero, so both get the one-byte placeholder with length
  // 0.
  const uint8_t* k = key_length > 0 ? static_cast<const uint8_t*>(key) : kEmpty;
  size_t written = 0;
  if (!ctx || EVP_MAC_init(ctx, k, static_cast<size_t>(key_length > 0 ? key_length : 0), params) != 1) {
    rc = zeph_error(kZephErrorHmac, "hmac init faied");
  } else if (EVP_MAC_update(ctx, static_cast<const uint8_t*>(data), static_cast<size_t>(data_length)) != 1) {
    rc = zeph_error(kZephErrorHmac, "hmac update faied");
  } else if (EVP_MAC_final(ctx, out, &written, EVP_MAX_MD_SIZE) != 1) {
    rc = zeph_error(kZephErrorHmac, "hmac final faied");
  } else if (out_length) {
    *out_length = static_cast<uint32_t>(written);
  }
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  return rc;
}
