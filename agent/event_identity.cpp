// The fingerprints of an event (event_identity.h): MD5 of the texts, each
// ended by a line feed, under a word that names the fingerprint's kind.
#include "agent/event_identity.h"

#include "outside/base_services.h"

namespace kjobs {

namespace {

std::string Digest(std::string const& kind, std::vector<std::string> const& texts) {
  std::string joined = kind + "\n";
  for (std::string const& text : texts) joined += text + "\n";
  QMessageDigest5 digest;
  digest.Create(joined.c_str());
  QString hex;
  digest.Get(&hex);
  return hex.Str();
}

}  // namespace

std::string EventIdentity(std::vector<std::string> const& relationshipTexts) {
  return Digest("sessions", relationshipTexts);
}

std::string EventRule(std::vector<std::string> const& triggerTexts, bool active,
                      std::string const& zone) {
  std::vector<std::string> texts = triggerTexts;
  texts.push_back(active ? "active" : "inactive");
  texts.push_back("zone " + zone);
  return Digest("rule", texts);
}

}  // namespace kjobs
