// Moments on the command line and in output. A moment is written
// "YYYY-MM-DDTHH:MM:SS" or "YYYY-MM-DD HH:MM:SS" and read back to the second;
// output always uses the form with the space.
#ifndef KJOBS_CLI_MOMENT_H_
#define KJOBS_CLI_MOMENT_H_

#include <optional>
#include <string>

#include "outside/base_services.h"

// The moment that text names, or nothing when it is not one of the two forms
// or names no real date and time.
std::optional<QDateTime> ParseMoment(std::string const& text);

// "YYYY-MM-DD HH:MM:SS" (hundredths are not shown).
std::string FormatMoment(QDateTime const& moment);

// "Sun" to "Sat".
char const* WeekdayName(QDate const& date);

// The moment named by text, or the current one when text is empty.
// REQUIRES: text is empty or ParseMoment accepts it.
QDateTime MomentOrNow(std::string const& text);

#endif  // KJOBS_CLI_MOMENT_H_
