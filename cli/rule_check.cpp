// A trigger rule typed at the command line, checked word by word.
#include "cli/rule_check.h"

#include <cctype>
#include <sstream>
#include <vector>

namespace {

constexpr char kExample[] = "as in \"WEEKLY 22:00:00 MON FRI\"";
constexpr char kDayNames[] = "SUN, MON, TUE, WED, THU, FRI or SAT";

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool IsDayName(std::string const& word) {
  static char const* const kNames[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  for (char const* name : kNames) {
    if (Upper(word) == name) return true;
  }
  return false;
}

bool IsOrdinal(std::string const& word) {
  static char const* const kWords[] = {"FIRST", "SECOND", "THIRD", "FOURTH", "LAST"};
  for (char const* ordinal : kWords) {
    if (Upper(word) == ordinal) return true;
  }
  return false;
}

bool IsDayOfMonth(std::string const& word) {
  if (word.empty() || word.size() > 2) return false;
  for (char c : word) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  int const day = std::stoi(word);
  return day >= 1 && day <= 31;
}

Outcome Bad(std::string const& rule, std::string const& why) {
  return Failure(Status::kBadData, "invalid rule \"" + rule + "\": " + why);
}

// The words of rule, split at blanks as the library splits them.
std::vector<std::string> Words(std::string const& rule) {
  std::vector<std::string> words;
  std::string word;
  for (char c : rule + ' ') {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

Outcome CheckWords(std::string const& rule, std::vector<std::string> const& words) {
  if (words.empty()) {
    return Bad(rule,
               std::string("expected a class keyword ONCE, DAILY, WEEKLY or MONTHLY, ") + kExample);
  }
  std::string const keyword = Upper(words[0]);
  if (keyword != "ONCE" && keyword != "DAILY" && keyword != "WEEKLY" && keyword != "MONTHLY") {
    return Bad(rule, "\"" + words[0] + "\" is no class keyword; expected ONCE, DAILY, WEEKLY or " +
                         "MONTHLY, " + kExample);
  }
  QTime time;
  if (words.size() < 2 || !time.SetTime(QString(words[1]))) {
    std::string const found = words.size() < 2 ? "nothing" : "\"" + words[1] + "\"";
    return Bad(rule, "expected a time of day HH:MM:SS after " + keyword + ", found " + found);
  }
  std::size_t next = 2;  // the first word after the time
  if (keyword == "ONCE") {
    QDate date;
    if (words.size() < 3 || !date.SetDate(words[2].c_str())) {
      std::string const found = words.size() < 3 ? "nothing" : "\"" + words[2] + "\"";
      return Bad(rule, "expected a date YYYY-MM-DD after the time, found " + found);
    }
    next = 3;
  } else if (keyword == "WEEKLY") {
    for (; next < words.size(); ++next) {
      if (!IsDayName(words[next])) {
        return Bad(rule, "\"" + words[next] + "\" is no day name; expected " + kDayNames);
      }
    }
  } else if (keyword == "MONTHLY") {
    std::string const expected =
        "expected a day of the month from 1 to 31, LASTDAY, or one of FIRST, SECOND, THIRD, "
        "FOURTH, LAST and a day name";
    if (words.size() < 3) return Bad(rule, expected + " after the time");
    std::string const dayWord = Upper(words[2]);
    next = 3;
    if (IsOrdinal(dayWord)) {
      if (words.size() < 4 || !IsDayName(words[3])) {
        std::string const found = words.size() < 4 ? "nothing" : "\"" + words[3] + "\"";
        return Bad(rule, "expected a day name (" + std::string(kDayNames) + ") after " + dayWord +
                             ", found " + found);
      }
      next = 4;
    } else if (dayWord != "LASTDAY" && !IsDayOfMonth(dayWord)) {
      return Bad(rule, "\"" + words[2] + "\" is no monthly day; " + expected);
    }
  }
  if (next < words.size()) {
    return Bad(rule, "unexpected \"" + words[next] + "\" after the " + keyword + " rule");
  }
  return Success();
}

}  // namespace

Outcome CheckRule(std::string const& rule, QEventTrigger* trigger) {
  Outcome const checked = CheckWords(rule, Words(rule));
  if (!checked.ok()) return checked;
  if (!trigger->Set(rule.c_str())) {
    return Bad(rule, "the rule names no moment at which it could fire");
  }
  return Success();
}
