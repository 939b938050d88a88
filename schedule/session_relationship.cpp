// QSessionRelationship: its setters, getters and text form.
#include "schedule/session_relationship.h"

namespace {

constexpr char kOpenMarker = '<';
constexpr char kNumberSeparator = '-';
constexpr char kCloseMarker = '>';
constexpr char const* kOpenText = " <";
constexpr char const* kSeparatorText = "-";
constexpr char const* kCloseText = "> ";

// The characters of text strictly between positions from and to.
QString Between(QString const& text, int from, int to) {
  return text.Mid(static_cast<unsigned int>(from + 1), static_cast<unsigned int>(to - from - 1));
}

}  // namespace

QSessionRelationship::QSessionRelationship() = default;

QSessionRelationship::~QSessionRelationship() = default;

int QSessionRelationship::Set(char const* text) {
  text_ = text;
  // Each marker is the first of its character in the whole text.
  int const open = text_.Find(kOpenMarker, 0);
  int const separator = text_.Find(kNumberSeparator, 0);
  int const close = text_.Find(kCloseMarker, 0);
  if (open < 0) {
    firstName_ = text_;
  } else if (open == 0) {
    // No separator character before "<": there is no first name.
    firstName_.Empty();
  } else {
    // The character before "<" is the separator the writer puts there.
    firstName_ = text_.Left(static_cast<unsigned int>(open - 1));
  }
  valid_ = firstName_.IsEmpty() ? 0 : 1;
  if (open < 0 || separator < 0 || close < 0) return valid_;

  // Markers out of order give whatever GetInt makes of the characters
  // between them (an unsigned count past the end reaches the end).
  Between(text_, open, separator).GetInt(&firstNumber_, 10);
  Between(text_, separator, close).GetInt(&secondNumber_, 10);
  // The character after ">" is the separator the writer puts there.
  secondName_ = text_.Mid(static_cast<unsigned int>(close + 2));
  return valid_;
}

int QSessionRelationship::Set(char const* firstName, unsigned long firstNumber,
                              char const* secondName, unsigned long secondNumber) {
  firstName_ = firstName;
  firstNumber_ = firstNumber;
  secondName_ = secondName;
  secondNumber_ = secondNumber;
  text_.Empty();
  valid_ = firstName_.IsEmpty() ? 0 : 1;
  return valid_;
}

int QSessionRelationship::Get(QString* text) {
  if (!valid_) return 0;
  if (text_.IsEmpty()) {
    text_ = firstName_;
    if (!secondName_.IsEmpty()) {
      QString number;
      text_ += kOpenText;
      number.LoadInt(firstNumber_, 0, 10);
      text_ += number;
      text_ += kSeparatorText;
      number.LoadInt(secondNumber_, 0, 10);
      text_ += number;
      text_ += kCloseText;
      text_ += secondName_;
    }
  }
  *text = text_;
  return valid_;
}

int QSessionRelationship::Get(QString* firstName, unsigned long* firstNumber, QString* secondName,
                              unsigned long* secondNumber) const {
  *firstName = firstName_;
  *firstNumber = firstNumber_;
  *secondName = secondName_;
  *secondNumber = secondNumber_;
  return valid_;
}
