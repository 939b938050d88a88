// The table of the API's calls (see console_api.h and docs/cli.md).
#include "console/console_api.h"

#include <nlohmann/json.hpp>

namespace kjobs {

namespace {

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

// "--name=value" when value is given.
void AddOption(std::vector<std::string>* args, char const* name, std::string const& value) {
  if (!value.empty()) args->push_back(std::string(name) + "=" + value);
}

// The body's strings under key: one string or an array of them.
bool Strings(nlohmann::json const& body, char const* key, std::vector<std::string>* out) {
  auto found = body.find(key);
  if (found == body.end() || found->is_null()) return true;
  if (found->is_string()) {
    out->push_back(found->get<std::string>());
    return true;
  }
  if (!found->is_array()) return false;
  for (auto const& item : *found) {
    if (!item.is_string()) return false;
    out->push_back(item.get<std::string>());
  }
  return true;
}

ApiCall Change(std::vector<std::string> args) {
  ApiCall call;
  call.changes = true;
  call.args = std::move(args);
  return call;
}

// A read of view; each parameter named in options (an option of the
// command's) that the query gives becomes "--name=VALUE".
ApiCall ReadOf(std::string view, std::vector<std::string> args,
               std::function<std::string(char const*)> const& param,
               std::vector<char const*> const& options) {
  ApiCall call;
  call.view = std::move(view);
  for (char const* name : options) {
    std::string const value = param(name);
    if (value.empty()) continue;
    call.values[name] = value;
    AddOption(&args, (std::string("--") + name).c_str(), value);
  }
  call.args = std::move(args);
  return call;
}

// args with "--" and the operand after it.
std::vector<std::string> WithOperand(ApiCall* call, char const* name, std::string const& operand) {
  call->values[name] = operand;
  std::vector<std::string> args = call->args;
  args.insert(args.end(), {"--", operand});
  return args;
}

ApiCall GetCall(std::vector<std::string> const& parts,
                std::function<std::string(char const*)> const& param) {
  std::string const& what = parts[0];
  if (parts.size() == 1 && (what == "status" || what == "zone" || what == "version")) {
    return ReadOf(what, {what, "--json"}, param, {});
  }
  if (what == "events" && parts.size() == 1) return ReadOf("events", {"events", "--json"}, param, {"from"});
  if (what == "events" && parts.size() == 2) {
    ApiCall call = ReadOf("event", {"event", "show", "--json"}, param, {"from"});
    call.args = WithOperand(&call, "event", parts[1]);
    return call;
  }
  if (what == "agenda" && parts.size() == 1) {
    return ReadOf("agenda", {"agenda", "--json"}, param, {"from", "until", "count"});
  }
  if (what == "calendar" && parts.size() == 1) {
    return ReadOf("calendar", {"calendar", "--json"}, param, {"month", "week", "per-day"});
  }
  if (what == "next" && parts.size() == 1) {
    ApiCall call = ReadOf("next", {"next", "--json"}, param, {"from", "count"});
    call.args = WithOperand(&call, "rule", param("rule"));
    return call;
  }
  if (what == "history" && parts.size() == 1) {
    ApiCall call = ReadOf("history", {"history", "--json"}, param, {"since"});
    std::string const event = param("event");
    if (!event.empty()) call.args = WithOperand(&call, "event", event);
    return call;
  }
  if (what == "sessions" && parts.size() == 1) {
    return ReadOf("sessions", {"sessions", "--json"}, param, {"op"});
  }
  if (what == "sessions" && parts.size() == 2) {
    ApiCall call = ReadOf("session", {"show", "--json"}, param, {});
    call.args = WithOperand(&call, "name", parts[1]);
    return call;
  }
  return Refused(404, "no such call: /api/" + what);
}

ApiCall PostCall(std::vector<std::string> const& parts, std::string const& text) {
  nlohmann::json body = nlohmann::json::object();
  if (!text.empty()) {
    body = nlohmann::json::parse(text, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      return Refused(400, "the body is no JSON object");
    }
  }
  if (parts[0] != "events") return Refused(404, "no such call: /api/" + parts[0]);
  if (parts.size() == 1) {
    std::vector<std::string> sessions, rules;
    if (!Strings(body, "sessions", &sessions) || !Strings(body, "rules", &rules)) {
      return Refused(400, "\"sessions\" and \"rules\" are strings or arrays of strings");
    }
    std::vector<std::string> args = {"event", "add", "--json"};
    for (std::string const& name : sessions) args.push_back("--session=" + name);
    for (std::string const& rule : rules) args.push_back("--when=" + rule);
    auto description = body.find("description");
    if (description != body.end() && description->is_string()) {
      AddOption(&args, "--description", description->get<std::string>());
    }
    auto inactive = body.find("inactive");
    if (inactive != body.end() && inactive->is_boolean() && inactive->get<bool>()) {
      args.push_back("--inactive");
    }
    return Change(args);
  }
  std::string const& number = parts[1];
  if (!IsNumber(number)) return Refused(404, "no event " + number);
  std::string const action = parts.size() >= 3 ? parts[2] : "";
  if (parts.size() == 3 && (action == "enable" || action == "disable" || action == "remove")) {
    return Change({"event", action, "--json", "--", number});
  }
  if (parts.size() == 3 && action == "run") {
    ApiCall call;
    call.changes = true;
    call.runNow = true;
    call.event = std::stoul(number);
    return call;
  }
  if (action == "rules" && (parts.size() == 3 || (parts.size() == 4 && parts[3] == "remove"))) {
    auto rule = body.find("rule");
    if (rule == body.end() || !rule->is_string()) return Refused(400, "\"rule\" is a string");
    return Change({"event", "trigger", parts.size() == 3 ? "add" : "remove", "--json", "--", number,
                   rule->get<std::string>()});
  }
  return Refused(404, "no such call on an event: " + action);
}

}  // namespace

ApiCall CallOf(std::string const& method, std::string const& path,
               std::function<std::string(char const*)> const& param, std::string const& body) {
  std::vector<std::string> const parts = Split(path);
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
    default:
      return 500;
  }
}

}  // namespace kjobs
