// Tri-state options as profile texts.
#include "options/yes_no_prompt.h"

namespace {

// Indexed by the answer's value.
constexpr char const* kAnswerTexts[] = {"No", "Yes", "Prompt"};

}  // namespace

unsigned long GetYesNoPrompt(QProfile* profile, QString const& section, QString const& key,
                             YesNoPrompt* value, unsigned long context) {
  QString text;
  unsigned long const status = profile->GetString(section, key, &text, context);
  if (status != kProfileOk) return status;
  // A text matching no answer leaves *value alone, yet kProfileOk is still returned, so that
  // status does not prove an answer was read.
  for (std::int32_t answer = kNo; answer <= kPrompt; ++answer) {
    if (text == kAnswerTexts[answer]) {
      *value = static_cast<YesNoPrompt>(answer);
      break;
    }
  }
  return status;
}

unsigned long PutYesNoPrompt(QProfile* profile, QString const& section, QString const& key,
                             YesNoPrompt value, unsigned long context) {
  char const* text = nullptr;  // an unknown answer writes the empty text
  // The range check also guards the array index. A value of 3 is stored as the empty text, which
  // GetYesNoPrompt matches to no answer, so the reader's default stays.
  if (value >= kNo && value <= kPrompt) text = kAnswerTexts[value];
  return profile->PutString(section, key, QString(text), context);
}
