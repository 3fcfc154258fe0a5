/*
 * Holds one OpenSSL key pair made at construction. "EC" selects P-256, and any other name goes
 * straight to EVP_PKEY_Q_keygen. public_pem exports the public half, and sign makes a one-shot
 * signature with no separate digest. Each returns an empty string on failure.
 */
#include "test_signing.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <cstring>

TestSigningKey::TestSigningKey(const char* type) {
  if (std::strcmp(type, "EC") == 0) {
    key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  } else {
    key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, type);
  }
}

TestSigningKey::~TestSigningKey() { EVP_PKEY_free(key_); }

std::string TestSigningKey::public_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string pem;
  if (bio != nullptr && PEM_write_bio_PUBKEY(bio, key_) == 1) {
    char* data = nullptr;
    // The returned pointer points into the BIO's own buffer, so the text is copied before BIO_free
    // releases it.
    long n = BIO_get_mem_data(bio, &data);
    pem.assign(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  return pem;
}

std::string TestSigningKey::sign(const std::string& data) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string sig;
  size_t len = 0;
  // The first EVP_DigestSign call, with a null buffer, only reports the maximum length. The second
  // call writes the signature and may lower len.
  if (ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_) == 1 &&
      EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1) {
    sig.resize(len);
    if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(&sig[0]), &len,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1) {
      sig.resize(len);
    } else {
      sig.clear();
    }
  }
  EVP_MD_CTX_free(ctx);
  return sig;
}
