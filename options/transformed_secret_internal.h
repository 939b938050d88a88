// A secret that an option set holds in the clear and stores through the
// password transform, read and written so that a machine whose key cannot
// decrypt it never destroys it: the stored text is kept as read and written
// back as it was until the host sets a new secret. Internal to the library.
#ifndef KJOBS_OPTIONS_TRANSFORMED_SECRET_INTERNAL_H_
#define KJOBS_OPTIONS_TRANSFORMED_SECRET_INTERNAL_H_

#include "outside/base_services.h"

namespace kjobs {

// The secret stored as stored: *plain := its clear text and *kept emptied,
// or, for a text that does not decrypt, *plain emptied and *kept := stored.
// With clearForm, a text that does not begin with "PW1:" was written in the
// clear by an older version and is the secret itself.
void ReadTransformedSecret(QString const& stored, bool clearForm, QString* plain, QString* kept);

// *stored := the text to store for plain, given the text kept since the
// load: the kept text while plain is empty, else the transform of plain.
// 0, *stored untouched, when that needs a key this machine does not have.
int TransformedSecretText(QString const& plain, QString const& kept, QString* stored);

}  // namespace kjobs

#endif  // KJOBS_OPTIONS_TRANSFORMED_SECRET_INTERNAL_H_
