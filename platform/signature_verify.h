// Detached Ed25519 signatures over whole files: the check a downloaded
// program must pass before it may be started. The signature is the 64 raw
// bytes that "openssl pkeyutl -sign -rawin" writes for the file.
#pragma once

#include <cstdint>

enum : int32_t {
  ZEPH_SIGNATURE_ERR_ARG = -1,
  // The PEM text is not an Ed25519 public key.
  ZEPH_SIGNATURE_ERR_KEY = -2,
  ZEPH_SIGNATURE_ERR_FILE = -3,
  ZEPH_SIGNATURE_ERR_MISMATCH = -4,
};

// 0 when signature is a valid Ed25519 signature of the file's bytes under
// public_key_pem ("-----BEGIN PUBLIC KEY-----"), else one of the codes above.
int32_t zeph_signature_verify_file(const char* path, const uint8_t* signature, int32_t signature_size,
                                   const char* public_key_pem);
