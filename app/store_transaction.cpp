// One edit as one transaction of the store: Flushes held for the one
// Commit, one context for every caller, the first failed read and write
// kept.
#include "app/store_transaction.h"

namespace kjobs {

AppStatus LockRefused(unsigned long status, AppSubject subject, std::string name) {
  return AppFailure(status == kProfileLocked ? AppCode::kLocked : AppCode::kLockFailed, subject,
                    std::move(name), status);
}

AppStatus SaveRefused(unsigned long status, AppSubject subject, std::string name) {
  switch (status) {
    case kProfileOk:
      return AppFailure(AppCode::kCannotSave, subject, std::move(name));
    case kProfileLocked:
      return AppFailure(AppCode::kLocked, subject, std::move(name), status);
    case kProfileOutcomeUnknown:
      return AppFailure(AppCode::kOutcomeUnknown, subject, std::move(name), status);
    default:
      return AppFailure(AppCode::kSaveFailed, subject, std::move(name), status);
  }
}

StoreTransaction::StoreTransaction(QProfile* store) : ForwardingProfile(store) {
  store->GetContext(&context_);  // a refusal leaves 0, which the store then refuses
}

StoreTransaction::~StoreTransaction() {
  if (wrote_) Commit();
  for (auto at = held_.rbegin(); at != held_.rend(); ++at) {
    QProfileTime stamp;
    target()->UnlockSection(QString(*at), &stamp, context_);
  }
}

AppStatus StoreTransaction::Lock(std::string const& section, AppSubject subject,
                                 std::string const& name) {
  unsigned long const status = target()->LockSection(QString(section), context_);
  if (status != kProfileOk) return LockRefused(status, subject, name);
  held_.push_back(section);
  return AppOk();
}

unsigned long StoreTransaction::Commit() {
  if (!wrote_) return kProfileOk;
  wrote_ = false;
  unsigned long const status = target()->Flush();  // also ends a batch the store rolled back
  unsigned long const failed = writeFailure_;
  writeFailure_ = kProfileOk;
  return failed != kProfileOk ? failed : status;
}

unsigned long StoreTransaction::GetContext(unsigned long* context) {
  if (context == nullptr) return kProfileBadArgument;
  *context = context_;
  return kProfileOk;
}

unsigned long StoreTransaction::Flush() {
  return kProfileOk;
}

unsigned long StoreTransaction::AfterRead(unsigned long status) {
  switch (status) {
    case kProfileOk:
    case kProfileNotFound:
    case kProfileEndOfList:
    case kProfileBadValue:  // a value of another form: the member keeps its own
      break;
    default:
      if (readFailure_ == kProfileOk) readFailure_ = status;
  }
  return status;
}

// Once a write failed, nothing more reaches the store: what a store that
// cannot roll back (memory) has not written yet, it does not write.
unsigned long StoreTransaction::BeforeWrite() {
  if (writeFailure_ != kProfileOk) return kProfileRolledBack;
  wrote_ = true;
  return kProfileOk;
}

unsigned long StoreTransaction::AfterWrite(unsigned long status, bool deletes) {
  if (status != kProfileOk && !(deletes && status == kProfileNotFound) &&
      writeFailure_ == kProfileOk) {
    writeFailure_ = status;
  }
  return status;
}

}  // namespace kjobs
