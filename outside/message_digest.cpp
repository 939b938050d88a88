// QMessageDigest5: MD5 (RFC 1321) through OpenSSL, as lower-case hex.
#include <openssl/evp.h>

#include <cstring>

#include "outside/base_services.h"

QMessageDigest5::QMessageDigest5() {
  Create("");
}

void QMessageDigest5::Create(char const* text) {
  if (text == nullptr) text = "";
  unsigned int length = 0;
  if (EVP_Digest(text, std::strlen(text), digest_, &length, EVP_md5(), nullptr) != 1 ||
      length != sizeof digest_) {
    // Only a broken crypto library gets here; an all-zero digest matches no
    // real text's digest.
    std::memset(digest_, 0, sizeof digest_);
  }
}

void QMessageDigest5::Get(QString* text) const {
  if (text == nullptr) return;
  static char const kHex[] = "0123456789abcdef";
  char buffer[2 * sizeof digest_];
  for (std::size_t i = 0; i < sizeof digest_; ++i) {
    buffer[2 * i] = kHex[digest_[i] >> 4];
    buffer[2 * i + 1] = kHex[digest_[i] & 0x0F];
  }
  *text = QString(buffer, sizeof buffer);
}
