// ProfileRead: the reads of one view of the profile (the events with the
// sessions they name, the agenda) made as of one commit.
//
// The stores read a section and all below it as one read unit, opened by
// the call a load begins with (GetFirstSection of the section): a listing
// of the top level ("") opens one over the whole profile, which the reads
// that follow share until the listing ends or a call that is no read comes.
// So a view that reads the schedule and then the stored sessions sees a
// rename of a session and of its events whole or not at all. SectionExists
// opens a unit of its own and ends this one: a view asks which sessions are
// stored by listing them (ListSessionNames), not by SectionExists.
//
// A store without read units (memory) reads each call on its own.
#ifndef KJOBS_APP_PROFILE_READ_H_
#define KJOBS_APP_PROFILE_READ_H_

#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

class KJOBS_EXPORT ProfileRead {
 public:
  // profile is borrowed and outlives this.
  explicit ProfileRead(QProfile* profile);
  // Ends the listing, and with it the read unit.
  ~ProfileRead();
  ProfileRead(ProfileRead const&) = delete;
  ProfileRead& operator=(ProfileRead const&) = delete;

 private:
  QProfile* profile_;
  unsigned long context_ = 0;
  unsigned long cursor_ = 0;
  bool open_ = false;
};

}  // namespace kjobs

#endif  // KJOBS_APP_PROFILE_READ_H_
