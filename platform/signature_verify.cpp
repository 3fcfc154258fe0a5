/*
 * Checks a detached Ed25519 signature over a whole file: parses the PEM public key, rejecting any
 * other key type, maps the file read-only and verifies it in one EVP_DigestVerify call. Key and
 * descriptor are released on every path, and each failure is returned as a ZEPH_SIGNATURE_ERR code
 * logged through zeph_error.
 */
#include "platform/signature_verify.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/log.h"

namespace {

EVP_PKEY* read_ed25519_key(const char* pem) {
  // A length of -1 makes the BIO take the PEM text up to its terminating NUL.
  BIO* bio = BIO_new_mem_buf(pem, -1);
  if (bio == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // A readable key of another algorithm is freed and treated as no key, so the caller reports
  // ERR_KEY.
  if (key != nullptr && EVP_PKEY_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  return key;
}

// Ed25519 signs the message in one pass, so the file is mapped whole.
int32_t verify_bytes(EVP_PKEY* key, const uint8_t* data, size_t size, const uint8_t* sig, size_t sig_size) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // A failed context allocation counts as a mismatch, so the file is not accepted.
  if (ctx == nullptr) return ZEPH_SIGNATURE_ERR_MISMATCH;
  // Ed25519 has no separate digest, so the digest argument is null and the whole message goes
  // through in one verify call.
  int ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
           EVP_DigestVerify(ctx, sig, sig_size, data, size) == 1;
  EVP_MD_CTX_free(ctx);
  return ok ? 0 : ZEPH_SIGNATURE_ERR_MISMATCH;
}

}  // namespace

int32_t zeph_signature_verify_file(const char* path, const uint8_t* signature, int32_t signature_size,
                                   const char* public_key_pem) {
  if (path == nullptr || signature == nullptr || signature_size <= 0 || public_key_pem == nullptr)
    return zeph_error(ZEPH_SIGNATURE_ERR_ARG, "signature check: missing file, signature or key");
  EVP_PKEY* key = read_ed25519_key(public_key_pem);
  if (key == nullptr) return zeph_error(ZEPH_SIGNATURE_ERR_KEY, "signature check: the key is not an Ed25519 public key");
  int32_t rc = ZEPH_SIGNATURE_ERR_FILE;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  // Only regular files are checked; a directory, device, failed open or failed fstat leaves rc at
  // ERR_FILE.
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    size_t size = static_cast<size_t>(st.st_size);
    if (size == 0) {
      // A zero-length mapping fails, so an empty file is verified as an empty message, with a
      // static byte supplying a non-null pointer.
      static const uint8_t kEmpty[1] = {0};
      rc = verify_bytes(key, kEmpty, 0, signature, static_cast<size_t>(signature_size));
    } else {
      void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      // A failed mapping also leaves ERR_FILE.
      if (map != MAP_FAILED) {
        rc = verify_bytes(key, static_cast<const uint8_t*>(map), size, signature, static_cast<size_t>(signature_size));
        munmap(map, size);
      }
    }
  }
  if (fd >= 0) close(fd);
  EVP_PKEY_free(key);
  if (rc == ZEPH_SIGNATURE_ERR_FILE) return zeph_error(rc, "signature check: cannot read %s", path);
  if (rc != 0) return zeph_error(rc, "signature check: %s does not match its signature", path);
  return 0;
}
