// The password transform: PW1_Decrypt of any stored text, and the input as a
// password, which must come back from what PW1_Encrypt stored.
//
// The key lives in a scratch folder made for the run and removed at its end,
// never in the user's configuration.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/scratch_folder.h"
#include "outside/base_services.h"

namespace {

using fuzz::Check;
using fuzz::Shown;

std::string& ScratchFolder() {
  static std::string folder;
  return folder;
}

void RemoveScratch() {
  fuzz::RemoveFolder(ScratchFolder());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ScratchFolder() = fuzz::MakeScratchFolder(fuzz::TemporaryBase(), "key");
  setenv("KJOBS_KEY_FILE", (ScratchFolder() + "/secret.key").c_str(), 1);
  std::atexit(RemoveScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  QString const text(reinterpret_cast<char const*>(data), size);

  // Any stored text: a plain text, or nothing at all.
  QString plain = "untouched";
  int const opened = PW1_Decrypt(text, &plain);
  Check(opened == 0 || opened == 1, "PW1_Decrypt gives 1 or 0", Shown(text.Str()));
  if (!opened) {
    Check(plain.IsEmpty(), "a text that does not decrypt gives the empty password",
          Shown(text.Str()) + " gave " + Shown(plain.Str()));
  } else if (text.IsEmpty()) {
    Check(plain.IsEmpty(), "the empty stored text is the empty password");
  } else {
    // Only a sealed text decrypts, and what it gives seals again.
    Check(text.StartsWith("PW1:"), "only a stored form decrypts", Shown(text.Str()));
    QString stored;
    QString back;
    Check(PW1_Encrypt(plain, &stored) == 1 && PW1_Decrypt(stored, &back) == 1 && back == plain,
          "a decrypted password seals again", Shown(text.Str()));
  }

  // The input as a password.
  QString stored = "untouched";
  Check(PW1_Encrypt(text, &stored) == 1, "PW1_Encrypt seals any password", Shown(text.Str()));
  Check(text.IsEmpty() ? stored.IsEmpty() : stored.StartsWith("PW1:"), "the stored form is sealed",
        Shown(stored.Str()));
  // It is kept as a profile text: one line of base64 after the prefix.
  Check(stored.Str().find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", 4) ==
            std::string::npos,
        "the stored form is printable", Shown(stored.Str()));
  QString back = "untouched";
  Check(PW1_Decrypt(stored, &back) == 1 && back == text,
        "what was sealed decrypts to the same password", Shown(text.Str()));
  return 0;
}
