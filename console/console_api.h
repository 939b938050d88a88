// The console's JSON API: which view or change each /api/ request asks
// for, and the HTTP status of each exit code. The documents themselves are
// the library's, the very ones the command prints with --json (see
// docs/cli.md, "The console's API").
#ifndef KJOBS_CONSOLE_CONSOLE_API_H_
#define KJOBS_CONSOLE_CONSOLE_API_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kjobs {

struct ApiCall {
  int refusal = 0;        // an HTTP status when the request names no call (404, 405, 400)
  std::string why;        // what is wrong then
  bool changes = false;   // whether the call writes (needs the full token and the origin)
  bool runNow = false;    // `kjobs run` of event, as a process of its own
  unsigned long event = 0;  // the event of a change, or of run now
  // A read: the view asked ("status", "events", "event", "agenda",
  // "calendar", "next", "history", "sessions", "session", "zone",
  // "version"), and its parameters as given, by the option's name without
  // "--" ("from", "count"; "event" and "name" for the one asked of), those
  // not given left out. Empty for a change.
  std::string view;
  // A change: "add" (a new event of sessions and rules, values
  // "description" and "inactive"), "enable", "disable", "remove",
  // "add-rule", "remove-rule" (value "rule") of event; the run controls
  // "skip" (value "at"), "postpone" ("at", and "by" or "to"), "pause"
  // ("until", "reason") and "resume" ("catch-up") of event, or with event 0
  // the pause and resume of every event.
  std::string change;
  std::map<std::string, std::string> values;  // of a read or a change, as given
  std::vector<std::string> sessions;
  std::vector<std::string> rules;
};

// The call of method on the path below /api/ ("events/3/enable"). param
// gives a query parameter ("" when absent); body is the request's body,
// a JSON object for the calls that take one. Values stay values: none is
// ever read as an option or a path.
ApiCall CallOf(std::string const& method, std::string const& path,
               std::function<std::string(char const*)> const& param, std::string const& body);

// The HTTP status of a command's exit code: 200 for 0, 400 for a wrong
// request (64), 422 for unusable data (65), 404 for what is not there (66),
// 409 for a name taken (73) or a lock held (75), 503 for a store out of
// reach (69), 500 for the rest.
int HttpStatusOf(int exitCode);

}  // namespace kjobs

#endif  // KJOBS_CONSOLE_CONSOLE_API_H_
