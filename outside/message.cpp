// QMessage: numbered inserts %1 to %9, filled into a template.
#include <string>
#include <vector>

#include "outside/base_services.h"

struct QMessage::Inserts {
  std::vector<std::string> texts;  // insert n is texts[n - 1]
};

QMessage::QMessage() : inserts_(new Inserts) {}

QMessage::~QMessage() {
  delete inserts_;
}

void QMessage::AddInt(long value, unsigned long format, long width) {
  // Width counts digits; a sign comes in front of them. Widths beyond
  // kMaxWidth are taken as kMaxWidth, so no width can exhaust memory.
  constexpr long kMaxWidth = 255;
  int const digits = static_cast<int>(width < 0 ? 0 : width > kMaxWidth ? kMaxWidth : width);
  QString number;
  if (format == kHexadecimal) {
    number.LoadInt(value, 0, 16);
  } else {
    number.LoadInt(value, format == kDecimalZeroPadded ? digits : 0, 10);
  }
  std::string text = number.Str();
  if (format != kDecimalZeroPadded) {
    // Plain formats are padded with blanks in front to width characters.
    if (text.size() < static_cast<std::size_t>(digits)) {
      text.insert(0, static_cast<std::size_t>(digits) - text.size(), ' ');
    }
  }
  inserts_->texts.push_back(std::move(text));
}

void QMessage::AddString(QString const& value) {
  inserts_->texts.push_back(value.Str());
}

void QMessage::GetText(QString* text, char const* templ) const {
  if (text == nullptr) return;
  std::string out;
  if (templ != nullptr) {
    for (char const* p = templ; *p != '\0'; ++p) {
      if (p[0] == '%' && p[1] == '%') {
        out += '%';
        ++p;
      } else if (p[0] == '%' && p[1] >= '1' && p[1] <= '9' &&
                 static_cast<std::size_t>(p[1] - '0') <= inserts_->texts.size()) {
        out += inserts_->texts[static_cast<std::size_t>(p[1] - '1')];
        ++p;
      } else {
        out += *p;
      }
    }
  }
  // Through a QString, not char const*, so an insert's embedded NUL survives.
  *text = QString(std::move(out));
}
