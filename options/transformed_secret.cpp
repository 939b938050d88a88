// Reading and writing a transformed secret without losing one that this
// machine cannot decrypt.
#include "options/transformed_secret_internal.h"

namespace {

// What the password transform's stored form begins with.
char const kTransformedPrefix[] = "PW1:";

}  // namespace

void kjobs::ReadTransformedSecret(QString const& stored, bool clearForm, QString* plain,
                                  QString* kept) {
  kept->Empty();
  if (clearForm && !stored.StartsWith(kTransformedPrefix)) {
    *plain = stored;
    return;
  }
  // Another machine's key, a damaged text, or a clear one that happens to
  // begin like the transform's: none is ours to replace with an empty one.
  if (PW1_Decrypt(stored, plain) == 0) *kept = stored;
}

int kjobs::TransformedSecretText(QString const& plain, QString const& kept, QString* stored) {
  if (plain.IsEmpty() && !kept.IsEmpty()) {
    *stored = kept;
    return 1;
  }
  QString sealed;
  if (PW1_Encrypt(plain, &sealed) == 0) return 0;
  *stored = sealed;
  return 1;
}
