// What every fuzz target shares: reading values out of the fuzzer's bytes,
// turning bytes into dates, times and moments, and stopping the run with a
// readable reason when a property does not hold.
//
// An input is a text and, after its first NUL byte, optional parameter bytes
// (a reference moment, values for a typed setter, ...). Inputs without a NUL
// are all text; missing parameter bytes read as zeros, so every input means
// something.
#ifndef KJOBS_FUZZ_FUZZ_INPUT_H_
#define KJOBS_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "outside/base_services.h"

namespace fuzz {

// The last day that a reference moment may fall on: the firing time of a
// repeating rule must be able to move to a following month.
constexpr long kLastReferenceSerial = 3652058 - 31;  // 9998-12-31
constexpr long kHundredthsPerDay = 8640000;

// Parameter bytes, consumed from the front; zeros once they run out.
class Bytes {
 public:
  Bytes(std::uint8_t const* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t Left() const { return size_; }

  std::uint8_t Byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  std::uint32_t U32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | Byte();
    return value;
  }
  std::uint64_t U64() {
    std::uint64_t const high = U32();
    return (high << 32) | U32();
  }
  // Up to maxLength bytes, the count taken from one byte.
  std::string Text(std::size_t maxLength) {
    std::size_t length = Byte() % (maxLength + 1);
    if (length > size_) length = size_;
    std::string text(reinterpret_cast<char const*>(data_), length);
    data_ += length;
    size_ -= length;
    return text;
  }
  // Everything that is left.
  std::string Rest() {
    std::string text(reinterpret_cast<char const*>(data_), size_);
    data_ += size_;
    size_ = 0;
    return text;
  }

 private:
  std::uint8_t const* data_;
  std::size_t size_;
};

// Splits an input at its first NUL: the text before it, the bytes after it.
struct Input {
  std::string text;
  Bytes parameters;
};

inline Input Split(std::uint8_t const* data, std::size_t size) {
  void const* const nul = std::memchr(data, 0, size);
  std::size_t const textLength =
      nul == nullptr ? size
                     : static_cast<std::size_t>(static_cast<std::uint8_t const*>(nul) - data);
  std::size_t const rest = nul == nullptr ? 0 : size - textLength - 1;
  return Input{std::string(reinterpret_cast<char const*>(data), textLength),
               Bytes(data + textLength + (nul == nullptr ? 0 : 1), rest)};
}

inline QTime TimeOf(std::uint32_t value) {
  long const total = static_cast<long>(value % kHundredthsPerDay);
  QTime time;
  time.SetTime(total / 360000, total / 6000 % 60, total / 100 % 60, total % 100);
  return time;
}

inline QDate DateOf(std::uint32_t value, long lastSerial) {
  QDate date;
  date.SetSerialDay(static_cast<long>(value % static_cast<std::uint32_t>(lastSerial + 1)));
  return date;
}

// A moment from 0001-01-01 to 9998-12-31, any time of day.
inline QDateTime ReferenceOf(Bytes& bytes) {
  QDateTime moment;
  moment.date = DateOf(bytes.U32(), kLastReferenceSerial);
  moment.time = TimeOf(bytes.U32());
  return moment;
}

inline std::string TextOf(QDate const& date) {
  QString text;
  date.GetDate(&text);
  return text.Str();
}
inline std::string TextOf(QTime const& time) {
  QString text;
  time.GetTime(&text);
  return text.Str();
}
inline std::string TextOf(QDateTime const& moment) {
  return TextOf(moment.date) + " " + TextOf(moment.time);
}

// Stops the run: libFuzzer keeps the input that got here as a crash.
[[noreturn]] inline void Fail(char const* property, std::string const& detail) {
  std::fprintf(stderr, "property broken: %s\n  %s\n", property, detail.c_str());
  std::abort();
}

inline void Check(bool holds, char const* property, std::string const& detail = std::string()) {
  if (!holds) Fail(property, detail);
}

// The text of a byte string with everything outside printable ASCII escaped,
// for failure reports.
inline std::string Shown(std::string const& text) {
  std::string shown = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    }
  }
  return shown + "\"";
}

}  // namespace fuzz

#endif  // KJOBS_FUZZ_FUZZ_INPUT_H_
