// The table of the API's calls (see console_api.h and docs/cli.md).
#include "console/console_api.h"

#include <nlohmann/json.hpp>

namespace kjobs {

namespace {

// Turns a request's method, path, query and body into an ApiCall, and an exit code into an HTTP
// status, without carrying anything out. CallOf cuts the path into segments, dropping empty ones,
// so "events//3/" gives "events" and "3", and passes them to GetCall for reads or PostCall for
// changes. Reads are built by ReadOf and changes of a numbered event by ChangeOf. A request that
// fits no call comes back as a value made by Refused, so refusal has to be looked at before the
// other fields are used.
std::vector<std::string> Split(std::string const& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool IsNumber(std::string const& text) {
  // Guards the std::stoul in ChangeOf, which throws on text without digits and on a value out of
  // range. The largest text let through, nineteen nines, is below 2^64 (about 1.8e19), so it fits
  // a 64-bit unsigned long.
  if (text.empty() || text.size() > 19) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

ApiCall Refused(int status, std::string why) {
  ApiCall call;
  call.refusal = status;
  call.why = std::move(why);
  return call;
}

// The body's strings under key: one string or an array of them.
bool Strings(nlohmann::json const& body, char const* key, std::vector<std::string>* out) {
  auto found = body.find(key);
  // An absent key and null both mean no strings and succeed; false is kept for a value of the
  // wrong type.
  if (found == body.end() || found->is_null()) return true;
  if (found->is_string()) {
    out->push_back(found->get<std::string>());
    return true;
  }
  if (!found->is_array()) return false;
  for (auto const& item : *found) {
    // Items before a bad one stay in out: ["a", 5] leaves "a" there and returns false, so the
    // caller has to discard out on false, as PostCall does by returning a refusal.
    if (!item.is_string()) return false;
    out->push_back(item.get<std::string>());
  }
  return true;
}

// A read of view, with each parameter named in options that the query gives.
ApiCall ReadOf(std::string view, std::function<std::string(char const*)> const& param,
               std::vector<char const*> const& options) {
  ApiCall call;
  call.view = std::move(view);
  for (char const* name : options) {
    std::string const value = param(name);
    // param gives "" for an absent parameter, so "?from=" and no "from" at all lead to the same
    // call.
    if (!value.empty()) call.values[name] = value;
  }
  return call;
}

// The change of event number.
ApiCall ChangeOf(std::string change, std::string const& number) {
  ApiCall call;
  call.changes = true;
  call.change = std::move(change);
  // std::stoul throws on bad text, so number must have passed IsNumber or be the literal "0".
  call.event = std::stoul(number);
  return call;
}

// A run control's change (skip, postpone, pause, resume) of event number
// ("0": every event), with the body's values: strings under the keys of
// texts, true under flag.
ApiCall ControlOf(std::string const& change, std::string const& number,
                  nlohmann::json const& body) {
  // The keys here must cover every name IsControl accepts, as well as the two PostCall takes
  // without an event: at() below throws std::out_of_range for a name that is missing.
  static std::map<std::string, std::vector<char const*>> const kTexts = {
      {"skip", {"at"}}, {"postpone", {"at", "by", "to"}}, {"pause", {"until", "reason"}}, {"resume", {}}};
  ApiCall call = ChangeOf(change, number);
  for (char const* key : kTexts.at(change)) {
    auto found = body.find(key);
    if (found == body.end() || found->is_null()) continue;
    if (!found->is_string()) return Refused(400, std::string("\"") + key + "\" is a string");
    // An empty string is dropped like an absent key, so {"reason": ""} pauses without a reason.
    if (!found->get<std::string>().empty()) call.values[key] = found->get<std::string>();
  }
  if (change == "resume") {
    auto catchUp = body.find("catch-up");
    if (catchUp != body.end() && !catchUp->is_boolean()) return Refused(400, "\"catch-up\" is true or false");
    // Only true leaves a trace in values; false gives the same call as leaving the key out.
    if (catchUp != body.end() && catchUp->get<bool>()) call.values["catch-up"] = "yes";
  }
  return call;
}

bool IsControl(std::string const& action) {
  return action == "skip" || action == "postpone" || action == "pause" || action == "resume";
}

ApiCall GetCall(std::vector<std::string> const& parts,
                std::function<std::string(char const*)> const& param) {
  std::string const& what = parts[0];
  if (parts.size() == 1 && (what == "status" || what == "zone" || what == "version")) {
    return ReadOf(what, param, {});
  }
  if (what == "events" && parts.size() == 1) return ReadOf("events", param, {"from"});
  if (what == "events" && parts.size() == 2) {
    ApiCall call = ReadOf("event", param, {"from"});
    // The segment is kept as text and not put through IsNumber, so GET events/abc becomes a call
    // with event "abc" for the host to answer, while a POST to events/abc/enable is refused in
    // PostCall.
    call.values["event"] = parts[1];
    return call;
  }
  if (what == "agenda" && parts.size() == 1) return ReadOf("agenda", param, {"from", "until", "count"});
  if (what == "calendar" && parts.size() == 1) {
    return ReadOf("calendar", param, {"month", "week", "per-day"});
  }
  if (what == "next" && parts.size() == 1) {
    ApiCall call = ReadOf("next", param, {"from", "count"});
    // Set even when the query has no rule: the key is then present with "", unlike the options
    // that ReadOf leaves out.
    call.values["rule"] = param("rule");
    return call;
  }
  if (what == "history" && parts.size() == 1) return ReadOf("history", param, {"since", "event"});
  if (what == "sessions" && parts.size() == 1) return ReadOf("sessions", param, {"op"});
  if (what == "sessions" && parts.size() == 2) {
    ApiCall call = ReadOf("session", param, {});
    call.values["name"] = parts[1];
    return call;
  }
  return Refused(404, "no such call: /api/" + what);
}

ApiCall PostCall(std::vector<std::string> const& parts, std::string const& text) {
  // An empty body counts as {}, so calls without values, such as enable, need not send one.
  nlohmann::json body = nlohmann::json::object();
  if (!text.empty()) {
    // With exceptions turned off by the last argument, malformed JSON yields a discarded value,
    // which the next test turns into a 400 instead of a throw.
    body = nlohmann::json::parse(text, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      return Refused(400, "the body is no JSON object");
    }
  }
  // Every event paused or resumed at once.
  if (parts.size() == 1 && (parts[0] == "pause" || parts[0] == "resume")) {
    return ControlOf(parts[0], "0", body);
  }
  if (parts[0] != "events") return Refused(404, "no such call: /api/" + parts[0]);
  if (parts.size() == 1) {
    ApiCall call;
    if (!Strings(body, "sessions", &call.sessions) || !Strings(body, "rules", &call.rules)) {
      return Refused(400, "\"sessions\" and \"rules\" are strings or arrays of strings");
    }
    auto description = body.find("description");
    if (description != body.end() && description->is_string()) {
      call.values["description"] = description->get<std::string>();
    }
    auto inactive = body.find("inactive");
    if (inactive != body.end() && inactive->is_boolean() && inactive->get<bool>()) {
      call.values["inactive"] = "yes";
    }
    call.changes = true;
    call.change = "add";
    return call;
  }
  std::string const& number = parts[1];
  // parts has at least two segments from here on, since the single "events" returned above. The
  // check must come before any std::stoul on number.
  if (!IsNumber(number)) return Refused(404, "no event " + number);
  std::string const action = parts.size() >= 3 ? parts[2] : "";
  if (parts.size() == 3 && (action == "enable" || action == "disable" || action == "remove")) {
    return ChangeOf(action, number);
  }
  if (parts.size() == 3 && IsControl(action)) {
    // 0 stands for every event in the controls' calls of their own alone.
    if (std::stoul(number) == 0) return Refused(404, "no event numbered 0");
    return ControlOf(action, number, body);
  }
  if (parts.size() == 3 && action == "run") {
    // The change stays empty and runNow marks the call, while ChangeOf still sets changes, so a
    // run counts as a writing call.
    ApiCall call = ChangeOf("", number);
    call.runNow = true;
    return call;
  }
  // POST events/3/rules adds the body's rule to event 3, and POST events/3/rules/remove takes it
  // away.
  if (action == "rules" && (parts.size() == 3 || (parts.size() == 4 && parts[3] == "remove"))) {
    auto rule = body.find("rule");
    if (rule == body.end() || !rule->is_string()) return Refused(400, "\"rule\" is a string");
    ApiCall call = ChangeOf(parts.size() == 3 ? "add-rule" : "remove-rule", number);
    call.values["rule"] = rule->get<std::string>();
    return call;
  }
  return Refused(404, "no such call on an event: " + action);
}

}  // namespace

ApiCall CallOf(std::string const& method, std::string const& path,
               std::function<std::string(char const*)> const& param, std::string const& body) {
  std::vector<std::string> const parts = Split(path);
  // GetCall and PostCall read parts[0] unasked, so a path of nothing but slashes has to end here.
  if (parts.empty()) return Refused(404, "no such call: /api/");
  if (method == "GET" || method == "HEAD") return GetCall(parts, param);
  if (method == "POST") return PostCall(parts, body);
  return Refused(405, "the API takes GET and POST");
}

int HttpStatusOf(int exitCode) {
  switch (exitCode) {
    case 0:
      return 200;
    case 64:
      return 400;
    case 65:
      return 422;
    case 66:
      return 404;
    case 69:
      return 503;
    case 73:
    case 75:
      return 409;
    // Takes every code without a case of its own, including the -1 that ConsoleHost::RunNow uses
    // for a run still going.
    default:
      return 500;
  }
}

}  // namespace kjobs
