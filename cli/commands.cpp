// What every subcommand shares (commands.h): opening the profile, warnings,
// JSON output, and the validators and helpers of the command line.
#include <iostream>

#include "cli/commands.h"
#include "cli/moment.h"
#include "cli/shown_text.h"
#include "vocabulary/session_type.h"

Outcome Invocation::Open(ProfileMode mode, std::unique_ptr<OpenProfile>* opened) const {
  return OpenProfileNamed(ResolveProfileName(profile), mode, opened);
}

void Invocation::Warn(std::string const& text) const {
  *err << "kjobs: warning: " << kjobs::ShownText(text) << '\n';
}

void Invocation::PrintJson(nlohmann::ordered_json const& value) const {
  kjobs::WriteJson(*out, value);
}

CLI::Validator MomentValidator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (ParseMoment(text)) return {};
        return "malformed moment \"" + text +
               "\"; expected YYYY-MM-DDTHH:MM:SS or \"YYYY-MM-DD HH:MM:SS\"";
      },
      "MOMENT");
}

CLI::Option* AddOperationOption(CLI::App* app, std::string* op, bool required, bool allowAll) {
  std::vector<std::string> choices = {"backup", "restore", "compare"};
  if (allowAll) choices.push_back("all");
  CLI::Option* option = app->add_option("--op", *op,
                                        "The operation: backup, restore or compare" +
                                            std::string(allowAll ? " (or all)" : ""))
                            ->check(CLI::IsMember(choices, CLI::ignore_case));
  if (required) option->required();
  return option;
}

int SessionTypeOf(std::string const& op) {
  if (op == "restore") return kRestoreSession;
  if (op == "compare") return kCompareSession;
  return kBackupSession;
}

Outcome SaveFailure(GuardedProfile* profile, std::string const& what) {
  unsigned long const status = profile->FirstFailure();
  if (status == kProfileLocked) {
    return Failure(Status::kTempFail,
                   what + " is locked by another writer; nothing was changed, try again");
  }
  if (status == kProfileOk) {
    return Failure(Status::kSoftware, what + " was not saved, for no reason the store gave");
  }
  return Failure(StatusOfStore(status),
                 StoreMessage(what + " was not saved; nothing was changed", status));
}
