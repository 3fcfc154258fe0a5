/*
 * Keeps one certificate record for the whole process in a mutex-guarded static state.
 * zeph_cert_acquire builds it on the first reference: a fresh P-256 key, a self-signed X509
 * certificate over that key, and its SHA-256 fingerprint. zeph_cert_release frees it when the last
 * reference goes, so a later acquire builds a new key and fingerprint. SRTP initialisation happens
 * at most once, under the same mutex, through either zeph_cert_prepare or the first acquire.
 */
#include "rtc/certificate.h"

#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <srtp2/srtp.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/log.h"
#include "base/utils.h"

namespace {

// While references is 0, record is null; srtp_ready never goes back to 0.
struct CertificateState {
  std::mutex mutex;  // guards everything below
  ZephCertificate* record = nullptr;
  int32_t references = 0;
  int32_t srtp_ready = 0;
};

// A function-local static is built on first use with thread-safe initialisation, so the mutex
// exists before any caller can lock it.
CertificateState& state() {
  static CertificateState s;
  return s;
}

void free_record(ZephCertificate* c) {
  if (!c) return;
  X509_free(c->certificate);
  EVP_PKEY_free(c->key);
  delete c;
}

// Returns null on any failure; the context is freed on every path.
EVP_PKEY* generate_p256_key() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx) <= 0 ||
      EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, NID_X9_62_prime256v1) <= 0) {
    zeph_error(kZephErrorCertificate, "EC_KEY_set_group error");
  } else if (EVP_PKEY_keygen(ctx, &key) <= 0) {
    zeph_error(kZephErrorCertificate, "EC_KEY_generate_key error");
    key = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  return key;
}

int32_t format_fingerprint(X509* certificate, char* out, size_t size) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (X509_digest(certificate, EVP_sha256(), md, &n) != 1) return kZephErrorCertificate;
  size_t at = 0;
  out[0] = '\0';
  // A SHA-256 digest is 32 bytes: the first pair takes 2 characters and each of the other 31 takes
  // 3 (":AB"), so 95 plus the terminator fits in 128. The at + 4 check stops before a pair that
  // might not fit with its terminator.
  for (unsigned int i = 0; i < n && at + 4 <= size; ++i) {
    at += static_cast<size_t>(snprintf(out + at, size - at, i ? ":%02X" : "%02X", md[i]));
  }
  return 0;
}

ZephCertificate* create_record() {
  EVP_PKEY* key = generate_p256_key();
  if (!key) return nullptr;
  // The key belongs to the record from here on, so each later failure frees both through
  // free_record.
  ZephCertificate* c = new ZephCertificate();
  memset(c->fingerprint, 0, sizeof(c->fingerprint));
  c->ecdsa = 1;
  c->key = key;
  c->certificate = X509_new();
  if (!c->certificate) {
    zeph_error(kZephErrorCertificate, "X509_new error");
    free_record(c);
    return nullptr;
  }
  X509* x = c->certificate;
  X509_set_version(x, 2);  // v3
  ASN1_INTEGER_set(X509_get_serialNumber(x), zeph_random());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(kZephCertificateName), -1, -1, 0);
  // Issuer equals subject, which makes the certificate self-signed.
  X509_set_issuer_name(x, name);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), kZephCertificateLifetime);
  // The peer authenticates us by the certificate's fingerprint, not by its
  // signature, so the signature digest does not carry the security.
  if (X509_set_pubkey(x, key) != 1) {
    zeph_error(kZephErrorCertificate, "X509_set_pubkey error");
    free_record(c);
    return nullptr;
  }
  if (X509_sign(x, key, EVP_sha1()) <= 0) {
    zeph_error(kZephErrorCertificate, "X509_sign error");
    free_record(c);
    return nullptr;
  }
  if (format_fingerprint(x, c->fingerprint, sizeof(c->fingerprint)) != 0) {
    zeph_error(kZephErrorCertificate, "X509_digest error");
    free_record(c);
    return nullptr;
  }
  return c;
}

}  // namespace

namespace {

// The caller holds the state's mutex.
int32_t prepare_locked(CertificateState& st) {
  if (st.srtp_ready) return 0;
  if (srtp_init() != srtp_err_status_ok) return zeph_error(kZephErrorCertificate, "srtp init fail");
  st.srtp_ready = 1;
  zeph_trace(ZEPH_LOG_TRACE, "\nsrtp init success!\n");
  return 0;
}

}  // namespace

int32_t zeph_cert_prepare() {
  CertificateState& st = state();
  std::lock_guard<std::mutex> lock(st.mutex);
  return prepare_locked(st);
}

// The out pointer is cleared first, so a failed creation leaves it null. The count rises only once
// a record exists.
int32_t zeph_cert_acquire(ZephCertificate** certificate) {
  CertificateState& st = state();
  std::lock_guard<std::mutex> lock(st.mutex);
  if (certificate) *certificate = nullptr;
  if (!st.record) {
    prepare_locked(st);
    st.record = create_record();
    if (!st.record) return kZephErrorCertificate;
  }
  ++st.references;
  if (certificate) *certificate = st.record;
  return 0;
}

void zeph_cert_release() {
  CertificateState& st = state();
  std::lock_guard<std::mutex> lock(st.mutex);
  // A release without a matching acquire is ignored, so the count never goes negative.
  if (st.references <= 0) return;
  if (--st.references > 0) return;
  free_record(st.record);
  st.record = nullptr;
}
