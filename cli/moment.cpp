// Moments typed on the command line, read in a zone, and firings written in
// output.
#include "cli/moment.h"

#include <cctype>
#include <cstdio>

namespace kjobs {

namespace {

// Whether text[at, at + pattern length) matches pattern, where '9' stands
// for one decimal digit and every other character for itself.
bool MatchesPattern(std::string const& text, std::size_t at, char const* pattern) {
  for (std::size_t i = 0; pattern[i] != '\0'; ++i) {
    // Text that ends before the pattern does is no match; text left over after the pattern is not
    // looked at, so callers check the length themselves.
    if (at + i >= text.size()) return false;
    char const c = text[at + i];
    if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(c)) : c != pattern[i]) {
      return false;
    }
  }
  return true;
}

// Does no checking: the caller must have matched these positions as digits first.
int Digits(std::string const& text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) value = value * 10 + (text[at + i] - '0');
  return value;
}

// "Z", "+HH:MM", "+HHMM" or "+HH" (or with '-') as seconds east of UTC;
// offsets up to 23:59.
std::optional<std::int32_t> ParseOffset(std::string const& text) {
  // Returns an offset of 0, which is distinct from nullopt, the answer for text that is no offset.
  if (text == "Z") return 0;
  if (text.size() < 3 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  int hours = 0;
  int minutes = 0;
  if (text.size() == 3 && MatchesPattern(text, 1, "99")) {
    hours = Digits(text, 1, 2);
  } else if (text.size() == 5 && MatchesPattern(text, 1, "9999")) {
    hours = Digits(text, 1, 2);
    minutes = Digits(text, 3, 2);
  } else if (text.size() == 6 && MatchesPattern(text, 1, "99:99")) {
    hours = Digits(text, 1, 2);
    minutes = Digits(text, 4, 2);
  } else {
    return std::nullopt;
  }
  if (hours > 23 || minutes > 59) return std::nullopt;
  std::int32_t const seconds = hours * 3600 + minutes * 60;
  // The sign covers hours and minutes together: "-0530" is 5 * 3600 + 30 * 60 = 19800, returned as
  // -19800.
  return text[0] == '-' ? -seconds : seconds;
}

bool SetTimeText(QTime* time, std::string const& text) {
  // Only HH:MM and HH:MM:SS: two digits each.
  if (!(text.size() == 5 && MatchesPattern(text, 0, "99:99")) &&
      !(text.size() == 8 && MatchesPattern(text, 0, "99:99:99"))) {
    return false;
  }
  // The pattern lets "99:99" through; whether the numbers make a real time is left to SetTime's
  // result.
  return time->SetTime(QString(text)) != 0;
}

}  // namespace

std::optional<TypedMoment> ParseMoment(std::string const& text) {
  TypedMoment moment;
  // Length alone picks the time-only forms, since every form with a date has at least 10
  // characters. The date stays unset here, and today tells InstantOf to fill it in.
  if (text.size() == 5 || text.size() == 8) {
    if (!SetTimeText(&moment.wall.time, text)) return std::nullopt;
    moment.today = true;
    return moment;
  }
  if (text.size() < 10 || !MatchesPattern(text, 0, "9999-99-99")) return std::nullopt;
  if (!moment.wall.date.SetDate(text.substr(0, 10).c_str())) return std::nullopt;
  if (text.size() == 10) return moment;
  // The date, 'T' or ' ', the time to the minute or the second, then an
  // offset or none.
  if (text.size() < 16 || (text[10] != 'T' && text[10] != ' ')) return std::nullopt;
  // A colon at index 16 means seconds follow. "2026-03-29T02:30+02:00" has '+' there, so the time
  // is 5 long and "+02:00" is left as the offset. With "2026-03-29T02:30:1" the text is too short
  // for seconds, so ":1" goes to ParseOffset, which refuses it.
  std::size_t const timeLength = text.size() >= 19 && text[16] == ':' ? 8 : 5;
  if (!SetTimeText(&moment.wall.time, text.substr(11, timeLength))) return std::nullopt;
  if (text.size() > 11 + timeLength) {
    moment.offsetSeconds = ParseOffset(text.substr(11 + timeLength));
    // Without this return a malformed offset would look like none given, and the time would be
    // read in the command's zone.
    if (!moment.offsetSeconds) return std::nullopt;
  }
  return moment;
}

kjobs::WallInstant InstantOf(TypedMoment const& moment, kjobs::Zone const& zone,
                             kjobs::Instant now) {
  QDateTime wall = moment.wall;
  // Today is the zone's date at now, which can differ from the date elsewhere at that same
  // instant.
  if (moment.today) wall.date = zone.At(now).wall.date;
  if (moment.offsetSeconds) {
    // The wall time read as UTC, then moved by the offset.
    kjobs::WallInstant const utc = kjobs::Zone().FromWall(wall);
    // East of UTC is ahead, so the offset is subtracted: 12:00 with +02:00 is 12:00 UTC less 7200
    // seconds, that is 10:00 UTC. The zone argument plays no part in the result.
    return {utc.instant - std::chrono::seconds(*moment.offsetSeconds), kjobs::WallMark::kNone};
  }
  return zone.FromWall(wall);
}

kjobs::Instant InstantOrNow(std::string const& text, kjobs::Zone const& zone, kjobs::Instant now) {
  if (!text.empty()) {
    // Text that ParseMoment refuses would fall through to now without an error, hence the
    // precondition in the header.
    if (auto moment = ParseMoment(text)) return InstantOf(*moment, zone, now).instant;
  }
  return now;
}

QDateTime MomentOrNow(std::string const& text) {
  if (!text.empty()) {
    // An offset is parsed but dropped: "2026-03-29T12:00Z" gives 12:00 as it stands. For a time
    // alone, the date in the result was never set.
    if (auto moment = ParseMoment(text)) return moment->wall;
  }
  QDateTime now;
  now.SetToSystemCurrent();
  return now;
}

std::string FormatShortTime(QTime const& time) {
  char buffer[16];
  if (time.GetSeconds() != 0) {
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", time.GetHours(), time.GetMinutes(),
                  time.GetSeconds());
  } else {
    std::snprintf(buffer, sizeof buffer, "%02d:%02d", time.GetHours(), time.GetMinutes());
  }
  return buffer;
}

std::string FormatFiring(kjobs::ZonedFiring const& firing) {
  return FormatMoment(firing.wall) + " " + firing.abbreviation + " " +
         kjobs::FormatOffset(firing.offsetSeconds) + " " + WeekdayName(firing.wall.date);
}

// ruleWall holds the time the rule asked for and wall the time the firing really has; they are
// shown side by side only for a gap.
std::string FiringNote(kjobs::ZonedFiring const& firing) {
  switch (firing.mark) {
    case kjobs::WallMark::kGap:
      return FormatShortTime(firing.ruleWall.time) + " does not exist on this day; fires at " +
             FormatShortTime(firing.wall.time);
    case kjobs::WallMark::kFold:
      return "first of two " + FormatShortTime(firing.ruleWall.time);
    case kjobs::WallMark::kNone:
      break;
  }
  return "";
}

// Converts now from Unix seconds for InstantOf and the result back, so typed times follow the same
// gap, fold and offset handling as there.
UnixTime TypedInstant(AgentZone const& zone, TypedMoment const& moment, UnixTime now) {
  return kjobs::UnixSeconds(InstantOf(moment, zone.zone(), kjobs::InstantFromUnixSeconds(now)).instant);
}

}  // namespace kjobs
