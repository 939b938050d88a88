// kjobs::ForwardingProfile: a QProfile that passes every call on to another
// store, its target. A store that changes a few calls (one that records
// them, injects faults, or refuses writes) derives from it and overrides only
// those, calling ForwardingProfile's own to pass them on; one that watches
// every read or every write overrides the hooks instead.
//
//   class CountingFlushes : public kjobs::ForwardingProfile {
//    public:
//     using ForwardingProfile::ForwardingProfile;
//     unsigned long Flush() override { ++flushes; return ForwardingProfile::Flush(); }
//     int flushes = 0;
//   };
#ifndef KJOBS_STORES_FORWARDING_PROFILE_H_
#define KJOBS_STORES_FORWARDING_PROFILE_H_

#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

class KJOBS_EXPORT ForwardingProfile : public QProfile {
 public:
  // target is borrowed and must outlive this; it may be set later (SetTarget)
  // but must be set before the first call.
  explicit ForwardingProfile(QProfile* target) : target_(target) {}
  ~ForwardingProfile() override;
  ForwardingProfile(ForwardingProfile const&) = delete;
  ForwardingProfile& operator=(ForwardingProfile const&) = delete;

  QProfile* target() const { return target_; }

  unsigned long Flush() override;
  unsigned long GetContext(unsigned long* context) override;
  unsigned long LockSection(QString const& section, unsigned long context) override;
  unsigned long UnlockSection(QString const& section, QProfileTime* stamp,
                              unsigned long context) override;
  unsigned long SectionExists(QString const& section, int* exists, unsigned long context) override;
  unsigned long PutString(QString const& section, QString const& key, QString const& value,
                          unsigned long context) override;
  unsigned long GetString(QString const& section, QString const& key, QString* value,
                          unsigned long context) override;
  unsigned long PutLong(QString const& section, QString const& key, long value, unsigned int radix,
                        unsigned long context) override;
  unsigned long GetLong(QString const& section, QString const& key, long* value, unsigned int radix,
                        unsigned long context) override;
  unsigned long GetUShort(QString const& section, QString const& key, unsigned short* value,
                          unsigned int radix, unsigned long context) override;
  unsigned long GetBool(QString const& section, QString const& key, int* value,
                        unsigned long context) override;
  unsigned long GetFirstSection(QString const& prefix, QString* name, unsigned long* cursor,
                                unsigned long context) override;
  unsigned long GetNextSection(QString* name, unsigned long* cursor,
                               unsigned long context) override;
  unsigned long PutFirstListValue(QString const& section, QString const& value,
                                  unsigned long context) override;
  unsigned long PutNextListValue(QString const& section, QString const& value,
                                 unsigned long context) override;
  unsigned long GetFirstListValue(QString const& section, QString* value, unsigned long* cursor,
                                  unsigned long context) override;
  unsigned long GetNextListValue(QString* value, unsigned long* cursor,
                                 unsigned long context) override;
  unsigned long DeleteSection(QString const& section, unsigned long context) override;
  unsigned long RenameSection(QString const& oldSection, QString const& newSection,
                              unsigned long context) override;
  unsigned long DeleteKey(QString const& section, QString const& key,
                          unsigned long context) override;

 protected:
  // For a derived store that owns its target and makes it after this base.
  void SetTarget(QProfile* target) { target_ = target; }

  // Hooks for a store that watches every read or every write as one (the
  // defaults pass everything on as it is). AfterRead gets the status of a
  // read passed on (SectionExists, the Get calls, the listings) and gives
  // the caller's. BeforeWrite is asked before a write (the Put calls,
  // DeleteSection, RenameSection, DeleteKey) is passed on: any status but
  // kProfileOk is the caller's and nothing reaches the target. AfterWrite
  // gets the write's status (deletes: DeleteSection or DeleteKey) and gives
  // the caller's.
  virtual unsigned long AfterRead(unsigned long status) { return status; }
  virtual unsigned long BeforeWrite() { return kProfileOk; }
  virtual unsigned long AfterWrite(unsigned long status, bool deletes) {
    static_cast<void>(deletes);
    return status;
  }

 private:
  QProfile* target_;
};

}  // namespace kjobs

#endif  // KJOBS_STORES_FORWARDING_PROFILE_H_
