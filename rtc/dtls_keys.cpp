// After the handshake: the peer's certificate is checked against the
// fingerprint of its description, then the SRTP keys are exported (RFC 5764
// section 4.2) and installed.
#include <openssl/err.h>
#include <openssl/evp.h>

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "rtc/dtls.h"
#include "rtc/dtls_internal.h"
#include "rtc/errors.h"
#include "base/log.h"
#include "rtc/srtp.h"

namespace {

// Each side gets a 16-byte write key and a 14-byte salt, so the exported block, laid out as client
// key, server key, client salt, server salt, spans 60 bytes.
constexpr int32_t kWriteKeyLength = 16;
constexpr int32_t kSaltLength = 14;

// Hash names of SDP fingerprint attributes (RFC 8122), compared ignoring case.
const EVP_MD* digest_for(const char* name) {
  struct Entry {
    const char* name;
    const EVP_MD* (*md)();
  };
  // Names are matched with strcasecmp, so "SHA-256" and "sha-256" pick the same digest; a null
  // name or one not in the table yields nullptr, which the caller reports as an unknown hash.
  static const Entry kDigests[] = {
      {"sha-1", EVP_sha1},     {"sha-224", EVP_sha224}, {"sha-256", EVP_sha256},
      {"sha-384", EVP_sha384}, {"sha-512", EVP_sha512}, {"md5", EVP_md5},
  };
  if (!name) return nullptr;
  for (const Entry& e : kDigests) {
    if (strcasecmp(e.name, name) == 0) return e.md();
  }
  return nullptr;
}

}  // namespace

// A server receives with the client's key and salt and sends with its own; a client does the
// reverse. Each output buffer gets 16 key bytes, then 14 salt bytes, 30 in all: on a server,
// receive_key gets bytes 0-15 then 32-45, and send_key gets bytes 16-31 then 46-59.
void zeph_dtls_split_keys(const uint8_t* material, int32_t is_server, uint8_t* receive_key, uint8_t* send_key) {
  const uint8_t* client_key = material;
  const uint8_t* server_key = material + kWriteKeyLength;
  const uint8_t* client_salt = material + 2 * kWriteKeyLength;
  const uint8_t* server_salt = client_salt + kSaltLength;
  const uint8_t* receive_parts[2] = {is_server ? client_key : server_key, is_server ? client_salt : server_salt};
  const uint8_t* send_parts[2] = {is_server ? server_key : client_key, is_server ? server_salt : client_salt};
  memcpy(receive_key, receive_parts[0], kWriteKeyLength);
  memcpy(receive_key + kWriteKeyLength, receive_parts[1], kSaltLength);
  memcpy(send_key, send_parts[0], kWriteKeyLength);
  memcpy(send_key + kWriteKeyLength, send_parts[1], kSaltLength);
}

int32_t zeph_dtls_check_fingerprint(X509* certificate, const char* algorithm, const char* value) {
  if (!certificate) return zeph_error(kZephErrorDtls, "dtls peer sent no certificate");
  if (!algorithm || !algorithm[0] || !value || !value[0]) {
    return zeph_error(kZephErrorDtls, "dtls no remote fingerprint to check the peer against");
  }
  const EVP_MD* md = digest_for(algorithm);
  if (!md) return zeph_error(kZephErrorDtls, "dtls unknown fingerprint hash %s", algorithm);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (X509_digest(certificate, md, digest, &n) != 1) return zeph_error(kZephErrorDtls, "dtls X509_digest error");

  std::string announced;
  // Colons are skipped, hex digits are lower-cased, and the first other character ends the scan,
  // so "AB:CD:EF" becomes "abcdef" and anything after a space is ignored.
  for (const char* p = value; *p; ++p) {
    if (*p == ':') continue;
    if (!isxdigit(static_cast<unsigned char>(*p))) break;
    announced.push_back(static_cast<char>(tolower(static_cast<unsigned char>(*p))));
  }
  // The digest is written as lower-case hex, two characters per byte (a 32-byte sha-256 digest
  // gives 64 characters), so an announced value that is shorter or longer also fails the
  // comparison.
  std::string actual;
  static const char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < n; ++i) {
    actual.push_back(kHex[digest[i] >> 4]);
    actual.push_back(kHex[digest[i] & 15]);
  }
  if (announced != actual) return zeph_error(kZephErrorDtls, "dtls peer certificate does not match its fingerprint");
  return 0;
}

int32_t zeph_dtls_install_keys(ZephDtls* dtls) {
  // When the keys are already installed, the check, the export and the callback are not repeated.
  if (dtls->state == kZephDtlsKeysInstalled) return 0;

  // The certificate comes back with its own reference, which is released right after the check
  // whether or not it matched.
  X509* peer = SSL_get1_peer_certificate(dtls->ssl);
  int32_t r = zeph_dtls_check_fingerprint(peer, dtls->remote_fingerprint_algorithm, dtls->remote_fingerprint_value);
  X509_free(peer);
  if (r != 0) return r;

  uint8_t material[kZephDtlsKeyMaterialLength];
  if (SSL_export_keying_material(dtls->ssl, material, sizeof(material), kZephDtlsExporterLabel,
                                 strlen(kZephDtlsExporterLabel), nullptr, 0, 0) != 1) {
    return zeph_error(kZephErrorSrtpCreate, "SSL export key r0=%lu", ERR_get_error());
  }
  uint8_t receive_key[kZephSrtpKeyLength];
  uint8_t send_key[kZephSrtpKeyLength];
  zeph_dtls_split_keys(material, dtls->is_server, receive_key, send_key);
  // The exported block and both split keys are wiped as soon as they are no longer needed, on the
  // failing SRTP path too.
  OPENSSL_cleanse(material, sizeof(material));
  r = zeph_srtp_setup(dtls->srtp, receive_key, kZephSrtpKeyLength, send_key, kZephSrtpKeyLength);
  OPENSSL_cleanse(receive_key, sizeof(receive_key));
  OPENSSL_cleanse(send_key, sizeof(send_key));
  if (r != 0) return zeph_error(r, "srtp init");

  // The state changes, and on_keys runs, only after SRTP accepted the keys; callers hold
  // dtls->mutex, so the callback runs under it.
  dtls->state = kZephDtlsKeysInstalled;
  if (dtls->on_keys) dtls->on_keys(dtls->user);
  return 0;
}
