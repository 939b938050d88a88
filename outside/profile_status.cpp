// Readable texts of the profile store statuses.
#include "outside/profile_status.h"

char const* StatusText(unsigned long status) {
  switch (status) {
    case kProfileOk:
      return "success";
    case kProfileNotFound:
      return "not found";
    case kProfileEndOfList:
      return "end of list";
    case kProfileBadValue:
      return "stored value is not a number of that radix or does not fit";
    case kProfileLocked:
      return "section is locked by another context";
    case kProfileNotLocked:
      return "section is not locked by this context";
    case kProfileExists:
      return "target section already exists";
    case kProfileBadCursor:
      return "invalid or expired cursor";
    case kProfileBadArgument:
      return "invalid argument";
    case kProfileIoError:
      return "input/output error";
    case kProfileFull:
      return "storage is full";
    case kProfileBusy:
      return "storage is busy";
    case kProfileReadOnly:
      return "storage is read-only";
    case kProfileCorrupt:
      return "storage is damaged or not a profile";
    case kProfileConnectionLost:
      return "connection to the profile server lost";
    case kProfileRolledBack:
      return "transaction rolled back after an earlier failed write";
    case kProfileNoResources:
      return "out of memory or resources";
    case kProfileOutcomeUnknown:
      return "connection to the profile server lost during the commit, and not regained";
    case kProfileLockFileReplaced:
      return "the profile's file was removed or replaced while in use";
    default:
      return "unknown status";
  }
}
