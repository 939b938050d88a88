// The key file of the password transform, as a host asks about it before it
// stores a secret: whether there is a usable key, and if not, why not.
#ifndef KJOBS_OUTSIDE_PASSWORD_KEY_H_
#define KJOBS_OUTSIDE_PASSWORD_KEY_H_

#include <string>

#include "outside/export.h"

namespace kjobs {

// Whether PW1_Encrypt can get its key now, making the key file as it would
// when there is none yet. When it cannot, *why (when not null) is one line
// that names the file and what is wrong: a size other than a key's, a
// directory, a folder that cannot be written, a disk with no room.
KJOBS_EXPORT bool PasswordKeyUsable(std::string* why);

}  // namespace kjobs

#endif  // KJOBS_OUTSIDE_PASSWORD_KEY_H_
