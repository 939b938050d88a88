// Notification targets: where kjobs tells of runs (a program, a webhook, a
// health-check ping, a mail address) and on which happenings, kept per
// profile in kjobs' own sections; and the targets an event names for itself.
//
// Stored layout (TAB between the levels):
//   "kjobs" TAB "Notify" TAB name          "Kind" (command|webhook|ping|email),
//       "On" (the happenings, comma-separated), "Address" (the mail address;
//       none for the others), and of a webhook or a ping "Sealed Address"
//       (its URL through the password transform) and "Shown Address"
//       (ShownUrl of it)
//   "kjobs" TAB "Notify" TAB name TAB "Command"   list: the program and its
//       arguments
//   "kjobs" TAB "Notify" TAB name TAB "Sealed Headers"   list: "Name: SEALED"
//       each, the value through the password transform
//   "kjobs" TAB "Event Notify" TAB n       "Targets": the names event n tells,
//       comma-separated ("" for none); without it the event tells every target
// A target that an earlier build stored keeps its secrets clear: a
// webhook's or a ping's URL in "Address", its headers in the list "Headers"
// ("Name: value"). It
// is read and sent as it is, shown as every target is, and written sealed
// the next time it is written.
//
// A secret's clear text is held only by the maker of a new target, until
// it is sealed, and by the delivery that sends it (notify_send.h).
//
// A target that does not read (an unknown kind, a missing address or
// program) is listed with why and never sent to.
#ifndef KJOBS_ALERTS_NOTIFY_TARGETS_H_
#define KJOBS_ALERTS_NOTIFY_TARGETS_H_

#include <optional>
#include <string>
#include <vector>

#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

// What a target is told of; a run's end is one of failure, timed-out,
// success and recovered (the first success after a failed, interrupted or
// timed-out run).
enum NotifyOn : unsigned {
  kOnFailure = 1u << 0,
  kOnMissed = 1u << 1,
  kOnTimedOut = 1u << 2,
  kOnRecovered = 1u << 3,
  kOnSuccess = 1u << 4,
};
constexpr unsigned kOnEveryHappening =
    kOnFailure | kOnMissed | kOnTimedOut | kOnRecovered | kOnSuccess;

enum class NotifyKind { kCommand, kWebhook, kPing, kEmail };

// A secret of a target (a header's value, a webhook's or a ping's URL):
// sealed through the password transform, or clear: while a new target is
// made, and as an earlier build stored it.
struct KJOBS_EXPORT NotifySecret {
  std::string text;
  bool sealed = false;
};

struct KJOBS_EXPORT NotifyHeader {
  std::string name;    // shown
  NotifySecret value;  // never shown
};

struct KJOBS_EXPORT NotifyTarget {
  std::string name;
  NotifyKind kind = NotifyKind::kCommand;
  unsigned on = 0;                   // NotifyOn bits
  std::vector<std::string> command;  // kCommand: program and arguments
  // The mail address; a webhook's or a ping's URL as shown (ShownUrl).
  std::string address;
  NotifySecret url;                   // kWebhook, kPing: the URL sent to
  std::vector<NotifyHeader> headers;  // kWebhook, kPing
  std::string problem;                // why the stored target cannot be used; "" when it can
};

// "Name: value" as a header (value clear, the blanks after the colon
// dropped); false when text is not of that form.
KJOBS_EXPORT bool ParseNotifyHeader(std::string const& text, NotifyHeader* header);
// A header as listings show it: "Name: (set)".
KJOBS_EXPORT std::string ShownHeader(NotifyHeader const& header);
// A URL that is itself a key as listings show it: its scheme and host (and
// port), what follows hidden: "https://hc-ping.com/..." (any user and
// password before the host dropped too).
KJOBS_EXPORT std::string ShownUrl(std::string const& url);
// Whether a target of kind is sent to a URL that is itself a key (a
// webhook's, a ping's: chat services and health checks put the token in
// the path): kept in url, sealed, and shown by address as ShownUrl.
KJOBS_EXPORT bool AddressIsSecret(NotifyKind kind);
// Gives target (of such a kind) url as its address: clear in url until it
// is sealed, address its shown form.
KJOBS_EXPORT void SetSecretAddress(NotifyTarget* target, std::string const& url);
// Seals every clear secret of target; false, with *why naming the key
// file's fault and nothing changed, when this machine has no usable key.
KJOBS_EXPORT bool SealNotifySecrets(NotifyTarget* target, std::string* why);
// The clear text of secret; false when a sealed one does not open with
// this machine's key.
KJOBS_EXPORT bool UnsealNotifySecret(NotifySecret const& secret, std::string* plain);

// "failure,missed" -> bits; false with *why naming the word that is none.
KJOBS_EXPORT bool ParseNotifyOn(std::string const& text, unsigned* on, std::string* why);
// The bits as "failure,missed,..." in the order of NotifyOn.
KJOBS_EXPORT std::string NotifyOnText(unsigned on);
KJOBS_EXPORT char const* NotifyKindName(NotifyKind kind);

// Why name cannot name a target ("" when it can): empty, a control
// character or a comma (the event lists are comma-separated).
KJOBS_EXPORT std::string NotifyNameProblem(std::string const& name);
// Why target cannot be stored as it is ("" when it can): its name, no
// happening, no program or address, a URL not http(s), a header of no name
// or with a line end.
KJOBS_EXPORT std::string NotifyTargetProblem(NotifyTarget const& target);

// Stores target (replacing one of its name) and commits; its clear secrets
// are sealed first (kProfileBadArgument, nothing written, when they cannot
// be: this machine has no usable key).
KJOBS_EXPORT unsigned long WriteNotifyTarget(QProfile* profile, NotifyTarget const& target);
// Removes the target of that name and commits; kProfileNotFound when none.
KJOBS_EXPORT unsigned long RemoveNotifyTarget(QProfile* profile, std::string const& name);
// Every stored target, in creation order.
KJOBS_EXPORT unsigned long ReadNotifyTargets(QProfile* profile, std::vector<NotifyTarget>* targets);

// The targets event number names for itself; nullopt when it names none
// (it tells every target). Does not read the targets themselves.
KJOBS_EXPORT std::optional<std::vector<std::string>> ReadEventNotify(QProfile* profile,
                                                                     unsigned long number);
// Sets (names given; empty: tells none) or, with nullopt, removes what event
// number names. Does not flush: the caller's commit makes it last.
KJOBS_EXPORT unsigned long WriteEventNotify(QProfile* profile, unsigned long number,
                                            std::optional<std::vector<std::string>> const& names);

}  // namespace kjobs

#endif  // KJOBS_ALERTS_NOTIFY_TARGETS_H_
