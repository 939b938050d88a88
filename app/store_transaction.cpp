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

unsigned long StoreTransaction::Read(unsigned long status) {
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

unsigned long StoreTransaction::Write(unsigned long status, bool missingIsFine) {
  if (status != kProfileOk && !(missingIsFine && status == kProfileNotFound) &&
      writeFailure_ == kProfileOk) {
    writeFailure_ = status;
  }
  return status;
}

// Once a write failed, nothing more reaches the store: what a store that
// cannot roll back (memory) has not written yet, it does not write.
template <class F>
unsigned long StoreTransaction::Written(F&& call, bool missingIsFine) {
  if (writeFailure_ != kProfileOk) return kProfileRolledBack;
  wrote_ = true;
  return Write(call(), missingIsFine);
}

unsigned long StoreTransaction::SectionExists(QString const& section, int* exists,
                                              unsigned long context) {
  return Read(target()->SectionExists(section, exists, context));
}
unsigned long StoreTransaction::PutString(QString const& section, QString const& key,
                                          QString const& value, unsigned long context) {
  return Written([&] { return target()->PutString(section, key, value, context); }, false);
}
unsigned long StoreTransaction::GetString(QString const& section, QString const& key,
                                          QString* value, unsigned long context) {
  return Read(target()->GetString(section, key, value, context));
}
unsigned long StoreTransaction::PutLong(QString const& section, QString const& key, long value,
                                        unsigned int radix, unsigned long context) {
  return Written([&] { return target()->PutLong(section, key, value, radix, context); }, false);
}
unsigned long StoreTransaction::GetLong(QString const& section, QString const& key, long* value,
                                        unsigned int radix, unsigned long context) {
  return Read(target()->GetLong(section, key, value, radix, context));
}
unsigned long StoreTransaction::GetUShort(QString const& section, QString const& key,
                                          unsigned short* value, unsigned int radix,
                                          unsigned long context) {
  return Read(target()->GetUShort(section, key, value, radix, context));
}
unsigned long StoreTransaction::GetBool(QString const& section, QString const& key, int* value,
                                        unsigned long context) {
  return Read(target()->GetBool(section, key, value, context));
}
unsigned long StoreTransaction::GetFirstSection(QString const& prefix, QString* name,
                                                unsigned long* cursor, unsigned long context) {
  return Read(target()->GetFirstSection(prefix, name, cursor, context));
}
unsigned long StoreTransaction::GetNextSection(QString* name, unsigned long* cursor,
                                               unsigned long context) {
  return Read(target()->GetNextSection(name, cursor, context));
}
unsigned long StoreTransaction::PutFirstListValue(QString const& section, QString const& value,
                                                  unsigned long context) {
  return Written([&] { return target()->PutFirstListValue(section, value, context); }, false);
}
unsigned long StoreTransaction::PutNextListValue(QString const& section, QString const& value,
                                                 unsigned long context) {
  return Written([&] { return target()->PutNextListValue(section, value, context); }, false);
}
unsigned long StoreTransaction::GetFirstListValue(QString const& section, QString* value,
                                                  unsigned long* cursor, unsigned long context) {
  return Read(target()->GetFirstListValue(section, value, cursor, context));
}
unsigned long StoreTransaction::GetNextListValue(QString* value, unsigned long* cursor,
                                                 unsigned long context) {
  return Read(target()->GetNextListValue(value, cursor, context));
}
unsigned long StoreTransaction::DeleteSection(QString const& section, unsigned long context) {
  return Written([&] { return target()->DeleteSection(section, context); }, true);
}
unsigned long StoreTransaction::RenameSection(QString const& oldSection,
                                              QString const& newSection, unsigned long context) {
  return Written([&] { return target()->RenameSection(oldSection, newSection, context); }, false);
}
unsigned long StoreTransaction::DeleteKey(QString const& section, QString const& key,
                                          unsigned long context) {
  return Written([&] { return target()->DeleteKey(section, key, context); }, true);
}

}  // namespace kjobs
