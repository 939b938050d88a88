// Stored texts escaped for the terminal and for JSON (shown_text.h): one
// UTF-8 reader both use, the text escaping, and the JSON writer.
#include "cli/shown_text.h"

#include <ostream>

namespace kjobs {
namespace {

// The length of the valid UTF-8 sequence at the start of bytes (well-formed
// sequences as the Unicode standard's table of them says: no overlong form,
// no surrogate, nothing above U+10FFFF), or 0 when it does not start with
// one. *codePoint receives what a valid sequence encodes.
std::size_t Utf8Length(std::string_view bytes, char32_t* codePoint) {
  auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char const lead = byte(0);
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // U+D800..U+DFFF
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  char32_t value = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char const next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  *codePoint = value;
  return length;
}

char const kHex[] = "0123456789abcdef";

void AppendByteEscape(std::string* out, unsigned char byte) {
  *out += "\\x";
  *out += kHex[byte >> 4];
  *out += kHex[byte & 0xF];
}

// A JSON string literal of bytes, quotes included.
std::string JsonString(std::string_view bytes) {
  std::string out = "\"";
  while (!bytes.empty()) {
    char32_t codePoint = 0;
    std::size_t const length = Utf8Length(bytes, &codePoint);
    if (length == 0) {
      unsigned char const byte = static_cast<unsigned char>(bytes[0]);
      out += "\\udc";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
      bytes.remove_prefix(1);
      continue;
    }
    switch (codePoint) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (codePoint < 0x20) {
          out += "\\u00";
          out += kHex[codePoint >> 4];
          out += kHex[codePoint & 0xF];
        } else {
          out.append(bytes.data(), length);
        }
    }
    bytes.remove_prefix(length);
  }
  return out + '"';
}

void WriteValue(std::ostream& out, nlohmann::ordered_json const& value, int depth) {
  std::string const indent(static_cast<std::size_t>(depth + 1) * 2, ' ');
  std::string const closing(static_cast<std::size_t>(depth) * 2, ' ');
  if (value.is_object()) {
    if (value.empty()) {
      out << "{}";
      return;
    }
    out << "{\n";
    bool first = true;
    for (auto const& [key, member] : value.items()) {
      out << (first ? "" : ",\n") << indent << JsonString(key) << ": ";
      WriteValue(out, member, depth + 1);
      first = false;
    }
    out << '\n' << closing << '}';
  } else if (value.is_array()) {
    if (value.empty()) {
      out << "[]";
      return;
    }
    out << "[\n";
    bool first = true;
    for (nlohmann::ordered_json const& element : value) {
      out << (first ? "" : ",\n") << indent;
      WriteValue(out, element, depth + 1);
      first = false;
    }
    out << '\n' << closing << ']';
  } else if (value.is_string()) {
    out << JsonString(value.get_ref<std::string const&>());
  } else {
    out << value.dump();  // numbers, booleans, null: no text of their own
  }
}

}  // namespace

std::string ShownText(std::string_view bytes) {
  std::string out;
  AppendShownText(&out, bytes);
  return out;
}

void AppendShownText(std::string* shown, std::string_view bytes) {
  // Most stored texts are printable ASCII, shown as they are.
  bool plain = true;
  for (char c : bytes) plain = plain && c >= 0x20 && c < 0x7F;
  if (plain) {
    shown->append(bytes.data(), bytes.size());
    return;
  }
  std::string& out = *shown;
  out.reserve(out.size() + bytes.size());
  while (!bytes.empty()) {
    char32_t codePoint = 0;
    std::size_t length = Utf8Length(bytes, &codePoint);
    bool const control = codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
    if (length != 0 && !control) {
      out.append(bytes.data(), length);
    } else if (length == 1 && codePoint == '\t') {
      out += "\\t";
    } else if (length == 1 && codePoint == '\n') {
      out += "\\n";
    } else if (length == 1 && codePoint == '\r') {
      out += "\\r";
    } else {
      if (length == 0) length = 1;
      for (std::size_t i = 0; i < length; ++i) {
        AppendByteEscape(&out, static_cast<unsigned char>(bytes[i]));
      }
    }
    bytes.remove_prefix(length);
  }
}

void WriteJson(std::ostream& out, nlohmann::ordered_json const& value) {
  WriteValue(out, value, 0);
  out << '\n';
}

void JsonArrayWriter::Add(nlohmann::ordered_json const& element) {
  out_ << (empty_ ? "[\n  " : ",\n  ");
  WriteValue(out_, element, 1);
  empty_ = false;
}

void JsonArrayWriter::End() { out_ << (empty_ ? "[]\n" : "\n]\n"); }

}  // namespace kjobs
