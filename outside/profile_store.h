// The interfaces that a host supplies to kjobs: the hierarchical profile
// store QProfile, the selection tree QBaseSelectionTree, and the two small
// value types they use. kjobs only calls them; stores/ holds our own stores.
//
// Section names are hierarchical, one TAB between the levels. Every QProfile
// operation returns a status from outside/profile_status.h (0 success). A
// failed read leaves its output unchanged; a cursor that a listing gives out
// goes back unchanged to the next call of that listing.
#ifndef KJOBS_OUTSIDE_PROFILE_STORE_H_
#define KJOBS_OUTSIDE_PROFILE_STORE_H_

#include <cstdint>

#include "outside/base_services.h"
#include "outside/export.h"
#include "outside/profile_status.h"

// The time stamp that UnlockSection fills; kjobs never reads it.
class KJOBS_EXPORT QProfileTime {
 public:
  QProfileTime();
  virtual ~QProfileTime();

  long long secondsSinceEpoch = 0;  // when the lock was released
};

// A node of the host's catalog, passed through to the selection tree.
struct KJOBS_EXPORT CatalogNodeHandle {
  std::uint32_t node = 0;
  std::uint16_t level = 0;
};

class KJOBS_EXPORT QProfile {
 public:
  virtual ~QProfile();

  // Commits what was written since the last Flush.
  virtual unsigned long Flush() = 0;
  // Gives the caller its own context value, passed as the last argument of
  // every later call.
  virtual unsigned long GetContext(unsigned long* context) = 0;

  // Advisory lock of one section for one context; granted for a section not
  // yet stored. Refused (kProfileLocked) when another context holds it. The
  // holder's holds are counted: each LockSection needs its own UnlockSection
  // before another context can have the section.
  virtual unsigned long LockSection(QString const& section, unsigned long context) = 0;
  virtual unsigned long UnlockSection(QString const& section, QProfileTime* stamp,
                                      unsigned long context) = 0;
  virtual unsigned long SectionExists(QString const& section, int* exists,
                                      unsigned long context) = 0;

  virtual unsigned long PutString(QString const& section, QString const& key,
                                  QString const& value, unsigned long context) = 0;
  virtual unsigned long GetString(QString const& section, QString const& key, QString* value,
                                  unsigned long context) = 0;
  // radix 10 or 16.
  virtual unsigned long PutLong(QString const& section, QString const& key, long value,
                                unsigned int radix, unsigned long context) = 0;
  virtual unsigned long GetLong(QString const& section, QString const& key, long* value,
                                unsigned int radix, unsigned long context) = 0;
  virtual unsigned long GetUShort(QString const& section, QString const& key,
                                  unsigned short* value, unsigned int radix,
                                  unsigned long context) = 0;
  // A number written in radix 10: 0 false, anything else true.
  virtual unsigned long GetBool(QString const& section, QString const& key, int* value,
                                unsigned long context) = 0;

  // Lists the sections one level below prefix, name receiving that level
  // alone, each once, in creation order; kProfileEndOfList at the end.
  virtual unsigned long GetFirstSection(QString const& prefix, QString* name,
                                        unsigned long* cursor, unsigned long context) = 0;
  virtual unsigned long GetNextSection(QString* name, unsigned long* cursor,
                                       unsigned long context) = 0;

  // A section's value list: PutFirstListValue starts it anew, PutNextListValue
  // appends; reading gives the values in stored order.
  virtual unsigned long PutFirstListValue(QString const& section, QString const& value,
                                          unsigned long context) = 0;
  virtual unsigned long PutNextListValue(QString const& section, QString const& value,
                                         unsigned long context) = 0;
  virtual unsigned long GetFirstListValue(QString const& section, QString* value,
                                          unsigned long* cursor, unsigned long context) = 0;
  virtual unsigned long GetNextListValue(QString* value, unsigned long* cursor,
                                         unsigned long context) = 0;

  // Removes the section and every section below it, lists included.
  virtual unsigned long DeleteSection(QString const& section, unsigned long context) = 0;
  // Moves the section and every section below it; never overwrites.
  virtual unsigned long RenameSection(QString const& oldSection, QString const& newSection,
                                      unsigned long context) = 0;
  virtual unsigned long DeleteKey(QString const& section, QString const& key,
                                  unsigned long context) = 0;
};

// The host's file selections, per session name. A host derives its own.
class KJOBS_EXPORT QBaseSelectionTree {
 public:
  virtual ~QBaseSelectionTree();

  // Non-zero while the session's selections hold unsaved changes.
  virtual int IsSessionChanged(char const* session) = 0;
  virtual void ClearSessionChanged(char const* session) = 0;
  virtual void RemoveSelections(char const* session) = 0;
  // 0 and 10 count as success.
  virtual unsigned long RenameSession(char const* oldName, char const* newName) = 0;
  virtual unsigned long SetBackupType(int type, CatalogNodeHandle node, char const* session) = 0;
  // Read or write the session's selections as the value list of section;
  // 0 on success. list comes from the caller and may be null.
  virtual unsigned long LoadSessionSelections(char const* session, QProfile* profile,
                                              unsigned long context, char const* section,
                                              QObjectList* list) = 0;
  virtual unsigned long SaveSessionSelections(char const* session, QProfile* profile,
                                              unsigned long context, char const* section) = 0;
};

#endif  // KJOBS_OUTSIDE_PROFILE_STORE_H_
