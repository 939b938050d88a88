// Section names and session-type texts shared by the session, option and
// schedule code. Internal to the library.
#ifndef KJOBS_VOCABULARY_SECTIONS_INTERNAL_H_
#define KJOBS_VOCABULARY_SECTIONS_INTERNAL_H_

#include "outside/base_services.h"
#include "vocabulary/session_type.h"

namespace kjobs::detail {

// One TAB between the levels of a section name.
extern char const kSectionSeparator[];

}  // namespace kjobs::detail

// "Session", TAB, name: the section of the session called name, name copied
// exactly (no trimming, no change of case).
QString GetSessionSection(QString const& name);
// "Backup", "Restore" or "Compare"; "Backup" for any other value.
QString GetSessionTypeString(SessionType type);
// The type that a stored text names: the first of "Backup", "Restore",
// "Compare" equal to it (stock string as left operand); else a backup.
SessionType GetSessionTypeFromString(QString const& text);

// The stock profile string id (stock_strings.h) in static storage, for the
// tables of stored keys; null when the table has no such id.
namespace kjobs::detail {
char const* StockProfileText(unsigned int id);
}  // namespace kjobs::detail

#endif  // KJOBS_VOCABULARY_SECTIONS_INTERNAL_H_
