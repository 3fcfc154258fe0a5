// Ed25519 key pairs made in the test with OpenSSL, to sign test installers.
#pragma once

#include <openssl/evp.h>

#include <string>

class TestSigningKey {
 public:
  // "ED25519" or "EC" (P-256, to show that other key types are refused).
  explicit TestSigningKey(const char* type = "ED25519");
  ~TestSigningKey();
  TestSigningKey(const TestSigningKey&) = delete;
  TestSigningKey& operator=(const TestSigningKey&) = delete;

  bool ok() const { return key_ != nullptr; }
  std::string public_pem() const;
  // The raw signature "openssl pkeyutl -sign -rawin" would write.
  std::string sign(const std::string& data) const;

 private:
  EVP_PKEY* key_ = nullptr;
};
