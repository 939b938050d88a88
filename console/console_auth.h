// The console's checks of who asks and from where: the tokens (kept in
// files of mode 0600, compared in constant time), the address it may
// listen on, the Host a request names and the origin of a change.
#ifndef KJOBS_CONSOLE_CONSOLE_AUTH_H_
#define KJOBS_CONSOLE_CONSOLE_AUTH_H_

#include <string>

namespace kjobs {

enum class Access {
  kNone,      // no token, or a wrong one
  kReadOnly,  // the read-only token: every page, no change
  kFull,      // the token: pages and changes
};

// Reads the token kept in path, or makes a new one there (32 random bytes
// as 64 hexadecimal digits, a file of mode 0600 in a folder made 0700) when
// there is none; *made says which. A file that others than its owner may
// read, or that holds no token, is refused with *error.
bool LoadOrMakeToken(std::string const& path, std::string* token, bool* made, std::string* error);

// What a token given with a request grants. Each comparison takes the same
// time wherever the texts differ; an empty expected token grants nothing.
Access AccessOf(std::string const& given, std::string const& full, std::string const& readOnly);

// Whether address is a loopback address ("127.0.0.1", "127.x.y.z", "::1",
// "localhost").
bool IsLoopback(std::string const& address);

// Whether a request's Host names the console: on a loopback address one of
// 127.0.0.1, localhost, [::1] with the port; any host when it serves
// another address (then it is reached by names it cannot know).
bool HostServed(std::string const& host, bool loopback, int port);

// Whether a change comes from the console's own pages: its Origin is the
// scheme and the Host of the request. A change without an Origin is refused.
bool SameOrigin(std::string const& origin, std::string const& scheme, std::string const& host);

}  // namespace kjobs

#endif  // KJOBS_CONSOLE_CONSOLE_AUTH_H_
