// Wall times as the documents and the lines of every front end write them:
// "YYYY-MM-DD HH:MM:SS" (the moment), "YYYY-MM-DDTHH:MM:SS[.hh]" (ISO 8601
// without an offset), "YYYY-MM-DD" and the weekday "Sun" to "Sat".
#ifndef KJOBS_APP_WALL_TEXT_H_
#define KJOBS_APP_WALL_TEXT_H_

#include <string>

#include "outside/base_services.h"
#include "outside/export.h"

namespace kjobs {

// "YYYY-MM-DD HH:MM:SS" (hundredths are not shown).
KJOBS_EXPORT std::string FormatMoment(QDateTime const& moment);

// "YYYY-MM-DDTHH:MM:SS", with ".hh" when the hundredths are not 0.
KJOBS_EXPORT std::string IsoWall(QDateTime const& wall);

// "YYYY-MM-DD".
KJOBS_EXPORT std::string DateText(QDate const& date);

// "Sun" to "Sat".
KJOBS_EXPORT char const* WeekdayName(QDate const& date);

}  // namespace kjobs

#endif  // KJOBS_APP_WALL_TEXT_H_
