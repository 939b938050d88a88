// The notify view (notify_view.h): targets and failures read, a new target
// made from a front end's choices, and the test notice of one target.
#include "app/notify_view.h"

#include <algorithm>

#include "alerts/notifier.h"

namespace kjobs {

// Reads the stored targets and failures into one view, makes a new target out of a request, and
// sends a stored target a test notice. MakeNotifyTarget stores nothing: it hands its caller a
// checked and sealed target, or false with the reason. SendNotifyTest looks its target up by name
// among the stored ones and refuses one that carries a problem. On failure the view, the target
// and the outcome stay untouched.
AppStatus ReadNotifyView(QProfile* store, NotifyView* view) {
  NotifyView result;
  unsigned long status = ReadNotifyTargets(store, &result.targets);
  if (status != kProfileOk) {
    return AppFailure(AppCode::kReadFailed, AppSubject::kNotifyTarget, std::string(), status);
  }
  status = ReadNotifyFailures(store, &result.failures);
  if (status != kProfileOk) {
    return AppFailure(AppCode::kReadFailed, AppSubject::kProfile, std::string(), status);
  }
  *view = std::move(result);
  return AppOk();
}

bool MakeNotifyTarget(NotifyTargetRequest const& request, NotifyTarget* target, std::string* why,
                      bool* noKey) {
  if (noKey != nullptr) *noKey = false;
  NotifyTarget made;
  made.name = request.name;
  // Counts the kinds asked for. Each block overwrites made.kind, so the kind means something only
  // once given is known to be 1; a webhook with an email gives 2 and is refused.
  int given = 0;
  if (!request.program.empty()) {
    made.kind = NotifyKind::kCommand;
    made.command = {request.program};
    made.command.insert(made.command.end(), request.arguments.begin(), request.arguments.end());
    ++given;
  }
  if (!request.webhook.empty()) {
    made.kind = NotifyKind::kWebhook;
    SetSecretAddress(&made, request.webhook);
    ++given;
  }
  if (!request.ping.empty()) {
    made.kind = NotifyKind::kPing;
    SetSecretAddress(&made, request.ping);
    ++given;
  }
  if (!request.email.empty()) {
    made.kind = NotifyKind::kEmail;
    made.address = request.email;
    ++given;
  }
  if (given != 1) {
    *why = "expected one of --command, --webhook, --ping or --email";
    return false;
  }
  // Needs the check above: with no kind given, made.kind would hold just its default.
  if (!request.arguments.empty() && made.kind != NotifyKind::kCommand) {
    *why = "arguments after -- belong to a --command";
    return false;
  }
  if (!request.headers.empty() && made.kind != NotifyKind::kWebhook &&
      made.kind != NotifyKind::kPing) {
    *why = "--header belongs to a --webhook or a --ping";
    return false;
  }
  for (std::string const& text : request.headers) {
    NotifyHeader header;
    if (!ParseNotifyHeader(text, &header)) {
      *why = "--header: \"" + text + "\" is not Name: value";
      return false;
    }
    made.headers.push_back(std::move(header));
  }
  // A ping is a dead-man's switch: it hears every run unless told otherwise.
  std::string const on = !request.on.empty() ? request.on
                         : made.kind == NotifyKind::kPing
                             ? NotifyOnText(kOnEveryHappening)
                             : std::string("failure,missed,timed-out");
  std::string onWhy;
  // The defaults pass through the same parser as a typed choice, so made.on is filled in one
  // place.
  if (!ParseNotifyOn(on, &made.on, &onWhy)) {
    *why = "--on: " + onWhy;
    return false;
  }
  std::string const problem = NotifyTargetProblem(made);
  if (!problem.empty()) {
    *why = problem;
    return false;
  }
  std::string keyWhy;
  // Sealing comes last, so a request refused for its content never gets this far, and noKey is
  // true only when the sealing itself failed.
  if (!SealNotifySecrets(&made, &keyWhy)) {
    *why = "cannot seal the target's headers and URL: " + keyWhy;
    if (noKey != nullptr) *noKey = true;
    return false;
  }
  *target = std::move(made);
  return true;
}

AppStatus SendNotifyTest(QProfile* store, std::string const& name, NotifyTestFacts const& facts,
                         DeliveryOutcome* sent, std::string* problem) {
  std::vector<NotifyTarget> targets;
  unsigned long const status = ReadNotifyTargets(store, &targets);
  if (status != kProfileOk) {
    return AppFailure(AppCode::kReadFailed, AppSubject::kNotifyTarget, name, status);
  }
  auto const found = std::find_if(targets.begin(), targets.end(),
                                  [&](NotifyTarget const& target) { return target.name == name; });
  if (found == targets.end()) return AppFailure(AppCode::kNotFound, AppSubject::kNotifyTarget, name);
  // A stored target can be read and still be unusable; its reason goes to the caller and nothing
  // is sent.
  if (!found->problem.empty()) {
    *problem = found->problem;
    return AppFailure(AppCode::kUnusable, AppSubject::kNotifyTarget, name);
  }
  *sent = SendTestNotice(*found, facts.profileName, facts.machine, facts.zone, facts.delivery);
  // Success here means that the sending was attempted; how it went is in *sent.
  return AppOk();
}

}  // namespace kjobs
