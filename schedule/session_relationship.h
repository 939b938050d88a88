// QSessionRelationship: the sessions a scheduled event concerns. A first
// session name, optionally a second one, and one number attached to each;
// the library keeps, copies and stores them, the host gives them meaning.
//
// Text form, as written: the first name alone when there is no second name,
// else first " <" number1 "-" number2 "> " second (numbers in decimal). It is
// read by the first "<", "-" and ">" of the whole text, dropping the one
// character before "<" and the one after ">".
#ifndef KJOBS_SCHEDULE_SESSION_RELATIONSHIP_H_
#define KJOBS_SCHEDULE_SESSION_RELATIONSHIP_H_

#include <cstdint>

#include "outside/base_services.h"
#include "outside/export.h"

class KJOBS_EXPORT QSessionRelationship : public QListElement {
 public:
  // The editor link of a relationship that no schedule editor has seen.
  static constexpr std::uintptr_t kNoEditorLink = ~static_cast<std::uintptr_t>(0);

  // Invalid: empty names and text form, both numbers 1.
  QSessionRelationship();
  // Copies the text form, the valid flag, both names and numbers and the
  // editor link; nothing is recomputed. List links are never copied.
  QSessionRelationship(QSessionRelationship const& other) = default;
  QSessionRelationship& operator=(QSessionRelationship const& other) = default;
  ~QSessionRelationship() override;

  // Sets the relationship from its text form, which is kept verbatim. When
  // the text lacks one of "<", "-" and ">" only the first name is set.
  // Returns the valid flag: 1 when the first name is not empty.
  int Set(char const* text);
  // Takes the four values as they come (null names are empty) and empties
  // the text form, which the next Get(QString*) rebuilds. Returns the valid
  // flag.
  int Set(char const* firstName, unsigned long firstNumber, char const* secondName,
          unsigned long secondNumber);

  // On a valid relationship *text := the text form (rebuilt from the values
  // when empty) and returns 1; else 0 with *text untouched.
  int Get(QString* text);
  // Writes all four values, valid or not, and returns the valid flag.
  int Get(QString* firstName, unsigned long* firstNumber, QString* secondName,
          unsigned long* secondNumber) const;

  // The address of the schedule editor's stored copy, or kNoEditorLink.
  std::uintptr_t GetEditorLink() const { return editorLink_; }

 private:
  friend class QScheduleEditor;

  QString text_;
  int valid_ = 0;
  QString firstName_;
  unsigned long firstNumber_ = 1;
  QString secondName_;
  unsigned long secondNumber_ = 1;
  std::uintptr_t editorLink_ = kNoEditorLink;
};

#endif  // KJOBS_SCHEDULE_SESSION_RELATIONSHIP_H_
