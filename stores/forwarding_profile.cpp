// Every call of ForwardingProfile passed on to its target, the reads and
// writes through the hooks.
#include "stores/forwarding_profile.h"

namespace kjobs {

// Leaves target_ alone: the pointer is borrowed, so deleting it here would free a store that its
// owner still holds.
ForwardingProfile::~ForwardingProfile() = default;

// The call is virtual on the target, so forwarders can be stacked and each layer's override runs
// in turn; a chain that led back to itself would recurse without end.
unsigned long ForwardingProfile::Flush() {
  return target_->Flush();
}

// Context numbers are the target's own and no copy is kept here. After SetTarget, numbers obtained
// earlier would go to a store that did not issue them.
unsigned long ForwardingProfile::GetContext(unsigned long* context) {
  return target_->GetContext(context);
}

unsigned long ForwardingProfile::LockSection(QString const& section, unsigned long context) {
  return target_->LockSection(section, context);
}

unsigned long ForwardingProfile::UnlockSection(QString const& section, QProfileTime* stamp,
                                               unsigned long context) {
  return target_->UnlockSection(section, stamp, context);
}

unsigned long ForwardingProfile::SectionExists(QString const& section, int* exists,
                                               unsigned long context) {
  return AfterRead(target_->SectionExists(section, exists, context));
}

unsigned long ForwardingProfile::PutString(QString const& section, QString const& key,
                                           QString const& value, unsigned long context) {
  unsigned long const refused = BeforeWrite();
  if (refused != kProfileOk) return refused;
  return AfterWrite(target_->PutString(section, key, value, context), false);
}

unsigned long ForwardingProfile::GetString(QString const& section, QString const& key,
                                           QString* value, unsigned long context) {
  return AfterRead(target_->GetString(section, key, value, context));
}

unsigned long ForwardingProfile::PutLong(QString const& section, QString const& key, long value,
                                         unsigned int radix, unsigned long context) {
  unsigned long const refused = BeforeWrite();
  if (refused != kProfileOk) return refused;
  return AfterWrite(target_->PutLong(section, key, value, radix, context), false);
}

unsigned long ForwardingProfile::GetLong(QString const& section, QString const& key, long* value,
                                         unsigned int radix, unsigned long context) {
  return AfterRead(target_->GetLong(section, key, value, radix, context));
}

unsigned long ForwardingProfile::GetUShort(QString const& section, QString const& key,
                                           unsigned short* value, unsigned int radix,
                                           unsigned long context) {
  return AfterRead(target_->GetUShort(section, key, value, radix, context));
}

unsigned long ForwardingProfile::GetBool(QString const& section, QString const& key, int* value,
                                         unsigned long context) {
  return AfterRead(target_->GetBool(section, key, value, context));
}

unsigned long ForwardingProfile::GetFirstSection(QString const& prefix, QString* name,
                                                 unsigned long* cursor, unsigned long context) {
  return AfterRead(target_->GetFirstSection(prefix, name, cursor, context));
}

unsigned long ForwardingProfile::GetNextSection(QString* name, unsigned long* cursor,
                                                unsigned long context) {
  return AfterRead(target_->GetNextSection(name, cursor, context));
}

unsigned long ForwardingProfile::PutFirstListValue(QString const& section, QString const& value,
                                                   unsigned long context) {
  unsigned long const refused = BeforeWrite();
  if (refused != kProfileOk) return refused;
  return AfterWrite(target_->PutFirstListValue(section, value, context), false);
}

unsigned long ForwardingProfile::PutNextListValue(QString const& section, QString const& value,
                                                  unsigned long context) {
  unsigned long const refused = BeforeWrite();
  if (refused != kProfileOk) return refused;
  return AfterWrite(target_->PutNextListValue(section, value, context), false);
}

unsigned long ForwardingProfile::GetFirstListValue(QString const& section, QString* value,
                                                   unsigned long* cursor, unsigned long context) {
  return AfterRead(target_->GetFirstListValue(section, value, cursor, context));
}

unsigned long ForwardingProfile::GetNextListValue(QString* value, unsigned long* cursor,
                                                  unsigned long context) {
  return AfterRead(target_->GetNextListValue(value, cursor, context));
}

unsigned long ForwardingProfile::DeleteSection(QString const& section, unsigned long context) {
  unsigned long const refused = BeforeWrite();
  if (refused != kProfileOk) return refused;
  return AfterWrite(target_->DeleteSection(section, context), true);
}

unsigned long ForwardingProfile::RenameSection(QString const& oldSection, QString const& newSection,
                                               unsigned long context) {
  unsigned long const refused = BeforeWrite();
  if (refused != kProfileOk) return refused;
  return AfterWrite(target_->RenameSection(oldSection, newSection, context), false);
}

unsigned long ForwardingProfile::DeleteKey(QString const& section, QString const& key,
                                           unsigned long context) {
  unsigned long const refused = BeforeWrite();
  if (refused != kProfileOk) return refused;
  return AfterWrite(target_->DeleteKey(section, key, context), true);
}

}  // namespace kjobs
