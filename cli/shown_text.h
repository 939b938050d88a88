// Stored texts on their way to a terminal or a JSON reader. A shared profile
// is written by other machines, so a name or value may hold control
// characters or bytes that are not UTF-8; neither may reach the terminal as
// they are.
//
//   ShownText  for text output: printable UTF-8 as it is; TAB, LF and CR as
//              \t, \n, \r; every other control character (C0, DEL, C1) and
//              every byte that is not part of valid UTF-8 as \xNN, one per
//              byte. A backslash stays as it is, so that names and Windows
//              paths read as typed; text output is for reading, --json is
//              the exact form.
//   WriteJson  for --json: the layout of nlohmann's dump(2), with valid UTF-8
//              as it is and each byte 0xNN that is not part of valid UTF-8
//              as the lone surrogate \udcNN (U+DC80..U+DCFF, the mapping
//              known as "surrogateescape"), so a reader that keeps lone
//              surrogates gets back the stored bytes exactly. Control
//              characters are escaped as JSON requires (\u001b and so on).
//   JsonArrayWriter  the same layout for an array written element by
//              element, so that a long listing is never held whole.
#ifndef KJOBS_CLI_SHOWN_TEXT_H_
#define KJOBS_CLI_SHOWN_TEXT_H_

#include <iosfwd>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kjobs {

std::string ShownText(std::string_view bytes);
// Appends ShownText(bytes) to *shown.
void AppendShownText(std::string* shown, std::string_view bytes);

// Writes value followed by a line end.
void WriteJson(std::ostream& out, nlohmann::ordered_json const& value);

// Writes to out what WriteJson writes of the array of the elements added.
class JsonArrayWriter {
 public:
  explicit JsonArrayWriter(std::ostream& out) : out_(out) {}
  void Add(nlohmann::ordered_json const& element);
  // After the last element; writes the line end.
  void End();

 private:
  std::ostream& out_;
  bool empty_ = true;
};

}  // namespace kjobs

#endif  // KJOBS_CLI_SHOWN_TEXT_H_
