// The stored placements of events (event_placement.h).
#include "agent/event_placement.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "agent/event_rows_internal.h"

namespace kjobs {

namespace {

// Stores where an event may run and its priority, one section per event, holding only values that
// differ from the defaults. WritePlacement clears the section before writing, ReadPlacement falls
// back to the defaults for what is missing or invalid, and ReadPlacements gathers the placements
// of the listed events through it. PlacementMatches tells whether a placement admits an agent, by
// its name or its pools.
constexpr char kOn[] = "On";
constexpr char kPriority[] = "Priority";

std::string Section(unsigned long number) { return "kjobs\tPlacement\t" + std::to_string(number); }

unsigned long Context(QProfile* profile) {
  unsigned long context = 0;
  profile->GetContext(&context);
  return context;
}

bool StartsWith(std::string const& text, char const* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

std::string CheckAgentName(std::string const& text) {
  if (text.empty()) return "is empty";
  if (text.size() > 255) return "is longer than 255 bytes";
  for (char c : text) {
    // Where char is signed, the bytes of a non-ASCII UTF-8 letter are negative and would pass for
    // control characters; as unsigned, 0xC3 is 195 and is accepted.
    auto const byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return "holds a control character";
    if (c == ',') return "holds a comma";
  }
  if (text.front() == ' ' || text.back() == ' ') return "begins or ends with a blank";
  return "";
}

std::string CheckPin(std::string const& pin) {
  if (StartsWith(pin, kPoolPin)) {
    // sizeof counts the terminating null of the prefix array, hence the minus one; the bare prefix
    // leaves an empty pool name, which is refused.
    std::string const why = CheckAgentName(pin.substr(sizeof kPoolPin - 1));
    return why.empty() ? "" : "names a pool that " + why;
  }
  return CheckAgentName(pin);
}

bool PlacementMatches(EventPlacement const& placement, std::string const& name,
                      std::vector<std::string> const& pools) {
  if (placement.on.empty()) return true;
  if (StartsWith(placement.on, kPoolPin)) {
    std::string const pool = placement.on.substr(sizeof kPoolPin - 1);
    return std::find(pools.begin(), pools.end(), pool) != pools.end();
  }
  return placement.on == name;
}

unsigned long ForgetPlacement(QProfile* profile, unsigned long number) {
  unsigned long const status = profile->DeleteSection(QString(Section(number)), Context(profile));
  // Nothing stored is success here, so WritePlacement can call this for an event placed for the
  // first time.
  return status == kProfileNotFound ? kProfileOk : status;
}

unsigned long WritePlacement(QProfile* profile, unsigned long number,
                             EventPlacement const& placement) {
  // Deleting first means a pin or priority set back to its default leaves no old value behind.
  // Neither function calls Flush, so committing is left to the caller.
  unsigned long status = ForgetPlacement(profile, number);
  unsigned long const context = Context(profile);
  QString const section(Section(number));
  if (status == kProfileOk && !placement.on.empty()) {
    status = profile->PutString(section, QString(kOn), QString(placement.on), context);
  }
  if (status == kProfileOk && placement.priority != 0) {
    status = profile->PutString(section, QString(kPriority),
                                QString(std::to_string(placement.priority)), context);
  }
  return status;
}

EventPlacement ReadPlacement(QProfile* profile, unsigned long number) {
  EventPlacement placement;
  unsigned long const context = Context(profile);
  QString const section(Section(number));
  // Asked first: one question for the many events without a placement (on
  // a server each read is a round trip; a stored one is read whole by it).
  int exists = 0;
  if (profile->SectionExists(section, &exists, context) != kProfileOk || exists == 0) {
    return placement;
  }
  QString text;
  if (profile->GetString(section, QString(kOn), &text, context) == kProfileOk &&
      CheckPin(text.Str()).empty()) {
    placement.on = text.Str();
  }
  if (profile->GetString(section, QString(kPriority), &text, context) == kProfileOk) {
    std::string const digits = text.Str();
    char* end = nullptr;
    errno = 0;
    long const value = std::strtol(digits.c_str(), &end, 10);
    // The whole text must be a number in range: "5x" stops strtol at the x, and an overflowing one
    // sets errno, hence its reset above. Otherwise the priority stays at its default.
    if (!digits.empty() && end != nullptr && *end == '\0' && errno == 0 &&
        value >= kLowestPriority && value <= kHighestPriority) {
      placement.priority = value;
    }
  }
  return placement;
}

unsigned long ReadPlacements(QProfile* profile,
                             std::map<unsigned long, EventPlacement>* placements) {
  return ReadListedEventRows(profile, "kjobs\tPlacement", placements, ReadPlacement);
}

}  // namespace kjobs
