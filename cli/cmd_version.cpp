// kjobs version [--json] (and kjobs --version): the version of the command
// and of the libkjobs it runs with, which a host may have been built apart from.
#include <iostream>

#include "app/json_documents.h"
#include "cli/commands.h"
#include "outside/library_version.h"

namespace kjobs {

std::string VersionText() {
  return std::string("kjobs ") + KJOBS_VERSION + "\nlibkjobs " + kjobs::LibraryVersion();
}

namespace {

struct VersionOptions {
  bool json = false;
};

Outcome run_version(Invocation& invocation, VersionOptions const& options) {
  if (options.json) {
    invocation.PrintJson(VersionDocument(KJOBS_VERSION));
  } else {
    *invocation.out << VersionText() << '\n';
  }
  return Success();
}

}  // namespace

void setup_version(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<VersionOptions>();
  CLI::App* sub = app.add_subcommand("version", "Print the version of kjobs and of libkjobs");
  sub->add_flag("--json", options->json, "Print JSON");
  RunWhenChosen(sub, invocation, options, run_version);
}

}  // namespace kjobs
