// The reads of one view as of one commit: a listing of the top level held
// open while they run.
#include "app/profile_read.h"

namespace kjobs {

ProfileRead::ProfileRead(QProfile* profile) : profile_(profile) {
  profile_->GetContext(&context_);
  QString name;
  open_ = profile_->GetFirstSection(QString(""), &name, &cursor_, context_) == kProfileOk;
}

ProfileRead::~ProfileRead() {
  if (!open_) return;
  QString name;
  // The top level holds a few sections: "Schedule", "Session" and kjobs' own.
  while (profile_->GetNextSection(&name, &cursor_, context_) == kProfileOk) {
  }
}

}  // namespace kjobs
