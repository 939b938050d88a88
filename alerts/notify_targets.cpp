// Reading and writing the notification targets and the events' own lists
// of them (notify_targets.h).
#include "alerts/notify_targets.h"

#include <utility>

namespace kjobs {

namespace {

constexpr char kKind[] = "Kind";
constexpr char kOn[] = "On";
constexpr char kAddress[] = "Address";
constexpr char kTargets[] = "Targets";

struct OnName {
  unsigned bit;
  char const* name;
};
constexpr OnName kOnNames[] = {{kOnFailure, "failure"},
                               {kOnMissed, "missed"},
                               {kOnTimedOut, "timed-out"},
                               {kOnRecovered, "recovered"},
                               {kOnSuccess, "success"}};

std::string Root() { return "kjobs\tNotify"; }
std::string TargetSection(std::string const& name) { return Root() + "\t" + name; }
std::string EventSection(unsigned long number) {
  return "kjobs\tEvent Notify\t" + std::to_string(number);
}

unsigned long Context(QProfile* profile) {
  unsigned long context = 0;
  profile->GetContext(&context);
  return context;
}

std::vector<std::string> SplitCommas(std::string const& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t const comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos
                                                                     : comma - start);
    std::size_t const first = part.find_first_not_of(' ');
    std::size_t const last = part.find_last_not_of(' ');
    part = first == std::string::npos ? "" : part.substr(first, last - first + 1);
    if (!part.empty()) parts.push_back(part);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

unsigned long WriteList(QProfile* profile, std::string const& section,
                        std::vector<std::string> const& values, unsigned long context) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    unsigned long const status =
        i == 0 ? profile->PutFirstListValue(section, values[i], context)
               : profile->PutNextListValue(section, values[i], context);
    if (status != kProfileOk) return status;
  }
  return kProfileOk;
}

std::vector<std::string> ReadList(QProfile* profile, std::string const& section,
                                  unsigned long context) {
  std::vector<std::string> values;
  QString value;
  unsigned long cursor = 0;
  for (unsigned long status = profile->GetFirstListValue(section, &value, &cursor, context);
       status == kProfileOk; status = profile->GetNextListValue(&value, &cursor, context)) {
    values.push_back(value.Str());
  }
  return values;
}

bool KindOf(std::string const& name, NotifyKind* kind) {
  for (NotifyKind const each :
       {NotifyKind::kCommand, NotifyKind::kWebhook, NotifyKind::kPing, NotifyKind::kEmail}) {
    if (name == NotifyKindName(each)) {
      *kind = each;
      return true;
    }
  }
  return false;
}

}  // namespace

bool ParseNotifyOn(std::string const& text, unsigned* on, std::string* why) {
  unsigned bits = 0;
  for (std::string const& word : SplitCommas(text)) {
    bool known = false;
    for (OnName const& each : kOnNames) {
      if (word == each.name) {
        bits |= each.bit;
        known = true;
      }
    }
    if (!known) {
      *why = "\"" + word + "\" is no happening (failure, missed, timed-out, recovered, success)";
      return false;
    }
  }
  if (bits == 0) {
    *why = "no happening given (failure, missed, timed-out, recovered, success)";
    return false;
  }
  *on = bits;
  return true;
}

std::string NotifyOnText(unsigned on) {
  std::string text;
  for (OnName const& each : kOnNames) {
    if ((on & each.bit) != 0) text += (text.empty() ? "" : ",") + std::string(each.name);
  }
  return text;
}

char const* NotifyKindName(NotifyKind kind) {
  switch (kind) {
    case NotifyKind::kCommand: return "command";
    case NotifyKind::kWebhook: return "webhook";
    case NotifyKind::kPing: return "ping";
    case NotifyKind::kEmail: return "email";
  }
  return "command";
}

std::string NotifyNameProblem(std::string const& name) {
  if (name.empty()) return "a target's name cannot be empty";
  for (char const c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return "a target's name cannot hold a control character";
    }
    if (c == ',') return "a target's name cannot hold a comma";
  }
  return "";
}

std::string NotifyTargetProblem(NotifyTarget const& target) {
  std::string const named = NotifyNameProblem(target.name);
  if (!named.empty()) return named;
  if ((target.on & kOnEveryHappening) == 0) return "the target is told of no happening";
  switch (target.kind) {
    case NotifyKind::kCommand:
      if (target.command.empty() || target.command[0].empty()) return "no program to run";
      break;
    case NotifyKind::kWebhook:
    case NotifyKind::kPing:
      if (target.address.rfind("http://", 0) != 0 && target.address.rfind("https://", 0) != 0) {
        return "the URL \"" + target.address + "\" is not http:// or https://";
      }
      break;
    case NotifyKind::kEmail:
      if (target.address.empty() || target.address.find('@') == std::string::npos ||
          target.address.find_first_of("\r\n,") != std::string::npos) {
        return "\"" + target.address + "\" is not one mail address";
      }
      break;
  }
  for (std::string const& header : target.headers) {
    std::size_t const colon = header.find(':');
    if (colon == 0 || colon == std::string::npos ||
        header.find_first_of("\r\n") != std::string::npos) {
      return "the header \"" + header + "\" is not Name: value";
    }
  }
  return "";
}

unsigned long WriteNotifyTarget(QProfile* profile, NotifyTarget const& target) {
  unsigned long const context = Context(profile);
  std::string const section = TargetSection(target.name);
  unsigned long status = profile->DeleteSection(section, context);
  if (status == kProfileNotFound) status = kProfileOk;
  if (status == kProfileOk) status = profile->PutString(section, kKind, NotifyKindName(target.kind), context);
  if (status == kProfileOk) status = profile->PutString(section, kOn, NotifyOnText(target.on), context);
  if (status == kProfileOk && !target.address.empty()) {
    status = profile->PutString(section, kAddress, target.address, context);
  }
  if (status == kProfileOk) status = WriteList(profile, section + "\tCommand", target.command, context);
  if (status == kProfileOk) status = WriteList(profile, section + "\tHeaders", target.headers, context);
  if (status != kProfileOk) {
    profile->Flush();  // rolls the partial target back
    return status;
  }
  return profile->Flush();
}

unsigned long RemoveNotifyTarget(QProfile* profile, std::string const& name) {
  unsigned long const status = profile->DeleteSection(TargetSection(name), Context(profile));
  if (status != kProfileOk) return status;
  return profile->Flush();
}

unsigned long ReadNotifyTargets(QProfile* profile, std::vector<NotifyTarget>* targets) {
  unsigned long const context = Context(profile);
  std::vector<NotifyTarget> read;
  QString name;
  unsigned long cursor = 0;
  unsigned long status = profile->GetFirstSection(Root(), &name, &cursor, context);
  for (; status == kProfileOk; status = profile->GetNextSection(&name, &cursor, context)) {
    NotifyTarget target;
    target.name = name.Str();
    std::string const section = TargetSection(target.name);
    QString text;
    std::string kind;
    if (profile->GetString(section, kKind, &text, context) == kProfileOk) kind = text.Str();
    text.Empty();
    std::string on;
    if (profile->GetString(section, kOn, &text, context) == kProfileOk) on = text.Str();
    text.Empty();
    if (profile->GetString(section, kAddress, &text, context) == kProfileOk) {
      target.address = text.Str();
    }
    target.command = ReadList(profile, section + "\tCommand", context);
    target.headers = ReadList(profile, section + "\tHeaders", context);
    std::string why;
    if (!KindOf(kind, &target.kind)) {
      target.problem = "a target of no known kind (\"" + kind + "\")";
    } else if (!ParseNotifyOn(on, &target.on, &why)) {
      target.problem = why;
    } else {
      target.problem = NotifyTargetProblem(target);
    }
    read.push_back(std::move(target));
  }
  if (status != kProfileEndOfList && status != kProfileNotFound) return status;
  *targets = std::move(read);
  return kProfileOk;
}

std::optional<std::vector<std::string>> ReadEventNotify(QProfile* profile, unsigned long number) {
  QString text;
  if (profile->GetString(EventSection(number), kTargets, &text, Context(profile)) != kProfileOk) {
    return std::nullopt;
  }
  return SplitCommas(text.Str());
}

unsigned long WriteEventNotify(QProfile* profile, unsigned long number,
                               std::optional<std::vector<std::string>> const& names) {
  unsigned long const context = Context(profile);
  std::string const section = EventSection(number);
  if (!names) {
    unsigned long const status = profile->DeleteSection(section, context);
    return status == kProfileNotFound ? kProfileOk : status;
  }
  std::string joined;
  for (std::string const& name : *names) joined += (joined.empty() ? "" : ",") + name;
  return profile->PutString(section, kTargets, joined, context);
}

}  // namespace kjobs
