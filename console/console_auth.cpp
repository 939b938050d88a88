// Tokens, addresses, hosts and origins (see console_auth.h).
#include "console/console_auth.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace kjobs {

namespace {

// Decides who may use the console and from where. LoadOrMakeToken reads a token file, or creates
// one from random bytes, and accepts it only after checking the opened file's kind, mode and
// content. AccessOf then ranks the token a request gives against the two expected ones, while
// IsLoopback, HostServed and SameOrigin judge addresses and headers as plain text, with no name
// lookup. The functions share no changing state.
constexpr std::size_t kTokenBytes = 32;

bool IsToken(std::string const& text) {
  // Two digits for each byte make 64 characters; capital digits are refused, as the tokens made
  // here are lower case.
  if (text.size() != 2 * kTokenBytes) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool MakeFolders(std::string const& path, std::string* error) {
  // Starts at 1 to skip a leading slash and stops at the last one, so "/a/b/token" makes "/a" and
  // "/a/b" but not "token". A folder that exists already keeps its mode.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string const folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "cannot make the folder " + folder + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// Equal texts of one length, in a time that depends on the length alone.
bool SameText(std::string const& given, std::string const& expected) {
  // The test for empty matters: without it an empty given would match an unset read-only token.
  if (expected.empty() || given.size() != expected.size()) return false;
  return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

}  // namespace

bool LoadOrMakeToken(std::string const& path, std::string* token, bool* made, std::string* error) {
  *made = false;
  // With O_NOFOLLOW a symbolic link at path fails with an error other than ENOENT, so it is
  // reported below and no token is made.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    if (!MakeFolders(path, error)) return false;
    unsigned char bytes[kTokenBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
      *error = "cannot draw a random token";
      return false;
    }
    static char const kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
      // High half first: the byte 0xa7 becomes "a7".
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
    }
    // O_EXCL makes the call fail if the file has appeared since, so a token made by another start
    // is never overwritten. The mode is given at creation, leaving no moment when others could
    // read the file.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      std::string const line = text + "\n";
      bool const written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
      bool const closed = ::close(fd) == 0;
      // A short write counts as failure too, and the file is removed so that the next start does
      // not meet half a token.
      if (!written || !closed) {
        ::unlink(path.c_str());
        *error = "cannot write the token file " + path;
        return false;
      }
      *token = text;
      *made = true;
      return true;
    }
    if (errno != EEXIST) {
      *error = "cannot make the token file " + path + ": " + std::strerror(errno);
      return false;
    }
    // Another start made it in between: read that one.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) {
    *error = "cannot read the token file " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  // The checks use the open descriptor, not the path, so they concern the very file that is read
  // below.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    *error = "the token file " + path + " is no regular file";
    return false;
  }
  // Any right for group or others refuses the file: 0640 & 077 is 040, while 0600 gives 0.
  if ((info.st_mode & 077) != 0) {
    ::close(fd);
    *error = "the token file " + path + " may be read by others; make it mode 0600 (chmod 600)";
    return false;
  }
  char buffer[256];
  ssize_t const got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  // A failed read gives empty text, which IsToken then refuses.
  std::string text(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!IsToken(text)) {
    *error = "the token file " + path + " holds no token (64 hexadecimal digits); remove it to make one";
    return false;
  }
  *token = text;
  return true;
}

Access AccessOf(std::string const& given, std::string const& full, std::string const& readOnly) {
  // Both are compared, so that the time taken does not tell which matched.
  bool const isFull = SameText(given, full);
  bool const isReadOnly = SameText(given, readOnly);
  // Full is tested first, so it wins if both files hold the same token.
  if (isFull) return Access::kFull;
  return isReadOnly ? Access::kReadOnly : Access::kNone;
}

bool IsLoopback(std::string const& address) {
  if (address == "localhost") return true;
  // Only a literal address: a name such as 127.example.org may resolve off
  // the machine.
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    return reinterpret_cast<unsigned char const*>(&v4.s_addr)[0] == 127;
  }
  std::string const v6Text = address.size() > 2 && address.front() == '[' && address.back() == ']'
                                 ? address.substr(1, address.size() - 2)
                                 : address;
  in6_addr v6{};
  return inet_pton(AF_INET6, v6Text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool HostServed(std::string const& host, bool loopback, int port) {
  if (!loopback) return !host.empty();
  std::string const suffix = ":" + std::to_string(port);
  for (char const* name : {"127.0.0.1", "localhost", "[::1]"}) {
    // The port is part of the match: on port 8470 "localhost:8470" is served and a bare
    // "localhost" is not.
    if (host == name + suffix) return true;
  }
  return false;
}

bool SameOrigin(std::string const& origin, std::string const& scheme, std::string const& host) {
  return !origin.empty() && !host.empty() && origin == scheme + "://" + host;
}

}  // namespace kjobs
