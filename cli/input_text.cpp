// UTF-8 validation and the checks of typed names and one-line values.
#include "cli/input_text.h"

#include <cstdio>

namespace kjobs {

// Walks UTF-8 text byte by byte and refuses typed names and values, each refusal a usage error
// that gives a 1-based byte position when one byte is to blame. The byte walk returns the position
// of a faulty sequence's lead byte, even when a later byte is wrong, and 0 for valid text. The
// name check and the one-line check both end in it, after their own search for control characters
// or line ends. The session name check runs the name check first and adds its own rule last.
std::size_t InvalidUtf8At(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char const lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned long low = 0;  // the least code point of a sequence this long
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      low = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      low = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      low = 0x10000;
    } else {
      return i + 1;
    }
    // A sequence cut off by the end of the text stops here, which also keeps text[i + k] below in
    // bounds: "a" followed by a lone 0xC3 gives 2.
    if (i + length > text.size()) return i + 1;
    // The mask keeps the lead's payload bits: 0x1F for length 2, 0x0F for 3, 0x07 for 4.
    unsigned long point = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      unsigned char const next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return i + 1;
      point = (point << 6) | (next & 0x3F);
    }
    // The bytes 0xC1 0xBF decode to 0x7F, below the 0x80 a two-byte form must reach, so they are
    // refused as overlong.
    if (point < low || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return i + 1;
    i += length;
  }
  return 0;
}

namespace {

// How a control character is named in a message: TAB, newline, or its code.
std::string ControlName(unsigned char c) {
  if (c == '\t') return "a TAB";
  if (c == '\n') return "a newline";
  if (c == '\r') return "a carriage return";
  char code[8];
  std::snprintf(code, sizeof code, "0x%02x", c);
  return std::string("the control character ") + code;
}

Outcome NotUtf8(std::string const& what, std::size_t at) {
  return Failure(Status::kUsage, what + " is not valid UTF-8 (at byte " + std::to_string(at) + ")");
}

}  // namespace

Outcome CheckName(std::string const& what, std::string const& name) {
  if (name.empty()) return Failure(Status::kUsage, what + " cannot be empty");
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char const c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) {
      return Failure(Status::kUsage, what + " cannot contain " + ControlName(c) + " (at byte " +
                                         std::to_string(i + 1) + ")");
    }
  }
  if (std::size_t const at = InvalidUtf8At(name); at != 0) return NotUtf8(what, at);
  // Must precede the test of the ends, which would also catch a name of blanks but with a less
  // exact message.
  if (name.find_first_not_of(' ') == std::string::npos) {
    return Failure(Status::kUsage, what + " cannot be blanks alone");
  }
  if (name.front() == ' ' || name.back() == ' ') {
    return Failure(Status::kUsage, what + " cannot begin or end with a blank");
  }
  return Success();
}

// Looser than CheckName: an empty value, a TAB and blanks at the ends all pass.
Outcome CheckLineValue(std::string const& what, std::string const& value) {
  std::size_t const end = value.find_first_of("\r\n");
  if (end != std::string::npos) {
    return Failure(Status::kUsage, what + " cannot contain " +
                                       ControlName(static_cast<unsigned char>(value[end])) +
                                       " (at byte " + std::to_string(end + 1) + ")");
  }
  if (std::size_t const at = InvalidUtf8At(value); at != 0) return NotUtf8(what, at);
  return Success();
}

Outcome CheckSessionName(std::string const& name) {
  Outcome const checked = CheckName("a session name", name);
  if (!checked.ok()) return checked;
  // An event names its sessions in one text, read by its first "<" and ">".
  std::size_t const at = name.find_first_of("<>");
  if (at != std::string::npos) {
    return Failure(Status::kUsage, std::string("a session name cannot contain ") + name[at] +
                                       " (at byte " + std::to_string(at + 1) +
                                       "): events name sessions in a text that keeps < and > "
                                       "for itself");
  }
  return Success();
}

}  // namespace kjobs
