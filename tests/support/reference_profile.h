// ReferenceProfile: the profile store's contract written as plainly as it
// can be, on std::map, for the differential tests and the fuzzer to compare
// the real stores with. Slow on purpose: every listing step scans, every
// name is folded anew. It shares no code with the stores.
//
// The contract it models (the memory store's, which every store keeps):
// - Section and key names compare without regard to ASCII letter case and
//   keep the case in which they were first written. A section exists while
//   it or a section below it holds a key or a list value.
// - Values are texts; PutLong writes radix 10 or 16 (lower-case digits, '-'
//   and the magnitude); the typed reads accept an optional '-' and digits of
//   the radix in either case, whose value fits a long.
// - A listing gives each child once, in creation order (a section renamed in
//   place keeps its place, one moved elsewhere comes last), and survives
//   changes made between its calls; it ends when the listed section has gone
//   or is another one.
// - A context keeps at most 16 open cursors and the store 4096; the oldest
//   gives way. Every operation but Flush refuses an unknown context.
// - A section lock belongs to one context; each LockSection of it needs its
//   own UnlockSection before another context can have it.
#ifndef KJOBS_TESTS_SUPPORT_REFERENCE_PROFILE_H_
#define KJOBS_TESTS_SUPPORT_REFERENCE_PROFILE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outside/profile_store.h"

class ReferenceProfile : public QProfile {
 public:
  ReferenceProfile();
  ~ReferenceProfile() override;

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

 private:
  struct Node {
    std::string name;  // as first written
    std::uint64_t seq = 0;
    Node* parent = nullptr;
    std::map<std::string, std::unique_ptr<Node>> children;  // by folded name
    std::map<std::string, std::string> keys;                // folded key -> value
    std::vector<std::string> list;
  };
  struct Cursor {
    unsigned long context;
    bool isList;
    std::string path;
    std::uint64_t seq;   // of the node listed
    std::uint64_t last;  // sections: seq of the child given last
    std::size_t given;   // values: how many were given
  };
  struct Lock {
    unsigned long holder;
    int holds;
  };

  bool Known(unsigned long context) const { return context >= 1 && context < nextContext_; }
  Node* Find(std::string const& path);
  Node* Ensure(std::string const& path);
  void Prune(Node* node);
  unsigned long ReadNumber(QString const& section, QString const& key, unsigned int radix,
                           long* value, unsigned long context);
  unsigned long Open(Cursor cursor, unsigned long* id);
  Node* NextChild(Node* parent, std::uint64_t after);

  Node root_;
  std::uint64_t nextSeq_ = 1;
  unsigned long nextContext_ = 1;
  unsigned long nextCursor_ = 1;
  std::map<unsigned long, Cursor> cursors_;  // by number, oldest first
  std::map<std::string, Lock> locks_;        // by folded section name
};

#endif  // KJOBS_TESTS_SUPPORT_REFERENCE_PROFILE_H_
