// Statuses of the profile stores. Every QProfile operation returns one of
// these; 0 is success and every failure is a distinct non-zero value, so a
// caller can tell "not there" from "the disk failed".
#ifndef KJOBS_OUTSIDE_PROFILE_STATUS_H_
#define KJOBS_OUTSIDE_PROFILE_STATUS_H_

#include "outside/export.h"

constexpr unsigned long kProfileOk = 0;
// The section or key asked for is not stored.
constexpr unsigned long kProfileNotFound = 1;
// An enumeration (sections or list values) has no further element.
constexpr unsigned long kProfileEndOfList = 2;
// The stored text is not a number of the radix asked for, or does not fit
// the type read (GetUShort of a value above 65535).
constexpr unsigned long kProfileBadValue = 3;
// LockSection: another context holds the lock of that section.
constexpr unsigned long kProfileLocked = 4;
// UnlockSection: this context holds no lock on that section.
constexpr unsigned long kProfileNotLocked = 5;
// RenameSection: the target section already exists.
constexpr unsigned long kProfileExists = 6;
// A cursor that this store did not give out, or that has ended or expired.
constexpr unsigned long kProfileBadCursor = 7;
// An argument the store cannot use: an empty section name, a radix other
// than 10 and 16, a null output pointer, an unknown context.
constexpr unsigned long kProfileBadArgument = 8;
// The storage underneath failed to read or write (I/O error).
constexpr unsigned long kProfileIoError = 9;
// The storage is full; nothing of the failed write was kept.
constexpr unsigned long kProfileFull = 11;
// Another process keeps the storage busy beyond the store's waiting time.
constexpr unsigned long kProfileBusy = 12;
// The storage can be read but not written.
constexpr unsigned long kProfileReadOnly = 13;
// The storage holds something that is not a profile, or a damaged one.
constexpr unsigned long kProfileCorrupt = 14;
// The connection to a profile server was lost; the next call reconnects.
constexpr unsigned long kProfileConnectionLost = 15;
// A write failed earlier in this transaction, which Flush rolled back.
constexpr unsigned long kProfileRolledBack = 16;
// The store could not obtain memory or another resource it needs.
constexpr unsigned long kProfileNoResources = 17;
// Flush: the connection to the profile server was lost while the commit was
// under way, and the server could not be reached again to learn whether it
// landed: the changes may or may not have been saved.
constexpr unsigned long kProfileOutcomeUnknown = 18;
// The file that holds a store's section locks (for the SQLite store, the
// profile's file itself) was removed or replaced while the store had it open,
// so its locks no longer keep anyone out: a Flush commits nothing.
constexpr unsigned long kProfileLockFileReplaced = 19;

// A short readable text for a status, for messages to people.
KJOBS_EXPORT char const* StatusText(unsigned long status);

#endif  // KJOBS_OUTSIDE_PROFILE_STATUS_H_
