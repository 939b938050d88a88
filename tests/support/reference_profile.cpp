// The reference store: each operation as the contract says it, nothing more.
#include "tests/support/reference_profile.h"

#include <climits>
#include <ctime>

namespace {

// Only the 26 ASCII capitals change, whatever the locale, and every other byte passes through.
// Tabs and the length stay as they are, so folding a whole path gives the same text as folding
// each level by itself; RenameSection counts on that when it compares whole paths.
std::string Fold(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Starts with one empty level, so the result is never empty: "a\tb" gives {"a", "b"}, "a\t" gives
// {"a", ""} and "" gives {""}. An empty path therefore does not mean the root; callers that want
// the root must pick it themselves.
std::vector<std::string> Levels(std::string const& path) {
  std::vector<std::string> levels(1);
  for (char c : path) {
    if (c == '\t') {
      levels.emplace_back();
    } else {
      levels.back() += c;
    }
  }
  return levels;
}

bool BadRadix(unsigned int radix) {
  return radix != 10 && radix != 16;
}

std::string NumberText(long value, unsigned int radix) {
  // Negating in unsigned arithmetic keeps LONG_MIN defined, as its magnitude does not fit a long.
  unsigned long magnitude = value < 0 ? 0ul - static_cast<unsigned long>(value) : value;
  std::string digits;
  // Digits come out lowest first and are put in front. For -255 in radix 16, 255 gives 'f' and
  // leaves 15, which gives 'f' again, so the text is "-ff". The test stands at the end so that 0
  // still writes one digit.
  do {
    digits.insert(digits.begin(), "0123456789abcdef"[magnitude % radix]);
    magnitude /= radix;
  } while (magnitude != 0);
  return value < 0 ? "-" + digits : digits;
}

// An optional '-' and digits of radix, whose value fits a long.
bool ParseNumber(std::string const& text, unsigned int radix, long* value) {
  bool const negative = !text.empty() && text[0] == '-';
  std::string const digits = text.substr(negative ? 1 : 0);
  // Refuses both the empty text and a lone "-".
  if (digits.empty()) return false;
  // In 128 bits, so that a magnitude beyond a long shows plainly.
  unsigned __int128 magnitude = 0;
  for (char c : digits) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'z') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') digit = c - 'A' + 10;
    // Letters map to 10 and up whatever the radix, so this is where 'a' (10) is refused in radix
    // 10 and 'g' (16) in radix 16. Blanks and a '+' still have -1 here.
    if (digit < 0 || digit >= static_cast<int>(radix)) return false;
    magnitude = magnitude * radix + static_cast<unsigned>(digit);
    // Checked after each digit, so the magnitude stays small enough for 128 bits however long the
    // text is. The 1 above LONG_MAX lets the magnitude of LONG_MIN through.
    if (magnitude > static_cast<unsigned __int128>(LONG_MAX) + 1) return false;
  }
  // Without a '-', that one extra magnitude is out of range after all.
  if (!negative && magnitude > static_cast<unsigned __int128>(LONG_MAX)) return false;
  *value = negative ? static_cast<long>(-static_cast<__int128>(magnitude))
                    : static_cast<long>(magnitude);
  return true;
}

}  // namespace

ReferenceProfile::ReferenceProfile() = default;
ReferenceProfile::~ReferenceProfile() = default;

// Walks down from the root one folded level at a time and creates nothing. Levels yields at least
// one level, so the result is never the root itself.
ReferenceProfile::Node* ReferenceProfile::Find(std::string const& path) {
  Node* node = &root_;
  for (std::string const& level : Levels(path)) {
    auto it = node->children.find(Fold(level));
    if (it == node->children.end()) return nullptr;
    node = it->second.get();
  }
  return node;
}

// Like Find, but fills in the levels that are missing. Nodes already there keep their name and
// seq. The caller must then put something into the node returned, since SectionExists takes the
// mere presence of a node as a section.
ReferenceProfile::Node* ReferenceProfile::Ensure(std::string const& path) {
  Node* node = &root_;
  for (std::string const& level : Levels(path)) {
    // A reference to the map's slot: operator[] makes it null for a new name, and the node is then
    // stored straight into it.
    std::unique_ptr<Node>& child = node->children[Fold(level)];
    if (child == nullptr) {
      child = std::make_unique<Node>();
      child->name = level;
      child->seq = nextSeq_++;
      child->parent = node;
    }
    node = child.get();
  }
  return node;
}

// Removes node and then each ancestor for as long as they hold nothing.
void ReferenceProfile::Prune(Node* node) {
  // The root is ruled out first, because it has no parent to step to.
  while (node != &root_ && node->children.empty() && node->keys.empty() && node->list.empty()) {
    // Taken before the erase, which destroys node.
    Node* parent = node->parent;
    parent->children.erase(Fold(node->name));
    node = parent;
  }
}

// Picks the child with the smallest seq above after; the map is in name order, so all children
// must be looked at. With seqs 5, 2 and 9, after 2 comes 5. As no position is kept, the child
// given last may have been deleted meanwhile. Numbers start at 1, so 0 asks for the first child.
ReferenceProfile::Node* ReferenceProfile::NextChild(Node* parent, std::uint64_t after) {
  Node* next = nullptr;
  for (auto& entry : parent->children) {
    Node* child = entry.second.get();
    if (child->seq > after && (next == nullptr || child->seq < next->seq)) next = child;
  }
  return next;
}

unsigned long ReferenceProfile::Open(Cursor cursor, unsigned long* id) {
  // Cursor numbers only go up and the map is ordered by them, so begin() is the oldest. This one
  // may belong to any context.
  if (cursors_.size() >= 4096) cursors_.erase(cursors_.begin());
  auto oldest = cursors_.end();
  std::size_t mine = 0;
  for (auto it = cursors_.begin(); it != cursors_.end(); ++it) {
    if (it->second.context != cursor.context) continue;
    // The first match in number order is this context's oldest cursor.
    if (mine++ == 0) oldest = it;
  }
  // Leaves 15, and the new one makes 16. With mine at least 16, oldest has been set.
  if (mine >= 16) cursors_.erase(oldest);
  *id = nextCursor_++;
  cursors_[*id] = cursor;
  return kProfileOk;
}

// Writes go straight into the maps, so nothing is waiting to be written.
unsigned long ReferenceProfile::Flush() {
  return kProfileOk;
}

// Numbers are handed out from 1 and never withdrawn, which lets Known get by with a range check; 0
// is never a context.
unsigned long ReferenceProfile::GetContext(unsigned long* context) {
  if (context == nullptr) return kProfileBadArgument;
  *context = nextContext_++;
  return kProfileOk;
}

// The section need not exist, and the lock covers just this path, not the sections below it. No
// read, write or delete here consults locks_, so a lock only holds back other callers of
// LockSection.
unsigned long ReferenceProfile::LockSection(QString const& section, unsigned long context) {
  if (!Known(context) || section.IsEmpty()) return kProfileBadArgument;
  auto it = locks_.find(Fold(section.Str()));
  if (it == locks_.end()) {
    locks_[Fold(section.Str())] = Lock{context, 1};
    return kProfileOk;
  }
  if (it->second.holder != context) return kProfileLocked;
  ++it->second.holds;
  return kProfileOk;
}

unsigned long ReferenceProfile::UnlockSection(QString const& section, QProfileTime* stamp,
                                              unsigned long context) {
  if (!Known(context) || section.IsEmpty()) return kProfileBadArgument;
  auto it = locks_.find(Fold(section.Str()));
  // A section nobody has locked and one held by another context get the same answer.
  if (it == locks_.end() || it->second.holder != context) return kProfileNotLocked;
  // Two LockSection calls need two unlocks: holds goes from 2 to 1, and the entry goes only at 0.
  if (--it->second.holds == 0) locks_.erase(it);
  if (stamp != nullptr) stamp->secondsSinceEpoch = static_cast<long long>(std::time(nullptr));
  return kProfileOk;
}

unsigned long ReferenceProfile::SectionExists(QString const& section, int* exists,
                                              unsigned long context) {
  // Looking for the node is enough below, because Prune takes away sections that hold nothing.
  if (!Known(context) || section.IsEmpty() || exists == nullptr) return kProfileBadArgument;
  *exists = Find(section.Str()) != nullptr ? 1 : 0;
  return kProfileOk;
}

unsigned long ReferenceProfile::PutString(QString const& section, QString const& key,
                                          QString const& value, unsigned long context) {
  if (!Known(context) || section.IsEmpty()) return kProfileBadArgument;
  // Creates the missing levels and replaces an earlier value of the key. An empty key is accepted
  // like any other.
  Ensure(section.Str())->keys[Fold(key.Str())] = value.Str();
  return kProfileOk;
}

unsigned long ReferenceProfile::GetString(QString const& section, QString const& key,
                                          QString* value, unsigned long context) {
  if (!Known(context) || section.IsEmpty() || value == nullptr) return kProfileBadArgument;
  Node* node = Find(section.Str());
  if (node == nullptr) return kProfileNotFound;
  // Looks up with find, as operator[] would add the key on a mere read. On any failure *value
  // stays untouched.
  auto it = node->keys.find(Fold(key.Str()));
  if (it == node->keys.end()) return kProfileNotFound;
  *value = QString(it->second);
  return kProfileOk;
}

unsigned long ReferenceProfile::PutLong(QString const& section, QString const& key, long value,
                                        unsigned int radix, unsigned long context) {
  if (!Known(context) || section.IsEmpty() || BadRadix(radix)) return kProfileBadArgument;
  Ensure(section.Str())->keys[Fold(key.Str())] = NumberText(value, radix);
  return kProfileOk;
}

// Shared by the typed reads. GetString checks the context and section again, but the radix and
// value pointer must already have been checked by the caller.
unsigned long ReferenceProfile::ReadNumber(QString const& section, QString const& key,
                                           unsigned int radix, long* value,
                                           unsigned long context) {
  QString text;
  unsigned long const status = GetString(section, key, &text, context);
  if (status != kProfileOk) return status;
  return ParseNumber(text.Str(), radix, value) ? kProfileOk : kProfileBadValue;
}

unsigned long ReferenceProfile::GetLong(QString const& section, QString const& key, long* value,
                                        unsigned int radix, unsigned long context) {
  // Checked before the lookup, so a wrong radix is reported even when the key is missing.
  if (!Known(context) || section.IsEmpty() || value == nullptr || BadRadix(radix))
    return kProfileBadArgument;
  return ReadNumber(section, key, radix, value, context);
}

unsigned long ReferenceProfile::GetUShort(QString const& section, QString const& key,
                                          unsigned short* value, unsigned int radix,
                                          unsigned long context) {
  if (!Known(context) || section.IsEmpty() || value == nullptr || BadRadix(radix))
    return kProfileBadArgument;
  long number = 0;
  unsigned long const status = ReadNumber(section, key, radix, &number, context);
  if (status != kProfileOk) return status;
  // Read as a long first, so that "65536" and "-1" are refused instead of wrapping round.
  if (number < 0 || number > 65535) return kProfileBadValue;
  *value = static_cast<unsigned short>(number);
  return kProfileOk;
}

unsigned long ReferenceProfile::GetBool(QString const& section, QString const& key, int* value,
                                        unsigned long context) {
  if (!Known(context) || section.IsEmpty() || value == nullptr) return kProfileBadArgument;
  long number = 0;
  // Always decimal: "0" gives 0, "-3" gives 1, and a word such as "true" is a bad value.
  unsigned long const status = ReadNumber(section, key, 10, &number, context);
  if (status != kProfileOk) return status;
  *value = number != 0 ? 1 : 0;
  return kProfileOk;
}

unsigned long ReferenceProfile::GetFirstSection(QString const& prefix, QString* name,
                                                unsigned long* cursor, unsigned long context) {
  if (!Known(context) || name == nullptr || cursor == nullptr) return kProfileBadArgument;
  // An empty prefix lists the top level, which Find cannot return.
  Node* parent = prefix.IsEmpty() ? &root_ : Find(prefix.Str());
  Node* child = parent != nullptr ? NextChild(parent, 0) : nullptr;
  if (child == nullptr) return kProfileEndOfList;
  *name = QString(child->name);
  // The root keeps seq 0, which no other node gets, so the check in GetNextSection works for it
  // too. A listing with no children opens no cursor.
  return Open(Cursor{context, false, prefix.Str(), parent->seq, child->seq, 0}, cursor);
}

unsigned long ReferenceProfile::GetNextSection(QString* name, unsigned long* cursor,
                                               unsigned long context) {
  if (!Known(context) || name == nullptr || cursor == nullptr) return kProfileBadArgument;
  auto it = cursors_.find(*cursor);
  if (it == cursors_.end() || it->second.context != context || it->second.isList)
    return kProfileBadCursor;
  Cursor& c = it->second;
  Node* parent = c.path.empty() ? &root_ : Find(c.path);
  // The path is looked up anew on each call, and the seq must match as well: a section deleted and
  // created again under the same name has a new seq, so the old listing ends.
  Node* child = parent != nullptr && parent->seq == c.seq ? NextChild(parent, c.last) : nullptr;
  if (child == nullptr) {
    // This also ends c, which refers into the entry. A further call with this cursor gets
    // kProfileBadCursor.
    cursors_.erase(it);
    return kProfileEndOfList;
  }
  *name = QString(child->name);
  c.last = child->seq;
  return kProfileOk;
}

unsigned long ReferenceProfile::PutFirstListValue(QString const& section, QString const& value,
                                                  unsigned long context) {
  if (!Known(context) || section.IsEmpty()) return kProfileBadArgument;
  // Drops the former values but keeps the node and its seq, so cursors open on the list stay
  // valid.
  Ensure(section.Str())->list = {value.Str()};
  return kProfileOk;
}

unsigned long ReferenceProfile::PutNextListValue(QString const& section, QString const& value,
                                                 unsigned long context) {
  if (!Known(context) || section.IsEmpty()) return kProfileBadArgument;
  Ensure(section.Str())->list.push_back(value.Str());
  return kProfileOk;
}

unsigned long ReferenceProfile::GetFirstListValue(QString const& section, QString* value,
                                                  unsigned long* cursor, unsigned long context) {
  if (!Known(context) || section.IsEmpty() || value == nullptr || cursor == nullptr)
    return kProfileBadArgument;
  Node* node = Find(section.Str());
  if (node == nullptr || node->list.empty()) return kProfileEndOfList;
  *value = QString(node->list[0]);
  // The 1 is the number of values given so far, and so the index of the next one.
  return Open(Cursor{context, true, section.Str(), node->seq, 0, 1}, cursor);
}

unsigned long ReferenceProfile::GetNextListValue(QString* value, unsigned long* cursor,
                                                 unsigned long context) {
  if (!Known(context) || value == nullptr || cursor == nullptr) return kProfileBadArgument;
  auto it = cursors_.find(*cursor);
  if (it == cursors_.end() || it->second.context != context || !it->second.isList)
    return kProfileBadCursor;
  Cursor& c = it->second;
  // With two values given, a list cut to one ends here (2 >= 1), while one grown to three goes on
  // with list[2].
  Node* node = Find(c.path);
  // A list started anew goes on after as many values as were given.
  if (node == nullptr || node->seq != c.seq || c.given >= node->list.size()) {
    cursors_.erase(it);
    return kProfileEndOfList;
  }
  *value = QString(node->list[c.given++]);
  return kProfileOk;
}

unsigned long ReferenceProfile::DeleteSection(QString const& section, unsigned long context) {
  if (!Known(context) || section.IsEmpty()) return kProfileBadArgument;
  Node* node = Find(section.Str());
  if (node == nullptr) return kProfileNotFound;
  // Kept because the erase frees node together with everything below it. Open cursors are left
  // alone and find out at their next call.
  Node* parent = node->parent;
  parent->children.erase(Fold(node->name));
  Prune(parent);
  return kProfileOk;
}

unsigned long ReferenceProfile::RenameSection(QString const& oldSection, QString const& newSection,
                                              unsigned long context) {
  if (!Known(context) || oldSection.IsEmpty() || newSection.IsEmpty()) return kProfileBadArgument;
  std::string const from = Fold(oldSection.Str());
  std::string const to = Fold(newSection.Str());
  Node* node = Find(from);
  if (node == nullptr) return kProfileNotFound;
  std::vector<std::string> const levels = Levels(newSection.Str());
  std::string const name = levels.back();
  if (from == to) {
    node->name = name;  // only the stored case of its own level changes
    return kProfileOk;
  }
  // The tab test tells a section below from a longer name: "a" to "a\tb" is refused, "a" to "ab"
  // is not.
  if (to.compare(0, from.size(), from) == 0 && to.size() > from.size() && to[from.size()] == '\t')
    return kProfileBadArgument;  // into itself
  // Comes before Ensure, so that a refused rename leaves no new levels behind.
  if (Find(to) != nullptr) return kProfileExists;
  std::size_t const tab = newSection.Str().rfind('\t');
  Node* parent = tab == std::string::npos ? &root_ : Ensure(newSection.Str().substr(0, tab));
  Node* oldParent = node->parent;
  // Only ownership moves; the node stays where it is in memory, so node and its children's parent
  // pointers remain valid. The slot left behind is null and must be erased before anything walks
  // the children.
  std::unique_ptr<Node> moved = std::move(oldParent->children[Fold(node->name)]);
  oldParent->children.erase(Fold(node->name));
  moved->name = name;
  moved->parent = parent;
  if (parent != oldParent) moved->seq = nextSeq_++;  // moved elsewhere: comes last
  parent->children[Fold(name)] = std::move(moved);
  // Must come after the insert. In "a\tb" to "a\tc" both parents are the same node, and pruning
  // "a" while it was empty would free the very node that takes the section in.
  Prune(oldParent);
  return kProfileOk;
}

unsigned long ReferenceProfile::DeleteKey(QString const& section, QString const& key,
                                          unsigned long context) {
  if (!Known(context) || section.IsEmpty()) return kProfileBadArgument;
  Node* node = Find(section.Str());
  if (node == nullptr || node->keys.erase(Fold(key.Str())) == 0) return kProfileNotFound;
  // Removing the last key may take the section and its emptied ancestors along.
  Prune(node);
  return kProfileOk;
}
