// The password transform PW1: AES-256-GCM under a per-user key file.
//
// Stored form: "PW1:" + base64(nonce[12] || ciphertext || tag[16]), a fresh
// random nonce for every encryption. The key is 32 random bytes in the file
// named by KJOBS_KEY_FILE, else $XDG_CONFIG_HOME/kjobs/secret.key, else
// ~/.config/kjobs/secret.key. The file is made on the first encryption (a
// decryption never makes one: a key just made opens nothing): missing folders
// with mode 0700, the key written to a private temporary file (mode 0600) in
// the key's folder and then hard-linked to its name, which fails if another
// process got there first; either way the key is then read back from the
// file, so concurrent first uses agree on one key and nobody reads a key
// half written. A key file of any other size is never overwritten: it makes
// both directions fail. kjobs::PasswordKeyUsable says, in one line, why a
// key cannot be had.
//
// Nothing here writes a password, a key or a plain text anywhere; buffers
// that held them are cleansed before they are released.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "outside/base_services.h"
#include "outside/password_key.h"

namespace {

constexpr char kPrefix[] = "PW1:";
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
constexpr std::size_t kKeyLength = 32;
constexpr std::size_t kNonceLength = 12;
constexpr std::size_t kTagLength = 16;

// A byte buffer that is wiped when it goes away.
class SecretBytes {
 public:
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  ~SecretBytes() {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  }
  SecretBytes(SecretBytes const&) = delete;
  SecretBytes& operator=(SecretBytes const&) = delete;
  unsigned char* data() { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  // Sized once while still empty, so no secret copy is left behind.
  void resize(std::size_t size) { bytes_.resize(size); }

 private:
  std::vector<unsigned char> bytes_;
};

// --- base64 (RFC 4648, with padding, no line breaks) -----------------------

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string EncodeBase64(unsigned char const* data, std::size_t length) {
  std::string text;
  text.reserve((length + 2) / 3 * 4);
  for (std::size_t i = 0; i < length; i += 3) {
    unsigned long group = static_cast<unsigned long>(data[i]) << 16;
    if (i + 1 < length) group |= static_cast<unsigned long>(data[i + 1]) << 8;
    if (i + 2 < length) group |= data[i + 2];
    text += kBase64[(group >> 18) & 63];
    text += kBase64[(group >> 12) & 63];
    text += i + 1 < length ? kBase64[(group >> 6) & 63] : '=';
    text += i + 2 < length ? kBase64[group & 63] : '=';
  }
  return text;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict decoding: whole groups of four, padding only at the very end, and
// unused bits of the last group zero, so every byte string has exactly one
// accepted text.
bool DecodeBase64(char const* text, std::size_t length, std::vector<unsigned char>* out) {
  if (length % 4 != 0) return false;
  out->clear();
  out->reserve(length / 4 * 3);
  for (std::size_t i = 0; i < length; i += 4) {
    bool const last = i + 4 == length;
    int const padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    if (padding == 1 && text[i + 2] == '=') return false;  // "x=y=" is not padding
    unsigned long group = 0;
    for (int k = 0; k < 4; ++k) {
      int value = 0;
      if (k < 4 - padding) {
        value = Base64Value(text[i + k]);
        if (value < 0) return false;
      }
      group = (group << 6) | static_cast<unsigned long>(value);
    }
    if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) {
      return false;
    }
    out->push_back(static_cast<unsigned char>(group >> 16));
    if (padding < 2) out->push_back(static_cast<unsigned char>(group >> 8));
    if (padding < 1) out->push_back(static_cast<unsigned char>(group));
  }
  return true;
}

// --- the key file ---------------------------------------------------------

std::string KeyFilePath() {
  char const* const explicitPath = std::getenv("KJOBS_KEY_FILE");
  if (explicitPath != nullptr && explicitPath[0] != '\0') return explicitPath;
  // A relative XDG_CONFIG_HOME is to be ignored.
  char const* const config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/kjobs/secret.key";
  char const* home = std::getenv("HOME");
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if ((home == nullptr || home[0] != '/') &&
      getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    home = found->pw_dir;
  }
  if (home == nullptr || home[0] != '/') return std::string();
  return std::string(home) + "/.config/kjobs/secret.key";
}

// Creates each missing folder on the way to path's folder, mode 0700.
bool MakeFolders(std::string const& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string const folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// The text of an errno value; strerror itself may share one buffer between
// threads.
std::string ErrorText(int error) {
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);  // the GNU form returns the text
}

enum class ReadResult { kRead, kMissing, kFailed };

// Reads the key of exactly kKeyLength bytes at path; on kFailed *why says
// what is wrong with the file.
ReadResult ReadKey(std::string const& path, SecretBytes* key, std::string* why) {
  why->clear();
  int const fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadResult::kMissing;
    *why = "cannot open the key file " + path + ": " + ErrorText(errno);
    return ReadResult::kFailed;
  }
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fd);
    *why = "the key file " + path + " is a directory";
    return ReadResult::kFailed;
  }
  std::size_t got = 0;
  unsigned char extra;
  bool ok = true;
  while (got < kKeyLength) {
    ssize_t const n = read(fd, key->data() + got, kKeyLength - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) *why = "cannot read the key file " + path + ": " + ErrorText(errno);
    if (n <= 0) {
      ok = false;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  if (ok) {
    ssize_t n;
    do {
      n = read(fd, &extra, 1);
    } while (n < 0 && errno == EINTR);
    ok = n == 0;  // exactly kKeyLength bytes
  }
  if (!ok && why->empty()) {
    *why = "the key file " + path + " holds " +
           (S_ISREG(info.st_mode) ? std::to_string(info.st_size) + " bytes"
                                  : std::string("other than a key")) +
           ", not a key of " + std::to_string(kKeyLength);
  }
  close(fd);
  return ok ? ReadResult::kRead : ReadResult::kFailed;
}

bool WriteAll(int fd, unsigned char const* data, std::size_t length) {
  while (length > 0) {
    ssize_t const n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;  // nothing written and no error: no room
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Makes the key file with fresh random bytes unless it exists already; on
// failure *why says which step failed and why.
bool CreateKey(std::string const& path, std::string* why) {
  auto const failed = [&] {
    *why = "cannot create the key file " + path + ": " + ErrorText(errno);
    return false;
  };
  if (!MakeFolders(path)) return failed();
  SecretBytes fresh(kKeyLength);
  if (RAND_bytes(fresh.data(), static_cast<int>(kKeyLength)) != 1) {
    *why = "cannot create the key file " + path + ": no random bytes to make a key of";
    return false;
  }
  std::string temporary = path + ".XXXXXX";
  int const fd = mkostemp(&temporary[0], O_CLOEXEC);  // mode 0600
  if (fd < 0) return failed();
  bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, fresh.data(), kKeyLength) && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  // link() never replaces an existing name: the first writer's key wins.
  if (ok && link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    ok = false;
    error = errno;
  }
  unlink(temporary.c_str());
  errno = error;
  return ok || failed();
}

// The key, read from its file; with create, a missing file is made first.
// On failure *why says why no key could be had.
bool LoadKey(SecretBytes* key, bool create, std::string* why) {
  std::string const path = KeyFilePath();
  if (path.empty()) {
    *why = "no key file is named: neither KJOBS_KEY_FILE, XDG_CONFIG_HOME nor a home folder";
    return false;
  }
  ReadResult result = ReadKey(path, key, why);
  if (result == ReadResult::kMissing) {
    if (!create) {
      *why = "there is no key file " + path;
      return false;
    }
    if (!CreateKey(path, why)) return false;
    result = ReadKey(path, key, why);
    if (result == ReadResult::kMissing) *why = "the key file " + path + " vanished as it was made";
  }
  return result == ReadResult::kRead;
}

// --- AES-256-GCM -----------------------------------------------------------

bool Seal(SecretBytes& key, std::string const& plain, std::vector<unsigned char>* sealed) {
  sealed->assign(kNonceLength + plain.size() + kTagLength, 0);
  unsigned char* const nonce = sealed->data();
  unsigned char* const cipher = nonce + kNonceLength;
  unsigned char* const tag = cipher + plain.size();
  if (RAND_bytes(nonce, static_cast<int>(kNonceLength)) != 1) return false;
  EVP_CIPHER_CTX* const context = EVP_CIPHER_CTX_new();
  if (context == nullptr) return false;
  int length = 0;
  int tail = 0;
  bool const ok =
      plain.size() <= static_cast<std::size_t>(INT32_MAX) &&
      EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLength),
                          nullptr) == 1 &&
      EVP_EncryptInit_ex(context, nullptr, nullptr, key.data(), nonce) == 1 &&
      EVP_EncryptUpdate(context, cipher, &length,
                        reinterpret_cast<unsigned char const*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(context, cipher + length, &tail) == 1 &&
      static_cast<std::size_t>(length + tail) == plain.size() &&
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLength), tag) == 1;
  EVP_CIPHER_CTX_free(context);
  return ok;
}

bool Open(SecretBytes& key, std::vector<unsigned char>& sealed, SecretBytes* plain) {
  if (sealed.size() < kNonceLength + kTagLength) return false;
  std::size_t const cipherLength = sealed.size() - kNonceLength - kTagLength;
  unsigned char* const nonce = sealed.data();
  unsigned char* const cipher = nonce + kNonceLength;
  unsigned char* const tag = cipher + cipherLength;
  plain->resize(cipherLength);
  EVP_CIPHER_CTX* const context = EVP_CIPHER_CTX_new();
  if (context == nullptr) return false;
  unsigned char none;  // an output address for an empty ciphertext
  unsigned char* const out = cipherLength > 0 ? plain->data() : &none;
  int length = 0;
  int tail = 0;
  bool const ok =
      cipherLength <= static_cast<std::size_t>(INT32_MAX) &&
      EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLength),
                          nullptr) == 1 &&
      EVP_DecryptInit_ex(context, nullptr, nullptr, key.data(), nonce) == 1 &&
      EVP_DecryptUpdate(context, out, &length, cipher, static_cast<int>(cipherLength)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLength), tag) == 1 &&
      EVP_DecryptFinal_ex(context, out + length, &tail) == 1 &&
      static_cast<std::size_t>(length + tail) == cipherLength;
  EVP_CIPHER_CTX_free(context);
  return ok;
}

}  // namespace

int PW1_Encrypt(QString const& plain, QString* stored) {
  if (stored == nullptr) return 0;
  if (plain.IsEmpty()) {
    stored->Empty();
    return 1;
  }
  SecretBytes key(kKeyLength);
  std::vector<unsigned char> sealed;
  std::string why;
  if (!LoadKey(&key, true, &why) || !Seal(key, plain.Str(), &sealed)) {
    stored->Empty();
    return 0;
  }
  *stored = QString(kPrefix + EncodeBase64(sealed.data(), sealed.size()));
  return 1;
}

int PW1_Decrypt(QString const& stored, QString* plain) {
  if (plain == nullptr) return 0;
  plain->Empty();
  if (stored.IsEmpty()) return 1;
  if (stored.Length() < kPrefixLength || std::memcmp(stored.Text(), kPrefix, kPrefixLength) != 0) {
    return 0;
  }
  std::vector<unsigned char> sealed;
  if (!DecodeBase64(stored.Text() + kPrefixLength, stored.Length() - kPrefixLength, &sealed)) {
    return 0;
  }
  if (sealed.size() < kNonceLength + kTagLength) return 0;
  SecretBytes key(kKeyLength);
  SecretBytes opened(0);
  std::string why;
  if (!LoadKey(&key, false, &why) || !Open(key, sealed, &opened)) return 0;
  *plain = QString(reinterpret_cast<char const*>(opened.data()), opened.size());
  return 1;
}

bool kjobs::PasswordKeyUsable(std::string* why) {
  SecretBytes key(kKeyLength);
  std::string reason;
  bool const usable = LoadKey(&key, true, &reason);
  if (why != nullptr) *why = usable ? std::string() : reason;
  return usable;
}
