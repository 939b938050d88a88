// Lets GoogleTest show a QString as its text in failure messages.
#ifndef KJOBS_TESTS_SESSION_QSTRING_PRINTER_H_
#define KJOBS_TESTS_SESSION_QSTRING_PRINTER_H_

#include <ostream>

#include "outside/base_services.h"

inline void PrintTo(QString const& text, std::ostream* out) {
  *out << '"' << text.Str() << '"';
}

#endif  // KJOBS_TESTS_SESSION_QSTRING_PRINTER_H_
