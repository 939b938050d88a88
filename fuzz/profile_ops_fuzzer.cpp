// The profile stores side by side: the input is replayed as a sequence of
// store operations (put, get, list, delete, rename, lock, flush, new
// contexts) on the plain reference model (tests/support/reference_profile.*),
// a fresh memory store and a fresh SQLite store, and every operation must
// give the same status and the same output in each store as in the model. At
// the end all must hold the same tree of sections and value lists.
//
// Names and values are drawn from small tables, so that operations meet the
// same sections and keys (in other letter cases too), or taken raw from the
// input. Contexts and cursors are kept per store in numbered slots; a slot
// past the last names a context or a cursor that no store gave out.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/scratch_folder.h"
#include "outside/base_services.h"
#include "outside/profile_store.h"
#include "stores/memory_profile.h"
#include "stores/sqlite_profile.h"
#include "tests/support/reference_profile.h"

namespace {

using fuzz::Check;
using fuzz::Shown;

// Run stops after this many steps, so bytes beyond the 160th operation have no effect on a long
// input.
constexpr std::size_t kMaxOperations = 160;
// NewContext keeps no more than four contexts per store. ContextSlot draws 0 to 4, so slot 4 is
// past the end in each store.
constexpr std::size_t kMaxContexts = 4;
constexpr std::size_t kCursorSlots = 4;
constexpr unsigned long kForeignContext = 0xFFFFFFF0ul;
// Handed to a next call when slot 4 is drawn. It has the same value for the three stores, so they
// must refuse or accept it alike.
constexpr unsigned long kForeignCursor = ~0ul - 3;
// CompareTree stops descending here. Section joins at most four levels, but a raw level may carry
// TABs of its own and go deeper. Depth 0 lists first-level names, so names are compared down to
// the seventh level and value lists down to the sixth.
constexpr int kTreeDepth = 6;

// Pairs that differ only in letter case test how names are matched, the last two with a letter
// outside ASCII. The empty name and the one with a space are valid draws too.
char const* const kLevels[] = {"Session", "SESSION", "session",  "Schedule", "When",
                               "A",       "a",       "B",        "1",        "10",
                               "",        "x y",     "\xC3\xA9", "\xC3\x89"};
char const* const kKeys[] = {"k", "K", "Device", "device", "", "a b", "Report Flags"};
// Mostly edges for the typed reads: 65535 and 65536 around the unsigned short limit, the signed
// 64-bit limits and one past them, hex digits in both cases, and signs or spaces that a number
// parser may or may not take.
char const* const kValues[] = {"",
                               "0",
                               "1",
                               "-1",
                               "10",
                               "ff",
                               "FF",
                               "0x10",
                               "-0",
                               "65535",
                               "65536",
                               "-",
                               "abc",
                               " 5",
                               "5 ",
                               "+7",
                               "9223372036854775807",
                               "-9223372036854775808",
                               "9223372036854775808",
                               "7fffffffffffffff",
                               "ffffffffffffffff"};

// The array's length is deduced, so a table can grow without another edit here. Growing one does
// change which entry a given byte picks, and with it what saved inputs do.
template <std::size_t N>
std::string Pick(char const* const (&table)[N], std::uint8_t b) {
  // With the seven keys, byte 9 gives index 2, "Device".
  return table[b % N];
}

std::string& Scratch() {
  static std::string folder;
  return folder;
}

std::string ProfilePath() {
  return Scratch() + "/profile.db";
}

// An empty profile made once; each input starts from a copy of it, which
// opens in about half the time that creating the tables takes.
std::string TemplatePath() {
  return Scratch() + "/template.db";
}

// Holds the template file in memory, so that an input costs one file write and no read of the
// template.
std::string& TemplateBytes() {
  static std::string bytes;
  return bytes;
}

// True only when the whole text went out in one write call; a short write counts as failure and is
// not continued.
bool WriteFile(std::string const& path, std::string const& bytes) {
  int const fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool const ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  // close stands on the left of the && so that the descriptor is released even when the write
  // failed.
  return close(fd) == 0 && ok;
}

// Appends to bytes without clearing it first, so the caller passes an empty string. After a failed
// read, what was read so far stays in it.
bool ReadFile(std::string const& path, std::string* bytes) {
  int const fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    bytes->append(buffer, static_cast<std::size_t>(n));
  close(fd);
  // The loop ends on 0 at the end of the file or on -1 for an error; only the first is success.
  return n == 0;
}

void RemoveProfile() {
  // The empty suffix is the database itself. The side files must go with it, since SQLite could
  // apply a leftover -wal or -journal file to the fresh copy. Missing files are normal, so the
  // result of unlink is ignored.
  for (char const* suffix : {"", "-wal", "-shm", "-journal", "-lock"}) {
    unlink((ProfilePath() + suffix).c_str());
  }
}

void RemoveScratch() {
  fuzz::RemoveFolder(Scratch());
}

// Used for the template and for each copy of it, so both are opened with the same settings.
QSqliteOptions Options() {
  QSqliteOptions options;
  options.durable = 0;
  return options;
}

// One store with its contexts and cursors.
struct Store {
  char const* name;
  // Not owned. The profile has to outlive the Replay that uses it.
  QProfile* profile;
  // Indexed by context slot. Stores may number their contexts differently, so an operation names a
  // slot and each store looks up its own value.
  std::vector<unsigned long> contexts;
  // Filled by a successful first call and 0 until then. Section listings and value listings share
  // these slots.
  unsigned long cursors[kCursorSlots] = {0, 0, 0, 0};
};

// What one operation gave: its status and every output, each set to a
// marker beforehand so that an untouched output shows.
struct Outcome {
  unsigned long status = 0;
  std::string text = "<untouched>";
  long number = 0x5A5A5A5A;
  int flag = -77;
  // Only the fact of a change is compared, not the cursor's value, which each store is free to
  // choose.
  bool cursorChanged = false;

  // An operation leaves the fields it does not use at their markers, so one comparison of the five
  // fields serves each kind of operation.
  bool operator==(Outcome const& o) const {
    return status == o.status && text == o.text && number == o.number && flag == o.flag &&
           cursorChanged == o.cursorChanged;
  }
};

std::string Describe(Outcome const& o) {
  return "status " + std::to_string(o.status) + " text " + Shown(o.text) + " number " +
         std::to_string(o.number) + " flag " + std::to_string(o.flag) +
         (o.cursorChanged ? " cursor given" : "");
}

// Decodes the bytes into operations and applies each to the three stores in turn. Element 0 of
// stores_ must be the model, because Compare and CompareTree measure the others against it. The
// first difference ends the process through fuzz::Fail.
class Replay {
 public:
  Replay(QProfile* model, QProfile* memory, QProfile* sqlite, fuzz::Bytes bytes)
      : stores_{{"model", model, {}, {}}, {"memory", memory, {}, {}}, {"sqlite", sqlite, {}, {}}},
        bytes_(bytes) {}

  void Run() {
    // Every store starts with one context.
    Compare("GetContext", [](Store& s) { return NewContext(s); });
    // A step takes at least one byte, and one that runs out midway is completed with zeros. The
    // single byte 0 thus becomes a PutString of "" to key "k" in section "Session" with context
    // slot 0.
    for (std::size_t i = 0; i < kMaxOperations && bytes_.Left() > 0; ++i) Step();
    // Reads through contexts[0] of each store, so it relies on the GetContext made at the start.
    CompareTree("", 0);
    // To see what an input does: KJOBS_FUZZ_TRACE=1 fuzz_profile_ops <file>.
    if (std::getenv("KJOBS_FUZZ_TRACE") != nullptr) std::fprintf(stderr, "%s", log_.c_str());
  }

 private:
  static Outcome NewContext(Store& s) {
    Outcome o;
    unsigned long context = 0;
    o.status = s.profile->GetContext(&context);
    // Past the fourth, a context is still requested and its status compared, but it is not kept.
    // Compare demands equal statuses, so the stores' lists stay equally long and a slot means the
    // same in each.
    if (o.status == kProfileOk && s.contexts.size() < kMaxContexts) s.contexts.push_back(context);
    // Records only that a context was given and is not 0; the number itself may differ between
    // stores.
    o.flag = o.status == kProfileOk && context >= 1 ? 1 : 0;
    return o;
  }

  QString Level() {
    std::uint8_t const b = bytes_.Byte();
    if (b < 0xE0) return Pick(kLevels, b);
    // Bytes 0xE0 to 0xEF give long names of one repeated letter: 0xE0 gives 100 times 'a', 0xEF
    // gives 400 times 'b'.
    if (b < 0xF0) return QString(std::string(100 + b % 16 * 20, static_cast<char>('a' + b % 7)));
    return QString(bytes_.Text(12));  // any bytes, TABs and NULs included
  }

  // Builds a TAB-separated path of one to four drawn levels; a first byte of 6 gives three. Levels
  // may be empty, so a path can begin or end with a TAB or hold two in a row.
  QString Section() {
    std::uint8_t const b = bytes_.Byte();
    int const levels = 1 + b % 4;
    QString section = Level();
    for (int i = 1; i < levels; ++i) {
      section += '\t';
      section += Level();
    }
    return section;
  }

  // Sixteen of the 256 byte values lead to a raw key of up to 12 bytes, the others to the table.
  QString Key() {
    std::uint8_t const b = bytes_.Byte();
    return b < 0xF0 ? QString(Pick(kKeys, b)) : QString(bytes_.Text(12));
  }

  QString Value() {
    std::uint8_t const b = bytes_.Byte();
    return b < 0xE0 ? QString(Pick(kValues, b)) : QString(bytes_.Text(40));
  }

  long Number() {
    std::uint8_t const b = bytes_.Byte();
    // Small bytes give -64 to 63, with 0x40 as zero. From 0x80 on, eight more bytes supply the
    // value, so that very large and very negative numbers occur too.
    return b < 0x80 ? static_cast<long>(b) - 0x40 : static_cast<long>(bytes_.U64());
  }

  unsigned int Radix() {
    // 10 and 16 are listed twice and so make up half of the draws; the rest includes 0 and the
    // uncommon radixes.
    static unsigned int const kRadixes[] = {10, 16, 10, 16, 8, 0, 2, 36};
    return kRadixes[bytes_.Byte() % 8];
  }

  // A context slot: one of the store's contexts, or one it never gave out.
  std::size_t ContextSlot() { return bytes_.Byte() % (kMaxContexts + 1); }
  // A slot that is not filled yet counts as foreign as well: with two contexts held, slots 2, 3
  // and 4 give kForeignContext.
  static unsigned long ContextOf(Store const& s, std::size_t slot) {
    return slot < s.contexts.size() ? s.contexts[slot] : kForeignContext;
  }

  std::size_t CursorSlot() { return bytes_.Byte() % (kCursorSlots + 1); }

  // Runs the operation once per store, the model first. The operation must therefore not draw from
  // bytes_, or each store would get different arguments; Step draws them beforehand and the
  // lambdas only capture them.
  template <typename Operation>
  void Compare(std::string const& what, Operation operation) {
    Outcome const model = operation(stores_[0]);
    // Logged before the other stores run, so that a failure report ends with the operation that
    // failed.
    log_ += "  " + what + " -> " + Describe(model) + "\n";
    for (std::size_t i = 1; i < kStores; ++i) {
      Outcome const store = operation(stores_[i]);
      if (!(model == store)) {
        fuzz::Fail("every store gives the model's result",
                   what + ": model " + Describe(model) + ", " + stores_[i].name + " " +
                       Describe(store) + "\n  after:\n" + log_);
      }
    }
  }

  // A listing step: a first call into a cursor slot, or a next call from one
  // (the slot past the last holds a cursor that no store gave out).
  template <typename Call>
  void Listing(bool first, std::string const& what, std::size_t slot, std::size_t contextSlot,
               Call call) {
    // A first call starts from a fixed marker, a next call from the slot's cursor. The call works
    // on a local copy, which shows whether the store changed it.
    Compare(what, [&](Store& s) {
      Outcome o;
      QString out = o.text.c_str();
      unsigned long const before =
          first ? 0xC0FFEEul : (slot < kCursorSlots ? s.cursors[slot] : kForeignCursor);
      unsigned long cursor = before;
      o.status = call(s, ContextOf(s, contextSlot), &out, &cursor);
      o.text = out.Str();
      o.cursorChanged = cursor != before;
      // Only a successful first call fills the slot; a failed one leaves the earlier cursor there.
      // A first call with slot 4 runs but its cursor is dropped, and a change made by a next call
      // is not stored.
      if (first && o.status == kProfileOk && slot < kCursorSlots) s.cursors[slot] = cursor;
      return o;
    });
  }

  // Bytes are read in a fixed order: operation, context slot, then the operation's own arguments.
  // Changing that order, or the number of cases, gives saved inputs another meaning.
  void Step() {
    std::uint8_t const op = bytes_.Byte();
    // Drawn before the switch, so Flush and GetContext use up this byte too although they take no
    // context.
    std::size_t const c = ContextSlot();
    std::string const at = " ctx" + std::to_string(c);
    // Byte 31, for example, gives 9, PutFirstListValue; 21 is the one remainder that reaches the
    // default case.
    switch (op % 22) {
      case 0: {
        // Declarators are initialised from left to right, which fixes the order of the draws. As
        // arguments of one function call they could be evaluated in any order.
        QString const s = Section(), k = Key(), v = Value();
        Compare("PutString " + Shown(s.Str()) + " " + Shown(k.Str()) + " " + Shown(v.Str()) + at,
                [&](Store& st) {
                  Outcome o;
                  o.status = st.profile->PutString(s, k, v, ContextOf(st, c));
                  return o;
                });
        break;
      }
      case 1: {
        QString const s = Section(), k = Key();
        Compare("GetString " + Shown(s.Str()) + " " + Shown(k.Str()) + at, [&](Store& st) {
          Outcome o;
          // The output starts as the marker text, so a store that leaves it alone on failure
          // differs from one that clears it.
          QString out = o.text.c_str();
          o.status = st.profile->GetString(s, k, &out, ContextOf(st, c));
          o.text = out.Str();
          return o;
        });
        break;
      }
      case 2: {
        QString const s = Section(), k = Key();
        long const n = Number();
        unsigned int const r = Radix();
        Compare("PutLong " + Shown(s.Str()) + " " + Shown(k.Str()) + " " + std::to_string(n) +
                    " radix " + std::to_string(r) + at,
                [&](Store& st) {
                  Outcome o;
                  o.status = st.profile->PutLong(s, k, n, r, ContextOf(st, c));
                  return o;
                });
        break;
      }
      case 3: {
        QString const s = Section(), k = Key();
        unsigned int const r = Radix();
        Compare(
            "GetLong " + Shown(s.Str()) + " " + Shown(k.Str()) + " radix " + std::to_string(r) + at,
            [&](Store& st) {
              Outcome o;
              o.status = st.profile->GetLong(s, k, &o.number, r, ContextOf(st, c));
              return o;
            });
        break;
      }
      case 4: {
        QString const s = Section(), k = Key();
        unsigned int const r = Radix();
        Compare("GetUShort " + Shown(s.Str()) + " " + Shown(k.Str()) + " radix " +
                    std::to_string(r) + at,
                [&](Store& st) {
                  Outcome o;
                  // The call needs an unsigned short, so a marker of that width stands in for the
                  // one in Outcome. Left untouched, it shows as 43981.
                  unsigned short value = 0xABCD;
                  o.status = st.profile->GetUShort(s, k, &value, r, ContextOf(st, c));
                  o.number = value;
                  return o;
                });
        break;
      }
      case 5: {
        QString const s = Section(), k = Key();
        Compare("GetBool " + Shown(s.Str()) + " " + Shown(k.Str()) + at, [&](Store& st) {
          Outcome o;
          // The marker -77 is neither 0 nor 1, so an untouched flag differs from either answer.
          o.status = st.profile->GetBool(s, k, &o.flag, ContextOf(st, c));
          return o;
        });
        break;
      }
      case 6: {
        QString const s = Section();
        Compare("SectionExists " + Shown(s.Str()) + at, [&](Store& st) {
          Outcome o;
          o.status = st.profile->SectionExists(s, &o.flag, ContextOf(st, c));
          return o;
        });
        break;
      }
      case 7: {
        // A prefix: a section, or the top level.
        QString const p = bytes_.Byte() % 4 == 0 ? QString() : Section();
        std::size_t const slot = CursorSlot();
        Listing(true, "GetFirstSection " + Shown(p.Str()) + " slot" + std::to_string(slot) + at,
                slot, c,
                [&](Store& st, unsigned long context, QString* out, unsigned long* cursor) {
                  return st.profile->GetFirstSection(p, out, cursor, context);
                });
        break;
      }
      case 8: {
        // The slot may hold a cursor from GetFirstListValue; the stores must agree on the result
        // of that mix as well.
        std::size_t const slot = CursorSlot();
        Listing(false, "GetNextSection slot" + std::to_string(slot) + at, slot, c,
                [&](Store& st, unsigned long context, QString* out, unsigned long* cursor) {
                  return st.profile->GetNextSection(out, cursor, context);
                });
        break;
      }
      case 9:
      case 10: {
        bool const first = op % 22 == 9;
        QString const s = Section(), v = Value();
        Compare(std::string(first ? "PutFirstListValue " : "PutNextListValue ") + Shown(s.Str()) +
                    " " + Shown(v.Str()) + at,
                [&](Store& st) {
                  Outcome o;
                  o.status = first ? st.profile->PutFirstListValue(s, v, ContextOf(st, c))
                                   : st.profile->PutNextListValue(s, v, ContextOf(st, c));
                  return o;
                });
        break;
      }
      case 11: {
        QString const s = Section();
        std::size_t const slot = CursorSlot();
        Listing(true, "GetFirstListValue " + Shown(s.Str()) + " slot" + std::to_string(slot) + at,
                slot, c,
                [&](Store& st, unsigned long context, QString* out, unsigned long* cursor) {
                  return st.profile->GetFirstListValue(s, out, cursor, context);
                });
        break;
      }
      case 12: {
        std::size_t const slot = CursorSlot();
        Listing(false, "GetNextListValue slot" + std::to_string(slot) + at, slot, c,
                [&](Store& st, unsigned long context, QString* out, unsigned long* cursor) {
                  return st.profile->GetNextListValue(out, cursor, context);
                });
        break;
      }
      case 13: {
        QString const s = Section();
        Compare("DeleteSection " + Shown(s.Str()) + at, [&](Store& st) {
          Outcome o;
          o.status = st.profile->DeleteSection(s, ContextOf(st, c));
          return o;
        });
        break;
      }
      case 14: {
        // The two paths are drawn independently, so the target can equal the source, differ from
        // it only in letter case, or lie beneath it.
        QString const from = Section(), to = Section();
        Compare("RenameSection " + Shown(from.Str()) + " " + Shown(to.Str()) + at, [&](Store& st) {
          Outcome o;
          o.status = st.profile->RenameSection(from, to, ContextOf(st, c));
          return o;
        });
        break;
      }
      case 15: {
        QString const s = Section(), k = Key();
        Compare("DeleteKey " + Shown(s.Str()) + " " + Shown(k.Str()) + at, [&](Store& st) {
          Outcome o;
          o.status = st.profile->DeleteKey(s, k, ContextOf(st, c));
          return o;
        });
        break;
      }
      case 16: {
        QString const s = Section();
        Compare("LockSection " + Shown(s.Str()) + at, [&](Store& st) {
          Outcome o;
          // Nothing pairs this with an unlock, so a section can stay locked through later steps
          // and an unlock can come without a lock.
          o.status = st.profile->LockSection(s, ContextOf(st, c));
          return o;
        });
        break;
      }
      case 17: {
        QString const s = Section();
        Compare("UnlockSection " + Shown(s.Str()) + at, [&](Store& st) {
          Outcome o;
          // Left out of the outcome, so only the status is compared and the stores may report
          // different times.
          QProfileTime stamp;
          o.status = st.profile->UnlockSection(s, &stamp, ContextOf(st, c));
          return o;
        });
        break;
      }
      case 18:
        Compare("Flush", [](Store& st) {
          Outcome o;
          o.status = st.profile->Flush();
          return o;
        });
        break;
      case 19:
        Compare("GetContext", [](Store& st) { return NewContext(st); });
        break;
      case 20: {
        // A whole listing, as the session finder and the schedule read it.
        QString const p = bytes_.Byte() % 4 == 0 ? QString() : Section();
        Compare("list sections of " + Shown(p.Str()) + at,
                [&](Store& st) { return WholeListing(st, ContextOf(st, c), p, false); });
        break;
      }
      default: {
        QString const s = Section();
        Compare("list values of " + Shown(s.Str()) + at,
                [&](Store& st) { return WholeListing(st, ContextOf(st, c), s, true); });
        break;
      }
    }
  }

  // Every name or value of one listing, joined; the status that ended it.
  static Outcome WholeListing(Store& s, unsigned long context, QString const& section, bool list) {
    Outcome o;
    // Items are appended here, so the marker has to go first; an empty listing gives an empty
    // text.
    o.text.clear();
    QString item;
    // A local cursor, so a whole listing leaves the numbered slots as they were.
    unsigned long cursor = 0;
    unsigned long status = list ? s.profile->GetFirstListValue(section, &item, &cursor, context)
                                : s.profile->GetFirstSection(section, &item, &cursor, context);
    for (int count = 0; status == kProfileOk; ++count) {
      // Turns a listing that never finishes into a reported failure instead of a hang.
      Check(count < 100000, "a listing ends", s.name);
      // Shown quotes and escapes the item, so the commas stay unambiguous: one item a,b gives
      // "a,b", while two items a and b give "a","b".
      o.text += Shown(item.Str()) + ",";
      status = list ? s.profile->GetNextListValue(&item, &cursor, context)
                    : s.profile->GetNextSection(&item, &cursor, context);
    }
    o.status = status;
    return o;
  }

  // Every store holds the model's sections, in the same order, with the same
  // value lists, down from prefix.
  void CompareTree(std::string const& prefix, int depth) {
    std::string names[kStores];
    std::string const where = prefix.empty() ? std::string("the top level") : Shown(prefix);
    for (std::size_t i = 0; i < kStores; ++i) {
      Store& s = stores_[i];
      // Only the text is kept here; unlike in Compare, the status that ended the listing is not
      // compared.
      names[i] = WholeListing(s, s.contexts[0], QString(prefix), false).text;
      Check(names[0] == names[i], "every store holds the model's sections",
            where + ": model " + names[0] + " " + s.name + " " + names[i] + "\n  after:\n" + log_);
    }
    // Placed after the comparison, so the names at the last depth are still checked.
    if (depth >= kTreeDepth) return;
    // Walk the children again, one listing at a time, through the model's
    // names (the same as every store's by now).
    Store& model = stores_[0];
    QString child;
    unsigned long cursor = 0;
    // Collected in full before descending, so this listing has ended before the value listings and
    // the recursion begin others.
    std::vector<std::string> children;
    for (unsigned long status =
             model.profile->GetFirstSection(QString(prefix), &child, &cursor, model.contexts[0]);
         status == kProfileOk;
         status = model.profile->GetNextSection(&child, &cursor, model.contexts[0])) {
      // Listings give a child's name alone, so the full path is rebuilt here, without a leading
      // TAB at the top level.
      children.push_back(prefix.empty() ? child.Str() : prefix + "\t" + child.Str());
    }
    for (std::string const& section : children) {
      std::string values[kStores];
      for (std::size_t i = 0; i < kStores; ++i) {
        Store& s = stores_[i];
        values[i] = WholeListing(s, s.contexts[0], QString(section), true).text;
        Check(values[0] == values[i], "every store holds the model's value lists",
              Shown(section) + ": model " + values[0] + " " + s.name + " " + values[i] +
                  "\n  after:\n" + log_);
      }
      CompareTree(section, depth + 1);
    }
  }

  static constexpr std::size_t kStores = 3;
  Store stores_[kStores];
  fuzz::Bytes bytes_;
  // Gains one line per compared operation and is printed with a failure or a trace.
  std::string log_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A RAM disk when there is one: the SQLite file is made anew for every input.
  struct stat info;
  bool const ramDisk = stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode);
  Scratch() = fuzz::MakeScratchFolder(ramDisk ? "/dev/shm" : fuzz::TemporaryBase(), "profile");
  // Registered after Scratch() has built its static string. Exit handlers and static destructors
  // run in reverse order, so the path still exists when RemoveScratch reads it.
  std::atexit(RemoveScratch);
  std::string error;
  // The returned pointer is a temporary, destroyed at the end of this statement and so before the
  // file is read. A profile still open could have content in its side files, which the copy does
  // not include.
  Check(QSqliteProfile::Open(TemplatePath(), Options(), &error) != nullptr,
        "an empty SQLite profile is made", error);
  Check(ReadFile(TemplatePath(), &TemplateBytes()), "the empty profile is read", TemplatePath());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  // Has to come before the write, so that the copy does not start beside the previous input's side
  // files.
  RemoveProfile();
  Check(WriteFile(ProfilePath(), TemplateBytes()), "a copy of the empty profile", ProfilePath());
  std::string error;
  std::unique_ptr<QSqliteProfile> sqlite = QSqliteProfile::Open(ProfilePath(), Options(), &error);
  Check(sqlite != nullptr, "a new SQLite profile opens", error);
  ReferenceProfile model;
  QMemoryProfile memory;
  // The whole input is operation bytes, with no split at a NUL. The Replay is a temporary that
  // ends with this statement, before the three stores it points to are destroyed. An empty input
  // still compares the first GetContext and the empty trees.
  Replay(&model, &memory, sqlite.get(), fuzz::Bytes(data, size)).Run();
  return 0;
}
