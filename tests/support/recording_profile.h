// RecordingProfile: a QProfile for tests that forwards every call to an inner
// store (a ForwardingProfile) and records it as one readable line, so that a test can check which
// calls were made and in what order. It can also make chosen calls fail.
//
// A line names the operation and its inputs, strings quoted with C escapes
// (a TAB shows as \t), numbers in decimal; outputs, cursors and contexts are
// left out of the line (the context is kept in records()):
//
//   GetContext()
//   LockSection("Schedule")
//   PutLong("Session\tWeekly", "Backup Type", 0, 10)
//   GetString("Session\tWeekly", "Operation")
//   GetFirstSection("Schedule")  GetNextSection()
//   PutFirstListValue("Schedule\t1\tWhen", "Daily 08:00")
//   UnlockSection("Schedule")  Flush()
//
// In C++ source a raw string keeps expected lines readable:
//   R"(PutLong("Session\tWeekly", "Backup Type", 0, 10))"
#ifndef KJOBS_TESTS_SUPPORT_RECORDING_PROFILE_H_
#define KJOBS_TESTS_SUPPORT_RECORDING_PROFILE_H_

#include <memory>
#include <string>
#include <vector>

#include "outside/profile_store.h"
#include "stores/forwarding_profile.h"
#include "stores/memory_profile.h"

class RecordingProfile : public kjobs::ForwardingProfile {
 public:
  struct Record {
    std::string op;             // "PutLong"
    std::string line;           // the readable line, as in calls()
    std::string section;        // the first section or prefix argument, else ""
    std::string key;            // the key argument, else ""
    unsigned long context = 0;  // the context passed; 0 for Flush and GetContext
    unsigned long status = 0;   // what the call returned
    bool injected = false;      // the status came from a Fault; not forwarded
  };

  // Makes matching calls return status without reaching the inner store.
  // A call matches when its operation is op and, where they are not empty,
  // its first section and its key equal section and key exactly.
  struct Fault {
    std::string op;
    unsigned long status = kProfileIoError;
    int nth = 0;               // 0: every matching call; n > 0: only the n-th one from now
    std::string section = {};  // "" matches any section
    std::string key = {};      // "" matches any key
  };

  // Records in front of a QMemoryProfile of its own.
  RecordingProfile();
  // Records in front of inner, which is borrowed and must outlive this.
  explicit RecordingProfile(QProfile* inner);
  ~RecordingProfile() override;

  // The lines of the calls since construction or the last Clear, in order.
  std::vector<std::string> calls() const;
  std::vector<Record> const& records() const { return records_; }
  // The lines of the calls of one operation only.
  std::vector<std::string> calls(std::string const& op) const;
  void Clear() { records_.clear(); }

  void AddFault(Fault fault);
  void ClearFaults() { faults_.clear(); }

  // The store behind the recorder, for reading and writing without records.
  QProfile& inner() { return *target(); }
  // The memory store of its own; null when the inner store was borrowed.
  QMemoryProfile* memory() { return owned_.get(); }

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

  // A string as it appears in a line: quoted, with C escapes.
  static std::string Quote(std::string const& text);

 private:
  struct PendingFault {
    Fault fault;
    int seen = 0;  // matching calls so far
  };
  // Records the call; returns true with *status set when a fault takes it.
  bool Begin(std::string op, std::string args, std::string const& section, std::string const& key,
             unsigned long context, unsigned long* status);
  unsigned long End(unsigned long status);

  std::unique_ptr<QMemoryProfile> owned_;
  std::vector<Record> records_;
  std::vector<PendingFault> faults_;
};

#endif  // KJOBS_TESTS_SUPPORT_RECORDING_PROFILE_H_
