// The process-wide DTLS certificate: one self-signed EC P-256 certificate shared
// by every live session through a reference count, created by the first
// acquire and destroyed by the last release (a later session gets a new one).
// Acquire and release also bracket the SRTP library's initialisation.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>

// Common name of the certificate's subject and issuer.
constexpr const char* kZephCertificateName = "Halyard";
// Validity from creation, seconds (365 days).
constexpr long kZephCertificateLifetime = 31536000L;
// Certificate creation failed (key generation, certificate building).
constexpr int32_t kZephErrorCertificate = 300;

struct ZephCertificate {
  // SHA-256 of the DER certificate: upper-case hex pairs joined by ':' (95 characters).
  char fingerprint[128];
  int32_t ecdsa;  // always 1: the key is an ECDSA key
  X509* certificate;
  EVP_PKEY* key;
};

// Takes a reference, creating the certificate on the first one. The record
// stays valid until the matching release. 0, or 300 when creation failed
// (then no reference is taken and *certificate is null).
int32_t zeph_cert_acquire(ZephCertificate** certificate);
// Drops a reference; the last one frees the certificate. The SRTP library
// stays initialised for the process.
void zeph_cert_release();
// Initialises the SRTP library once per process (its self-tests take tens of
// milliseconds, which a cast start would otherwise wait for). Any thread;
// acquire does it too. 0, or 300 when the library refused.
int32_t zeph_cert_prepare();
