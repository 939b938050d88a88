// The in-memory profile store.
//
// Map of this file:
// - Node: one level of a section name. Its name, its value list and its keys
//   share one byte buffer, so that a small section costs one allocation:
//     data = [name][list records][key records]
//     list record: u32 length, value bytes
//     key record:  u32 key length, u32 value length, key bytes, value bytes
//   Every node but the root holds a key, a list value or a child; a node that
//   loses the last of them is removed at once (Prune), so "the node exists"
//   and "the section exists" are the same thing. A key is found by walking
//   the node's key records: a section holds a handful of keys, and the walk
//   skips values by their lengths.
// - A node's children: a vector of {seq, node} in creation order. A removed
//   child leaves a null slot (compacted once they outnumber the live ones), so
//   a listing finds its place again by the seq of the child it gave last.
// - NodePool: nodes come from blocks of many, kept on a free list, so that a
//   section made costs no allocation of its own most of the time.
// - ChildIndex: one intrusive hash table over (parent, case-folded name) for
//   every node, so each level of a path costs one O(1) lookup. A node of a
//   few children is searched in its own slots instead (FindChild).
// - PathCache: the nodes of the path walked last, so that the run of calls on
//   one section (and the sections below it) that loads and saves make does
//   not hash the shared levels again.
// - Tree: the nodes above, and the reads and writes of keys and lists.
// - Cursor: the state of a listing, which the core keeps with its cursor. It
//   keeps the path it lists and finds its node again at each call, so no
//   cursor ever points at a removed node. A listing asks ahead for the nodes and keys of the children it is
//   about to give.
// - Impl: the store's hooks of the shared core (store_core_internal.h),
//   which holds the contexts, the locks, the cursors and the prologue of
//   every call, and is the QProfile that QMemoryProfile forwards to. A
//   memory store has no pending writes, so a lock is let go at its unlock.
//
// Names and texts may hold any bytes; case folding touches ASCII letters only.
#include "stores/memory_profile.h"

#include "stores/memory_profile_internal.h"
#include "stores/store_core_internal.h"
#include "stores/store_text_internal.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr char kSeparator = '\t';
// Largest byte buffer of one node; offsets are kept in 32 bits.
constexpr std::size_t kMaxNodeBytes = UINT32_MAX;
// Bytes reserved beyond the name when a node is made.
constexpr std::size_t kFirstDataBytes = 96;
// Slots reserved for the first children of a node.
constexpr std::size_t kFirstChildSlots = 4;
// Up to this many child slots a child is found by a walk over the slots.
constexpr std::size_t kScannedChildren = 8;

unsigned char Fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

bool EqualFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(static_cast<unsigned char>(a[i])) != Fold(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualFolded(text.substr(0, prefix.size()), prefix);
}

std::uint32_t ReadU32(char const* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void WriteU32(char* p, std::uint32_t v) {
  std::memcpy(p, &v, sizeof v);
}

// Asks for the cache line at p without waiting for it.
inline void Prefetch(void const* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<char const*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

// The level after the last TAB, and everything before it ("" at the top).
std::pair<std::string_view, std::string_view> SplitLast(std::string_view path) {
  std::size_t tab = path.rfind(kSeparator);
  if (tab == std::string_view::npos) return {std::string_view(), path};
  return {path.substr(0, tab), path.substr(tab + 1)};
}

struct Node;

struct Slot {
  std::uint64_t seq;  // the child's seq; kept while the slot is a tombstone
  Node* node;         // null once the child is gone
};

struct Node {
  Node* parent = nullptr;
  Node* hashNext = nullptr;          // chain of ChildIndex
  std::uint64_t seq = 0;             // creation order; unique in the store
  std::uint32_t hash = 0;            // of (parent, folded name)
  std::uint32_t deadChildren = 0;    // null slots in children
  std::uint32_t nameLength = 0;      // data[0, nameLength): the name
  std::uint32_t listEnd = 0;         // data[nameLength, listEnd): list records
  std::uint32_t listGeneration = 0;  // bumped whenever the list starts anew
  std::vector<Slot> children;
  std::string data;

  std::string_view Name() const { return std::string_view(data.data(), nameLength); }
  bool HasList() const { return listEnd > nameLength; }
  bool HasKeys() const { return data.size() > listEnd; }
  std::size_t LiveChildren() const { return children.size() - deadChildren; }
  bool IsEmpty() const { return !HasList() && !HasKeys() && LiveChildren() == 0; }

  // Offset of the key record of key, or npos.
  std::size_t FindKey(std::string_view key) const {
    std::size_t at = listEnd;
    while (at < data.size()) {
      std::uint32_t keyLength = ReadU32(&data[at]);
      std::uint32_t valueLength = ReadU32(&data[at + 4]);
      if (EqualFolded(std::string_view(&data[at + 8], keyLength), key)) return at;
      at += 8 + std::size_t(keyLength) + valueLength;
    }
    return std::string::npos;
  }
  std::string_view KeyValue(std::size_t at) const {
    std::uint32_t keyLength = ReadU32(&data[at]);
    std::uint32_t valueLength = ReadU32(&data[at + 4]);
    return std::string_view(&data[at + 8 + keyLength], valueLength);
  }
  std::size_t KeyRecordSize(std::size_t at) const {
    return 8 + std::size_t(ReadU32(&data[at])) + ReadU32(&data[at + 4]);
  }
};

std::uint32_t HashName(Node const* parent, std::string_view name) {
  std::uint64_t h = 14695981039346656037ull ^ (reinterpret_cast<std::uintptr_t>(parent) >> 4);
  h *= 1099511628211ull;
  for (char c : name) {
    h ^= Fold(static_cast<unsigned char>(c));
    h *= 1099511628211ull;
  }
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// Every node of the store, found by parent and name. The chains run through
// Node::hashNext; Reserve before Insert makes Insert unable to fail. The
// table keeps its size when sections go (as the pool keeps their nodes), so
// that a subtree deleted and written again, as a schedule is saved, does not
// grow it anew step by step.
class ChildIndex {
 public:
  std::size_t size() const { return count_; }

  Node* Find(Node const* parent, std::string_view name) const {
    if (buckets_.empty()) return nullptr;
    std::uint32_t hash = HashName(parent, name);
    for (Node* n = buckets_[hash & (buckets_.size() - 1)]; n != nullptr; n = n->hashNext) {
      if (n->hash == hash && n->parent == parent && EqualFolded(n->Name(), name)) return n;
    }
    return nullptr;
  }

  void Reserve(std::size_t count) {
    if (count <= buckets_.size()) return;
    std::size_t size = buckets_.empty() ? 64 : buckets_.size();
    while (size < count) size *= 2;
    Rehash(size);
  }

  // node->hash must be set.
  void Insert(Node* node) {
    Reserve(count_ + 1);
    Node*& head = buckets_[node->hash & (buckets_.size() - 1)];
    node->hashNext = head;
    head = node;
    ++count_;
  }

  void Erase(Node* node) {
    Node** link = &buckets_[node->hash & (buckets_.size() - 1)];
    while (*link != node) link = &(*link)->hashNext;
    *link = node->hashNext;
    node->hashNext = nullptr;
    --count_;
  }

 private:
  void Rehash(std::size_t size) {
    std::vector<Node*> buckets(size, nullptr);
    for (Node* head : buckets_) {
      while (head != nullptr) {
        Node* next = head->hashNext;
        Node*& slot = buckets[head->hash & (size - 1)];
        head->hashNext = slot;
        slot = head;
        head = next;
      }
    }
    buckets_.swap(buckets);
  }

  std::vector<Node*> buckets_;  // size 0 or a power of two
  std::size_t count_ = 0;
};

// The levels of the path walked last, so that a run of calls on one section
// and the sections below it skips the lookups they share. Fixed in size so
// that keeping it never allocates; cleared whenever a node goes or is renamed.
struct PathCache {
  static constexpr std::size_t kLevels = 8;
  std::size_t levels = 0;     // valid entries of nodes and ends
  Node* nodes[kLevels];       // nodes[i]: the node of level i
  std::size_t ends[kLevels];  // ends[i]: where level i ends in path
  char path[512];             // the bytes of the walked path
};

// Nodes come from blocks of kNodesPerBlock, so that making a section costs no
// allocation of its own most of the time and nodes made one after the other
// lie side by side. A freed node goes on a free list (linked through its
// parent) with its byte buffer and child slots emptied but kept when small,
// so that a subtree deleted and written again, as a schedule is saved,
// allocates nothing for its nodes. The blocks are given back when the store
// goes.
class NodePool {
 public:
  static constexpr std::size_t kNodesPerBlock = 128;
  // Largest buffers a freed node keeps.
  static constexpr std::size_t kKeptBytes = 256;
  static constexpr std::size_t kKeptSlots = 16;

  NodePool() = default;
  NodePool(NodePool const&) = delete;
  NodePool& operator=(NodePool const&) = delete;

  // A node in the state of a new one, buffers empty.
  Node* New() {
    if (free_ == nullptr) Refill();
    Node* node = free_;
    free_ = node->parent;
    node->parent = nullptr;
    return node;
  }

  void Delete(Node* node) {
    node->data.clear();
    if (node->data.capacity() > kKeptBytes) std::string().swap(node->data);
    node->children.clear();
    if (node->children.capacity() > kKeptSlots) std::vector<Slot>().swap(node->children);
    node->hashNext = nullptr;
    node->seq = 0;
    node->hash = 0;
    node->deadChildren = 0;
    node->nameLength = 0;
    node->listEnd = 0;
    node->listGeneration = 0;
    node->parent = free_;
    free_ = node;
  }

 private:
  void Refill() {
    blocks_.reserve(blocks_.size() + 1);
    std::unique_ptr<Node[]> block(new Node[kNodesPerBlock]);
    // Linked so that the first of the block is handed out first.
    for (std::size_t i = kNodesPerBlock; i-- > 0;) {
      block[i].parent = free_;
      free_ = &block[i];
    }
    blocks_.push_back(std::move(block));
  }

  std::vector<std::unique_ptr<Node[]>> blocks_;
  Node* free_ = nullptr;
};


// The state of one listing, which the core keeps with its cursor.
struct Cursor : kjobs::detail::StoreCore::Listing {
  std::string path;              // the listed prefix, or the list's section
  std::uint64_t nodeSeq = 0;     // seq of the node that path named at the start
  std::uint64_t lastSeq = 0;     // listing: seq of the child given last
  std::size_t hint = 0;          // listing: slot index of that child, if unmoved
  std::uint32_t generation = 0;  // list: listGeneration when offset was valid
  std::uint32_t offset = 0;      // list: next record, from the start of the list
  std::uint32_t index = 0;       // list: values given so far

  // Every field back to that of a new cursor; the path's buffer is kept.
  void Restart(std::string_view listed) {
    path.assign(listed);
    nodeSeq = 0;
    lastSeq = 0;
    hint = 0;
    generation = 0;
    offset = 0;
    index = 0;
  }
};

// The sections of the store as a tree of nodes.
class Tree {
 public:
  Tree() = default;
  Tree(Tree const&) = delete;
  Tree& operator=(Tree const&) = delete;
  ~Tree() {
    while (!root.children.empty()) {
      Node* child = root.children.back().node;
      root.children.pop_back();
      if (child != nullptr) DestroyTree(child);
    }
  }

  NodePool pool;  // declared first: it outlives every node
  Node root;      // the nameless parent of the top-level sections; seq 0
  ChildIndex index;
  PathCache cache;
  std::uint64_t nextSeq = 1;

  // ---- nodes ----------------------------------------------------------------

  Node* Find(std::string_view path) { return Resolve(path, false); }

  // The node of a prefix: the root for "".
  Node* FindParent(std::string_view prefix) { return prefix.empty() ? &root : Find(prefix); }

  // The node of path, creating the missing levels. On failure the levels it
  // created are removed again before the exception goes on.
  Node* Ensure(std::string_view path) { return Resolve(path, true); }

  Node* CreateChild(Node* parent, std::string_view name) {
    if (name.size() > kMaxNodeBytes) throw std::length_error("section name");
    Node* node = pool.New();
    try {
      // Room for the name and a few keys at once, so that the first writes
      // do not grow the buffer step by step.
      node->data.reserve(name.size() + kFirstDataBytes);
      node->data.assign(name.data(), name.size());
      index.Reserve(index.size() + 1);
      if (parent->children.empty()) parent->children.reserve(kFirstChildSlots);
      parent->children.push_back(Slot{nextSeq, node});
    } catch (...) {
      pool.Delete(node);
      throw;
    }
    node->nameLength = static_cast<std::uint32_t>(name.size());
    node->listEnd = node->nameLength;
    node->parent = parent;
    node->seq = nextSeq;
    node->hash = HashName(parent, name);
    index.Insert(node);
    ++nextSeq;
    return node;
  }

  // The child of parent called name, or null. A parent of a few children is
  // searched in place, which reads nothing but those children; a larger one
  // goes through the index.
  Node* FindChild(Node const* parent, std::string_view name) const {
    std::vector<Slot> const& slots = parent->children;
    if (slots.size() > kScannedChildren) return index.Find(parent, name);
    for (Slot const& slot : slots) {
      if (slot.node != nullptr && EqualFolded(slot.node->Name(), name)) return slot.node;
    }
    return nullptr;
  }

  // Walks path level by level from the deepest level that the last walk
  // shared with it byte for byte, then through the index; creates missing
  // levels when create is set, else gives null for a missing one.
  Node* Resolve(std::string_view path, bool create) {
    Node* node = &root;
    std::size_t start = 0;
    std::size_t level = 0;
    for (; level < cache.levels; ++level) {
      std::size_t end = cache.ends[level];
      if (end > path.size() || (end < path.size() && path[end] != kSeparator) ||
          std::memcmp(path.data() + start, cache.path + start, end - start) != 0)
        break;
      node = cache.nodes[level];
      if (end == path.size()) {
        cache.levels = level + 1;
        return node;
      }
      start = end + 1;
    }
    cache.levels = level;
    bool const cacheable = path.size() <= sizeof cache.path;
    if (cacheable) std::memcpy(cache.path, path.data(), path.size());
    try {
      for (;;) {
        std::size_t tab = path.find(kSeparator, start);
        std::size_t end = tab == std::string_view::npos ? path.size() : tab;
        std::string_view name = path.substr(start, end - start);
        Node* child = FindChild(node, name);
        if (child == nullptr) {
          if (!create) return nullptr;
          child = CreateChild(node, name);
        }
        node = child;
        if (cacheable && cache.levels < PathCache::kLevels) {
          cache.nodes[cache.levels] = node;
          cache.ends[cache.levels] = end;
          ++cache.levels;
        }
        if (end == path.size()) return node;
        start = end + 1;
      }
    } catch (...) {
      cache.levels = 0;
      Prune(node);
      throw;
    }
  }

  // Right after a walk to prefix: remembers child, just listed below it, as
  // the next level, since the caller is about to read it.
  void CacheChild(std::string_view prefix, Node* child) {
    std::size_t at = 0;
    if (prefix.empty()) {
      cache.levels = 0;
    } else if (cache.levels == 0 || cache.ends[cache.levels - 1] != prefix.size()) {
      return;
    } else {
      at = prefix.size() + 1;
    }
    std::string_view name = child->Name();
    if (cache.levels == PathCache::kLevels || at + name.size() > sizeof cache.path) return;
    if (at != 0) cache.path[at - 1] = kSeparator;
    std::memcpy(cache.path + at, name.data(), name.size());
    cache.nodes[cache.levels] = child;
    cache.ends[cache.levels] = at + name.size();
    ++cache.levels;
  }

  // Takes node out of its parent's children (not out of the index).
  void Detach(Node* node) {
    cache.levels = 0;
    Node* parent = node->parent;
    std::vector<Slot>& slots = parent->children;
    auto it = std::lower_bound(slots.begin(), slots.end(), node->seq,
                               [](Slot const& s, std::uint64_t seq) { return s.seq < seq; });
    it->node = nullptr;
    ++parent->deadChildren;
    if (parent->LiveChildren() == 0) {
      std::vector<Slot>().swap(slots);
      parent->deadChildren = 0;
    } else if (parent->deadChildren * 2 > slots.size()) {
      slots.erase(std::remove_if(slots.begin(), slots.end(),
                                 [](Slot const& s) { return s.node == nullptr; }),
                  slots.end());
      parent->deadChildren = 0;
    }
  }

  // Destroys a detached node and everything below it, without recursion.
  void DestroyTree(Node* top) {
    cache.levels = 0;
    Node* node = top;
    for (;;) {
      Node* child = nullptr;
      while (child == nullptr && !node->children.empty()) {
        child = node->children.back().node;
        node->children.pop_back();
      }
      if (child != nullptr) {
        node = child;
        continue;
      }
      Node* parent = node->parent;
      index.Erase(node);
      bool done = node == top;
      pool.Delete(node);
      if (done) return;
      node = parent;
    }
  }

  // Removes node and its ancestors for as long as they are empty.
  void Prune(Node* node) {
    while (node != &root && node->IsEmpty()) {
      Node* parent = node->parent;
      Detach(node);
      index.Erase(node);
      pool.Delete(node);
      node = parent;
    }
  }

  // Gives node a new name under the same parent; its place stays.
  void SetName(Node* node, std::string_view name) {
    std::string data;
    data.reserve(name.size() + node->data.size() - node->nameLength);
    data.append(name.data(), name.size());
    data.append(node->data, node->nameLength, std::string::npos);
    cache.levels = 0;
    index.Erase(node);
    node->data.swap(data);
    node->listEnd = node->listEnd - node->nameLength + static_cast<std::uint32_t>(name.size());
    node->nameLength = static_cast<std::uint32_t>(name.size());
    node->hash = HashName(node->parent, name);
    index.Insert(node);  // the table already held it: no growth
  }

  // Moves the section from to the name to (both not empty).
  unsigned long Rename(std::string_view from, std::string_view to) {
    Node* node = Find(from);
    if (node == nullptr) return kProfileNotFound;
    std::string_view name = SplitLast(to).second;
    if (EqualFolded(from, to)) {
      // The same section: only the stored case of its own level changes.
      if (node->Name() != name) SetName(node, name);
      return kProfileOk;
    }
    if (StartsWithFolded(to, from) && to[from.size()] == kSeparator) return kProfileBadArgument;
    if (Find(to) != nullptr) return kProfileExists;
    if (node->data.size() - node->nameLength + name.size() > kMaxNodeBytes) return kProfileFull;

    std::string_view parentPath = SplitLast(to).first;
    bool topLevel = to.find(kSeparator) == std::string_view::npos;
    Node* parent = topLevel ? &root : Ensure(parentPath);
    if (parent == node->parent) {
      SetName(node, name);  // same parent: the section keeps its place
      return kProfileOk;
    }
    std::string data;
    try {
      parent->children.reserve(parent->children.size() + 1);
      data.reserve(name.size() + node->data.size() - node->nameLength);
    } catch (...) {
      Prune(parent);
      throw;
    }
    data.append(name.data(), name.size());
    data.append(node->data, node->nameLength, std::string::npos);
    // From here on nothing allocates.
    Node* oldParent = node->parent;
    Detach(node);
    index.Erase(node);
    node->data.swap(data);
    node->listEnd = node->listEnd - node->nameLength + static_cast<std::uint32_t>(name.size());
    node->nameLength = static_cast<std::uint32_t>(name.size());
    node->parent = parent;
    node->seq = nextSeq++;
    node->hash = HashName(parent, name);
    index.Insert(node);
    parent->children.push_back(Slot{node->seq, node});
    Prune(oldParent);
    return kProfileOk;
  }

  // ---- keys -----------------------------------------------------------------

  unsigned long PutKey(std::string_view section, std::string_view key, std::string_view value) {
    Node* node = Ensure(section);
    try {
      std::size_t at = node->FindKey(key);
      if (at != std::string::npos) {
        std::size_t old = ReadU32(&node->data[at + 4]);
        if (node->data.size() - old + value.size() > kMaxNodeBytes) return kProfileFull;
        node->data.replace(at + 8 + ReadU32(&node->data[at]), old, value.data(), value.size());
        WriteU32(&node->data[at + 4], static_cast<std::uint32_t>(value.size()));
        return kProfileOk;
      }
      if (node->data.size() + 8 + key.size() + value.size() > kMaxNodeBytes) {
        Prune(node);
        return kProfileFull;
      }
      // The record is written in place at the end of the buffer.
      std::size_t const end = node->data.size();
      node->data.resize(end + 8 + key.size() + value.size());
      char* record = &node->data[end];
      WriteU32(record, static_cast<std::uint32_t>(key.size()));
      WriteU32(record + 4, static_cast<std::uint32_t>(value.size()));
      std::memcpy(record + 8, key.data(), key.size());
      std::memcpy(record + 8 + key.size(), value.data(), value.size());
      return kProfileOk;
    } catch (...) {
      Prune(node);
      throw;
    }
  }

  // The stored text of a key, or null.
  bool GetKey(std::string_view section, std::string_view key, std::string_view* value) {
    Node* node = Find(section);
    if (node == nullptr) return false;
    std::size_t at = node->FindKey(key);
    if (at == std::string::npos) return false;
    *value = node->KeyValue(at);
    return true;
  }

  // ---- lists ----------------------------------------------------------------

  unsigned long PutList(std::string_view section, std::string_view value, bool first) {
    Node* node = Ensure(section);
    try {
      std::size_t listBytes = node->listEnd - node->nameLength;
      std::size_t size = node->data.size() - (first ? listBytes : 0) + 4 + value.size();
      if (size > kMaxNodeBytes) {
        Prune(node);
        return kProfileFull;
      }
      // Room for the record is made where it goes, then the record written.
      std::size_t const recordSize = 4 + value.size();
      std::size_t const at = first ? node->nameLength : node->listEnd;
      if (first) {
        node->data.replace(at, listBytes, recordSize, '\0');
        node->listEnd = node->nameLength;
        ++node->listGeneration;
      } else {
        node->data.insert(at, recordSize, '\0');
      }
      WriteU32(&node->data[at], static_cast<std::uint32_t>(value.size()));
      std::memcpy(&node->data[at + 4], value.data(), value.size());
      node->listEnd += static_cast<std::uint32_t>(recordSize);
      return kProfileOk;
    } catch (...) {
      Prune(node);
      throw;
    }
  }


  // The first live child of parent after the one with seq lastSeq (found at
  // slot hint if it has not moved); sets *at to its slot. Null at the end.
  static Node* NextChild(Node const* parent, std::uint64_t lastSeq, std::size_t hint,
                         std::size_t* at) {
    std::vector<Slot> const& slots = parent->children;
    std::size_t i;
    if (hint < slots.size() && slots[hint].seq == lastSeq) {
      i = hint + 1;
    } else {
      i = std::upper_bound(slots.begin(), slots.end(), lastSeq,
                           [](std::uint64_t seq, Slot const& s) { return seq < s.seq; }) -
          slots.begin();
    }
    while (i < slots.size() && slots[i].node == nullptr) ++i;
    if (i == slots.size()) return nullptr;
    *at = i;
    ReadAhead(slots, i);
    return slots[i].node;
  }

  // A listing reads the node of each child and, as a rule, its keys next:
  // asks for the keys of the child two slots after i (whose node an earlier
  // step asked for) and for the node four slots after it, so that a long
  // listing does not wait for memory at every child.
  static void ReadAhead(std::vector<Slot> const& slots, std::size_t i) {
    if (i + 2 < slots.size() && slots[i + 2].node != nullptr) {
      char const* bytes = slots[i + 2].node->data.data();
      Prefetch(bytes);
      Prefetch(bytes + 64);
      Prefetch(bytes + 128);
    }
    if (i + 4 < slots.size() && slots[i + 4].node != nullptr) {
      Node const* node = slots[i + 4].node;
      Prefetch(node);
      Prefetch(reinterpret_cast<char const*>(node) + sizeof(Node) - 1);
    }
  }

  static Node* FirstChild(Node const* parent, std::size_t* at) {
    std::vector<Slot> const& slots = parent->children;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].node != nullptr) {
        *at = i;
        return slots[i].node;
      }
    }
    return nullptr;
  }
};


}  // namespace

struct QMemoryProfile::Impl : kjobs::detail::StoreCore {
  Tree tree KJOBS_GUARDED_BY(mu_);

  unsigned long DoFlush() override KJOBS_REQUIRES(mu_) { return kProfileOk; }

  unsigned long DoSectionExists(std::string const& section, bool* exists) override
      KJOBS_REQUIRES(mu_) {
    *exists = tree.Find(section) != nullptr;
    return kProfileOk;
  }

  unsigned long DoGetText(std::string const& section, std::string const& key,
                          std::string_view* text) override KJOBS_REQUIRES(mu_) {
    return tree.GetKey(section, key, text) ? kProfileOk : kProfileNotFound;
  }

  unsigned long DoPutText(std::string const& section, std::string const& key,
                          std::string const& value, unsigned long) override KJOBS_REQUIRES(mu_) {
    return tree.PutKey(section, key, value);
  }

  unsigned long DoPutListValue(std::string const& section, std::string const& value, bool first,
                               unsigned long) override KJOBS_REQUIRES(mu_) {
    return tree.PutList(section, value, first);
  }

  std::unique_ptr<Listing> NewListing() override KJOBS_REQUIRES(mu_) {
    return std::make_unique<Cursor>();
  }

  unsigned long DoFirstSection(std::string const& prefix, Listing* listing,
                               std::string_view* first) override KJOBS_REQUIRES(mu_) {
    Node* parent = tree.FindParent(prefix);
    std::size_t at = 0;
    Node* child = parent != nullptr ? Tree::FirstChild(parent, &at) : nullptr;
    if (child == nullptr) return kProfileEndOfList;
    auto* state = static_cast<Cursor*>(listing);
    state->Restart(prefix);
    state->nodeSeq = parent->seq;
    state->lastSeq = child->seq;
    state->hint = at;
    tree.CacheChild(prefix, child);
    *first = child->Name();
    return kProfileOk;
  }

  unsigned long DoNextSection(Listing* listing, std::string_view* next) override
      KJOBS_REQUIRES(mu_) {
    auto* state = static_cast<Cursor*>(listing);
    Node* parent = tree.FindParent(state->path);
    std::size_t at = 0;
    Node* child = parent != nullptr && parent->seq == state->nodeSeq
                      ? Tree::NextChild(parent, state->lastSeq, state->hint, &at)
                      : nullptr;
    if (child == nullptr) return kProfileEndOfList;
    tree.CacheChild(state->path, child);
    state->lastSeq = child->seq;
    state->hint = at;
    *next = child->Name();
    return kProfileOk;
  }

  unsigned long DoFirstListValue(std::string const& section, Listing* listing,
                                 std::string_view* first) override KJOBS_REQUIRES(mu_) {
    Node* node = tree.Find(section);
    if (node == nullptr || !node->HasList()) return kProfileEndOfList;
    std::uint32_t length = ReadU32(&node->data[node->nameLength]);
    auto* state = static_cast<Cursor*>(listing);
    state->Restart(section);
    state->nodeSeq = node->seq;
    state->generation = node->listGeneration;
    state->offset = 4 + length;
    state->index = 1;
    *first = std::string_view(&node->data[node->nameLength + 4], length);
    return kProfileOk;
  }

  unsigned long DoNextListValue(Listing* listing, std::string_view* next) override
      KJOBS_REQUIRES(mu_) {
    auto* state = static_cast<Cursor*>(listing);
    Node* node = tree.Find(state->path);
    if (node == nullptr || node->seq != state->nodeSeq) return kProfileEndOfList;
    char const* list = node->data.data() + node->nameLength;
    std::size_t listBytes = node->listEnd - node->nameLength;
    if (state->generation != node->listGeneration) {
      // The list was started anew: go on after as many values as were given.
      std::size_t at = 0;
      for (std::uint32_t i = 0; i < state->index && at < listBytes; ++i)
        at += 4 + ReadU32(list + at);
      state->offset = static_cast<std::uint32_t>(std::min(at, listBytes));
      state->generation = node->listGeneration;
    }
    if (state->offset >= listBytes) return kProfileEndOfList;
    std::uint32_t length = ReadU32(list + state->offset);
    *next = std::string_view(list + state->offset + 4, length);
    state->offset += 4 + length;
    ++state->index;
    return kProfileOk;
  }

  unsigned long DoDeleteSection(std::string const& section, unsigned long) override
      KJOBS_REQUIRES(mu_) {
    Node* node = tree.Find(section);
    if (node == nullptr) return kProfileNotFound;
    Node* parent = node->parent;
    tree.Detach(node);
    tree.DestroyTree(node);
    tree.Prune(parent);
    return kProfileOk;
  }

  unsigned long DoRenameSection(std::string const& from, std::string const& to,
                                unsigned long) override KJOBS_REQUIRES(mu_) {
    return tree.Rename(from, to);
  }

  unsigned long DoDeleteKey(std::string const& section, std::string const& key,
                            unsigned long) override KJOBS_REQUIRES(mu_) {
    Node* node = tree.Find(section);
    if (node == nullptr) return kProfileNotFound;
    std::size_t at = node->FindKey(key);
    if (at == std::string::npos) return kProfileNotFound;
    node->data.erase(at, node->KeyRecordSize(at));
    tree.Prune(node);
    return kProfileOk;
  }

  // The core's table decides between the contexts; there is nobody else.
  unsigned long AcquireLock(std::string const&, unsigned long) override KJOBS_REQUIRES(mu_) {
    return kProfileOk;
  }
  void ReleaseLock(std::string const&, unsigned long) override KJOBS_REQUIRES(mu_) {}
  unsigned long HandOverLock(std::string const&, unsigned long, unsigned long) override
      KJOBS_REQUIRES(mu_) {
    return kProfileOk;
  }
  bool WritesPending() override KJOBS_REQUIRES(mu_) { return false; }

  std::size_t StoredSections() const KJOBS_EXCLUDES(mu_) {
    kjobs::detail::MutexLock hold(mu_);
    return tree.index.size();
  }
};

QMemoryProfile::QMemoryProfile() : ForwardingProfile(nullptr), impl_(std::make_unique<Impl>()) {
  SetTarget(impl_.get());
}

QMemoryProfile::~QMemoryProfile() = default;

std::size_t kjobs::detail::MemoryProfileProbe::StoredSections(QMemoryProfile const& store) {
  return store.impl_->StoredSections();
}

std::size_t kjobs::detail::MemoryProfileProbe::OpenCursors(QMemoryProfile const& store) {
  return store.impl_->OpenCursors();
}
