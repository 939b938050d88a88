// SideBySide: a model store and a real one driven by the same seeded random
// operations on few names (so that they meet the same sections, keys and
// letter cases), each operation's status and output compared, then the whole
// tree. The reference model tests of every store use it.
#ifndef KJOBS_TESTS_STORES_SIDE_BY_SIDE_H_
#define KJOBS_TESTS_STORES_SIDE_BY_SIDE_H_

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "outside/profile_store.h"

namespace side_by_side {

// The order matters: a run limited to the first two levels uses "S" and "s" only. The accented
// pair differs just in the case of its ASCII letter, and the empty string yields empty levels such
// as "S" followed by a bare tab.
inline char const* const kLevels[] = {"S", "s", "Sched", "1", "2", "x\xC3\xA9", "X\xC3\xA9", ""};
inline char const* const kKeys[] = {"k", "K", "Active", "", "a b"};
// Values at the edges of number parsing: "ff" is a number in radix 16 but not in 10, 65536 is one
// more than a 16-bit unsigned short holds, and the last two are the largest signed 64-bit value
// and the one after it.
inline char const* const kValues[] = {"", "0", "-1", "ff", "FF", "65536", "-0", "+7", "x",
                               "9223372036854775807", "9223372036854775808"};

// Both stores side by side, with their own contexts and cursors by slot.
class SideBySide {
 public:
  // With levels, section names are made of the first that many of
  // kLevels only, so that locks, writes and deletes meet more often.
  SideBySide(QProfile* model, QProfile* store, unsigned seed,
             std::size_t levels = sizeof kLevels / sizeof kLevels[0])
      : profiles_{model, store}, random_(seed), levels_(levels) {}

  // The three contexts fill slots 0 to 2 before any step looks one up. An ASSERT leaves only the
  // function it stands in, so the loop itself asks for failures; after one mismatch the two stores
  // may have drifted apart and further differences would say little.
  void Run(int operations) {
    for (int i = 0; i < 3; ++i) Same("GetContext", [&](int s) { return NewContext(s); });
    for (int i = 0; i < operations && !::testing::Test::HasFailure(); ++i) Step();
    if (!::testing::Test::HasFailure()) SameTree("", 0);
  }

 private:
  // The defaults are marker values, so an operation that yields just a status can be written as
  // Outcome{status} and its other fields compare equal.
  struct Outcome {
    unsigned long status = 0;
    std::string text = "<untouched>";
    long number = 0x5A5A;
    bool operator==(Outcome const& o) const {
      return status == o.status && text == o.text && number == o.number;
    }
  };

  template <std::size_t N>
  std::string Pick(char const* const (&table)[N]) {
    return table[random_() % N];
  }
  // Gives one to three levels joined by tabs; the loop draws its count once, 0 to 2 further
  // levels.
  QString Section() {
    std::string section = kLevels[random_() % levels_];
    for (unsigned n = random_() % 3; n > 0; --n) section += std::string("\t") + kLevels[random_() % levels_];
    return QString(section);
  }
  // Contexts are looked up by slot since each store hands out its own numbers. Run fills three
  // slots, so slot 3 falls through to the made-up number.
  unsigned long Context(int s, unsigned slot) {
    return slot < contexts_[s].size() ? contexts_[s][slot] : 0xFFFF0ul;  // else one never given
  }

  // The context number is kept out of the outcome, so the stores may number differently. It is
  // pushed even when the call fails, which keeps the slots of both stores aligned.
  Outcome NewContext(int s) {
    Outcome o;
    unsigned long context = 0;
    o.status = profiles_[s]->GetContext(&context);
    contexts_[s].push_back(context);
    return o;
  }

  template <class Op>
  void Same(std::string const& what, Op op) {
    Outcome const model = op(0);
    Outcome const store = op(1);
    // Logged before the check, so that the failure message ends with the operation that differed.
    log_ += what + " -> " + std::to_string(model.status) + "\n";
    ASSERT_TRUE(model == store) << what << ": model " << model.status << " '" << model.text
                                << "' " << model.number << ", store " << store.status << " '"
                                << store.text << "' " << store.number << "\nafter:\n"
                                << log_;
  }

  // Every random draw is made outside the lambdas. Same calls its lambda once per store, so a draw
  // inside one would give the two stores different arguments and shift the rest of the sequence.
  void Step() {
    QString const section = Section();
    QString const key = Pick(kKeys);
    QString const value = Pick(kValues);
    unsigned const ctx = random_() % 4;  // slot 3: a context no store gave out
    unsigned const slot = random_() % 4;
    // Radix 8 comes up in one of eight draws; 10 and 16 share the rest evenly.
    unsigned int const radix = random_() % 8 == 0 ? 8 : (random_() % 2 ? 10 : 16);
    std::string const at = " " + std::string(section.Str()) + " ctx " + std::to_string(ctx);
    switch (random_() % 14) {
      case 0:
        return Same("PutString" + at, [&](int s) {
          return Outcome{profiles_[s]->PutString(section, key, value, Context(s, ctx))};
        });
      case 1: {
        long const n = static_cast<long>(random_() % 1000) - 500;
        return Same("PutLong" + at, [&](int s) {
          return Outcome{profiles_[s]->PutLong(section, key, n, radix, Context(s, ctx))};
        });
      }
      case 2:
        return Same("GetString" + at, [&](int s) {
          Outcome o;
          // Preset so that a store that changes the output on a failed read differs from one that
          // leaves it alone.
          QString text("<untouched>");
          o.status = profiles_[s]->GetString(section, key, &text, Context(s, ctx));
          o.text = text.Str();
          return o;
        });
      case 3:
        return Same("GetLong/UShort/Bool" + at, [&](int s) {
          Outcome o;
          long n = 0x5A5A;
          unsigned short u = 7;
          int b = 9;
          unsigned long const c = Context(s, ctx);
          // Packs three statuses into one number, distinct while each is below 100: 2, 0 and 3
          // would give 20003.
          o.status = profiles_[s]->GetLong(section, key, &n, radix, c) * 10000 +
                     profiles_[s]->GetUShort(section, key, &u, radix, c) * 100 +
                     profiles_[s]->GetBool(section, key, &b, c);
          // Unsigned: any stored long may come back, and the mix must not overflow.
          o.number = static_cast<long>(static_cast<unsigned long>(n) * 1000003u + u * 11u +
                                       static_cast<unsigned long>(b));
          return o;
        });
      case 4:
        return Same("SectionExists" + at, [&](int s) {
          Outcome o;
          // Neither 0 nor 1, so an output left unwritten shows in the comparison.
          int exists = 5;
          o.status = profiles_[s]->SectionExists(section, &exists, Context(s, ctx));
          o.number = exists;
          return o;
        });
      case 5:
      case 6:
        return Same("PutListValue" + at, [&](int s) {
          unsigned long const c = Context(s, ctx);
          // The slot serves as a coin here: odd puts a first value, even a next one.
          return Outcome{slot % 2 ? profiles_[s]->PutFirstListValue(section, value, c)
                                  : profiles_[s]->PutNextListValue(section, value, c)};
        });
      case 7:
        return Same("DeleteSection" + at, [&](int s) {
          return Outcome{profiles_[s]->DeleteSection(section, Context(s, ctx))};
        });
      case 8: {
        QString const to = Section();
        return Same("RenameSection" + at + " to " + to.Str(), [&](int s) {
          return Outcome{profiles_[s]->RenameSection(section, to, Context(s, ctx))};
        });
      }
      case 9:
        return Same("DeleteKey" + at, [&](int s) {
          return Outcome{profiles_[s]->DeleteKey(section, key, Context(s, ctx))};
        });
      case 10:
        return Same("Lock/Unlock" + at, [&](int s) {
          // The stamp is not part of the outcome, so the stores may differ in it.
          QProfileTime stamp;
          unsigned long const c = Context(s, ctx);
          return Outcome{slot % 2 ? profiles_[s]->LockSection(section, c)
                                  : profiles_[s]->UnlockSection(section, &stamp, c)};
        });
      case 11:
        return Same("Flush", [&](int s) { return Outcome{profiles_[s]->Flush()}; });
      case 12:
      case 13: {
        bool const list = random_() % 2 == 0;
        bool const first = random_() % 3 == 0;
        // An empty prefix, one time in four, lists from the top; it matters to section listings
        // only.
        QString const prefix = random_() % 4 == 0 ? QString() : section;
        return Same(std::string(list ? "list values" : "sections") + (first ? " first" : " next") +
                        at + " slot " + std::to_string(slot),
                    [&](int s) {
                      Outcome o;
                      QString text("<untouched>");
                      // A reference, so the cursor outlives the step. List and section listings
                      // share the slots, so a "next" may meet a cursor that is still zero, was
                      // started by the other kind of listing or under another context, or whose
                      // section has since been deleted. Cursor values themselves are not compared.
                      unsigned long& cursor = cursors_[s][slot];
                      unsigned long const c = Context(s, ctx);
                      QProfile& p = *profiles_[s];
                      if (first) {
                        o.status = list ? p.GetFirstListValue(section, &text, &cursor, c)
                                        : p.GetFirstSection(prefix, &text, &cursor, c);
                      } else {
                        o.status = list ? p.GetNextListValue(&text, &cursor, c)
                                        : p.GetNextSection(&text, &cursor, c);
                      }
                      o.text = text.Str();
                      return o;
                    });
      }
    }
  }

  // Joins a whole listing into one string, each entry followed by '|' and then the status that
  // ended it: children S and 1 give "S|1|" plus that status. Comparing two such strings thus
  // checks entries, order and final status at once.
  std::string Whole(int s, std::string const& section, bool list) {
    std::string all;
    QString text;
    unsigned long cursor = 0;
    QProfile& p = *profiles_[s];
    unsigned long c = contexts_[s][0];
    unsigned long status = list ? p.GetFirstListValue(QString(section), &text, &cursor, c)
                                : p.GetFirstSection(QString(section), &text, &cursor, c);
    while (status == kProfileOk) {
      all += text.Str() + "|";
      status = list ? p.GetNextListValue(&text, &cursor, c) : p.GetNextSection(&text, &cursor, c);
    }
    return all + std::to_string(status);
  }

  // Compares child names first, then each child's list values, then goes down. The depth limit
  // lets names be compared to the fifth level and list values to the fourth; renaming a section
  // that has children can make paths longer than the three levels Section builds.
  void SameTree(std::string const& prefix, int depth) {
    std::string const children = Whole(0, prefix, false);
    ASSERT_EQ(children, Whole(1, prefix, false)) << "below '" << prefix << "'\n" << log_;
    if (depth > 3) return;
    std::string level;
    for (char c : children) {
      // Levels end at '|', so the status digits after the last one gather in level but are never
      // taken for a section. This relies on no name in kLevels containing '|'.
      if (c != '|') {
        level += c;
        continue;
      }
      std::string const section = prefix.empty() ? level : prefix + "\t" + level;
      ASSERT_EQ(Whole(0, section, true), Whole(1, section, true)) << section << "\n" << log_;
      SameTree(section, depth + 1);
      level.clear();
    }
  }

  // Index 0 is the model and 1 the store under test, as in the arrays below. Neither is owned, so
  // both must outlive this object.
  QProfile* profiles_[2];
  std::vector<unsigned long> contexts_[2];
  unsigned long cursors_[2][4] = {};
  // The standard fixes this engine's sequence, and draws are reduced with % instead of a library
  // distribution, so a seed replays the same numbers with any standard library.
  std::mt19937 random_;
  std::size_t levels_;
  std::string log_;
};

}  // namespace side_by_side

#endif  // KJOBS_TESTS_STORES_SIDE_BY_SIDE_H_
