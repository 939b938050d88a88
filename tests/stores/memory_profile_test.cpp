// The memory store: the conformance suite, and what only this store promises
// (its contexts, its cursor bounds, its bookkeeping of sections).
#include "stores/memory_profile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "stores/memory_profile_internal.h"
#include "tests/stores/profile_conformance.h"
#include "tests/support/recording_profile.h"

// Runs the shared suite against this store. The factory ignores its string, since a store in
// memory needs no place to live, and it returns a fresh store on every call, so no test sees
// another's sections.
KJOBS_PROFILE_CONFORMANCE(Memory,
                          StoreFactory{"Memory", [](std::string const&) {
                                         return std::unique_ptr<QProfile>(new QMemoryProfile);
                                       }});

namespace {

// Reads the store's internal bookkeeping through the probe. The tests use it to see that entries
// are really given up, which statuses alone would not show.
std::size_t StoredSections(QMemoryProfile const& store) {
  return kjobs::detail::MemoryProfileProbe::StoredSections(store);
}
std::size_t OpenCursors(QMemoryProfile const& store) {
  return kjobs::detail::MemoryProfileProbe::OpenCursors(store);
}

class MemoryProfile : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on ctx_ being
  // a context of this store.
  void SetUp() override { ASSERT_EQ(kProfileOk, store_.GetContext(&ctx_)); }

  // Uses EXPECT because ASSERT needs a function that returns void. After a failure the result
  // would normally still be 0, which the store refuses as a context.
  unsigned long Context() {
    unsigned long context = 0;
    EXPECT_EQ(kProfileOk, store_.GetContext(&context));
    return context;
  }
  // A failed ASSERT here leaves only this helper; the calling test is marked failed but goes on.
  void Put(QString const& section, QString const& key) {
    ASSERT_EQ(kProfileOk, store_.PutString(section, key, "v", ctx_));
  }
  // Starts a listing of "P" for context and returns its cursor.
  unsigned long StartListing(unsigned long context) {
    // The first section is already delivered by this call, so the cursor stands for what follows
    // it. A test that wants a successful Next needs at least two sections below "P".
    QString name;
    unsigned long cursor = 0;
    EXPECT_EQ(kProfileOk, store_.GetFirstSection("P", &name, &cursor, context));
    return cursor;
  }
  // The cursor is passed by value and the store gets the address of the copy, so the caller's
  // number stays as it was whatever the store writes.
  unsigned long Next(unsigned long cursor, unsigned long context) {
    QString name;
    return store_.GetNextSection(&name, &cursor, context);
  }

  QMemoryProfile store_;
  unsigned long ctx_ = 0;
};

TEST_F(MemoryProfile, ContextsCountUpFromOne) {
  // SetUp has already taken the first context, so the next two are 2 and 3.
  EXPECT_EQ(1ul, ctx_);
  EXPECT_EQ(2ul, Context());
  EXPECT_EQ(3ul, Context());
}

TEST_F(MemoryProfile, ContextsNotGivenOutAreRefused) {
  // Covers zero, the number that would be given out next, and the largest possible one. The second
  // matters because contexts count upwards: a number must be refused until it has really been
  // handed out.
  for (unsigned long stranger : {0ul, ctx_ + 1, ~0ul}) {
    SCOPED_TRACE(stranger);
    QString text("keep");
    int exists = 7;
    EXPECT_EQ(kProfileBadArgument, store_.PutString("S", "k", "v", stranger));
    EXPECT_EQ(kProfileBadArgument, store_.GetString("S", "k", &text, stranger));
    EXPECT_EQ(kProfileBadArgument, store_.SectionExists("S", &exists, stranger));
    EXPECT_EQ(kProfileBadArgument, store_.LockSection("S", stranger));
    EXPECT_EQ("keep", text.Str());
    EXPECT_EQ(7, exists);
  }
  // A refused write must not leave an empty section behind.
  EXPECT_EQ(0u, StoredSections(store_));
}

TEST_F(MemoryProfile, ACursorBelongsToItsContextAndItsKind) {
  // Two sections and two list values, so that each cursor still has one item to deliver after its
  // first. The successful reads at the end depend on that.
  Put("P\ta", "k");
  Put("P\tb", "k");
  ASSERT_EQ(kProfileOk, store_.PutFirstListValue("P", "x", ctx_));
  ASSERT_EQ(kProfileOk, store_.PutNextListValue("P", "y", ctx_));
  unsigned long const other = Context();
  unsigned long const listing = StartListing(ctx_);
  QString value;
  unsigned long list = 0;
  ASSERT_EQ(kProfileOk, store_.GetFirstListValue("P", &value, &list, ctx_));

  EXPECT_EQ(kProfileBadCursor, Next(listing, other));
  EXPECT_EQ(kProfileBadCursor, Next(list, ctx_));
  EXPECT_EQ(kProfileBadCursor, store_.GetNextListValue(&value, &list, other));
  // A copy, because the call takes a pointer to the cursor and listing is still needed below.
  unsigned long wrongKind = listing;
  EXPECT_EQ(kProfileBadCursor, store_.GetNextListValue(&value, &wrongKind, ctx_));
  EXPECT_EQ(kProfileBadCursor, Next(listing + list + 1000, ctx_));  // never given out
  // Refusals do not spend the cursors.
  EXPECT_EQ(kProfileOk, Next(listing, ctx_));
  EXPECT_EQ(kProfileOk, store_.GetNextListValue(&value, &list, ctx_));
  EXPECT_EQ("y", value.Str());
}

TEST_F(MemoryProfile, TheOldestCursorOfAContextExpires) {
  Put("P\ta", "k");
  Put("P\tb", "k");
  unsigned long const other = Context();
  unsigned long const kept = StartListing(other);
  std::vector<unsigned long> cursors;
  // The condition is <=, so one listing more than the limit is started. Exactly one cursor has to
  // give way, and it must be the first.
  for (std::size_t i = 0; i <= QMemoryProfile::kCursorsPerContext; ++i) {
    cursors.push_back(StartListing(ctx_));
  }
  EXPECT_EQ(kProfileBadCursor, Next(cursors.front(), ctx_));
  for (std::size_t i = 1; i < cursors.size(); ++i) EXPECT_EQ(kProfileOk, Next(cursors[i], ctx_));
  // This cursor is older than all the others, yet it survives, so the limit per context counts
  // only that context's own cursors.
  EXPECT_EQ(kProfileOk, Next(kept, other));  // another context's churn costs it nothing
}

TEST_F(MemoryProfile, OpenCursorsStayBounded) {
  Put("P\ta", "k");
  Put("P\tb", "k");
  // None of these listings is read to its end, so nothing frees their cursors except the limit.
  for (int i = 0; i < 1000; ++i) StartListing(ctx_);
  EXPECT_EQ(QMemoryProfile::kCursorsPerContext, OpenCursors(store_));

  std::vector<unsigned long> contexts;
  // Five listings in each context add up to more than the store's limit. With a limit of 400, for
  // example, 110 contexts would start 550 listings. The count must then stand at the limit
  // exactly, which means old cursors are dropped one by one and not in bulk.
  for (std::size_t i = 0; i < QMemoryProfile::kCursorsPerStore / 4 + 10; ++i) {
    unsigned long context = Context();
    for (int j = 0; j < 5; ++j) StartListing(context);
  }
  EXPECT_EQ(QMemoryProfile::kCursorsPerStore, OpenCursors(store_));
}

TEST_F(MemoryProfile, FinishedListingsFreeTheirCursors) {
  Put("P\ta", "k");
  ASSERT_EQ(kProfileOk, store_.PutFirstListValue("L", "x", ctx_));
  unsigned long const listing = StartListing(ctx_);
  QString value;
  unsigned long list = 0;
  ASSERT_EQ(kProfileOk, store_.GetFirstListValue("L", &value, &list, ctx_));
  EXPECT_EQ(2u, OpenCursors(store_));
  // There is one section and one list value, and the first calls have delivered both. Reaching the
  // end is what frees a cursor; no separate call closes it.
  EXPECT_EQ(kProfileEndOfList, Next(listing, ctx_));
  EXPECT_EQ(kProfileEndOfList, store_.GetNextListValue(&value, &list, ctx_));
  EXPECT_EQ(0u, OpenCursors(store_));
}

TEST_F(MemoryProfile, EmptiedSectionsAreForgotten) {
  Put("A\tB\tC", "k");
  Put("A\tX", "k");
  // Parents count as sections although nothing was written to them: A, A\tB and A\tB\tC from the
  // first Put, and A\tX from the second.
  EXPECT_EQ(4u, StoredSections(store_));
  ASSERT_EQ(kProfileOk, store_.DeleteKey("A\tB\tC", "k", ctx_));
  EXPECT_EQ(2u, StoredSections(store_));  // C and B went with their last key
  // The rename creates the missing parent Y, so the count stays at 2: Y and Y\tZ take the place of
  // A and A\tX.
  ASSERT_EQ(kProfileOk, store_.RenameSection("A\tX", "Y\tZ", ctx_));
  EXPECT_EQ(2u, StoredSections(store_));  // A went with its last child
  ASSERT_EQ(kProfileOk, store_.DeleteSection("Y", ctx_));
  EXPECT_EQ(0u, StoredSections(store_));
}

TEST_F(MemoryProfile, AListReadFollowsItsSection) {
  // PutFirstListValue starts the list anew and PutNextListValue appends, so each call of this
  // helper replaces the earlier values.
  auto putList = [&](std::vector<char const*> const& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      ASSERT_EQ(kProfileOk, i == 0 ? store_.PutFirstListValue("L", values[i], ctx_)
                                   : store_.PutNextListValue("L", values[i], ctx_));
    }
  };
  putList({"a", "b", "c"});
  QString value;
  unsigned long cursor = 0;
  ASSERT_EQ(kProfileOk, store_.GetFirstListValue("L", &value, &cursor, ctx_));
  // Started anew, the list is read on from the same position.
  putList({"x", "y", "z"});
  ASSERT_EQ(kProfileOk, store_.GetNextListValue(&value, &cursor, ctx_));
  EXPECT_EQ("y", value.Str());
  // Deleted and written again, it is another section: the read ends.
  ASSERT_EQ(kProfileOk, store_.DeleteSection("L", ctx_));
  // Four values, so that the cursor's next position, the third, exists in the new list. A cursor
  // that went by section name and position would deliver "3"; the end of the list shows that it is
  // tied to the deleted section itself.
  putList({"1", "2", "3", "4"});
  value = "keep";
  EXPECT_EQ(kProfileEndOfList, store_.GetNextListValue(&value, &cursor, ctx_));
  EXPECT_EQ("keep", value.Str());
}

TEST_F(MemoryProfile, VeryDeepSectionsAreHandledWithoutRecursion) {
  std::string path = "a";
  // Builds a path of 200001 levels. Code that called itself once per level, when creating, finding
  // or deleting, could run out of stack here.
  for (int i = 0; i < 200000; ++i) path += "\ta";
  Put(path, "k");
  int exists = 0;
  ASSERT_EQ(kProfileOk, store_.SectionExists(path, &exists, ctx_));
  EXPECT_EQ(1, exists);
  // The capital letter also shows that sections are found without regard to case. Deleting the top
  // level has to take every level below it.
  ASSERT_EQ(kProfileOk, store_.DeleteSection("A", ctx_));
  EXPECT_EQ(0u, StoredSections(store_));
}

TEST_F(MemoryProfile, DeletingMostOfTheStoreKeepsTheRestFindable) {
  // After deleting a subtree of most of the store, and then one section,
  // what stays is found, what went is not, and both can be written again.
  for (int i = 0; i < 40; ++i) Put("Keep\t" + std::to_string(i), "k");
  for (int i = 0; i < 500; ++i) {
    std::string const event = "Big\t" + std::to_string(i);
    Put(event, "k");
    Put(event + "\tWhen", "k");
  }
  // "Keep" and its 40 sections make 41; "Big", its 500 sections and the 500 below those make 1001.
  EXPECT_EQ(1042u, StoredSections(store_));
  // The same checks run after each deletion. The first takes the count from 1042 to 41, the second
  // removes a single section, and "Keep\t39" has to be found both times.
  for (char const* section : {"Big", "Keep\t7"}) {
    ASSERT_EQ(kProfileOk, store_.DeleteSection(section, ctx_));
    QString value;
    EXPECT_EQ(kProfileOk, store_.GetString("Keep\t39", "k", &value, ctx_));
    EXPECT_EQ(kProfileNotFound, store_.GetString("Big\t3\tWhen", "k", &value, ctx_));
    int exists = 1;
    ASSERT_EQ(kProfileOk, store_.SectionExists("Big\t499", &exists, ctx_));
    EXPECT_EQ(0, exists);
  }
  EXPECT_EQ(40u, StoredSections(store_));  // "Keep" and 39 below it
  for (int i = 0; i < 40; ++i) {
    QString value;
    EXPECT_EQ(i == 7 ? kProfileNotFound : kProfileOk,
              store_.GetString("Keep\t" + std::to_string(i), "k", &value, ctx_))
        << i;
  }
  Put("Big\t3\tWhen", "k");
  Put("Keep\t7", "k");
  // Writing "Big\t3\tWhen" again brings back three sections, since both of its parents were gone;
  // "Keep\t7" adds one to the 40.
  EXPECT_EQ(44u, StoredSections(store_));
  QString value;
  EXPECT_EQ(kProfileOk, store_.GetString("big\t3\twhen", "K", &value, ctx_));
  ASSERT_EQ(kProfileOk, store_.DeleteSection("Keep", ctx_));
  ASSERT_EQ(kProfileOk, store_.DeleteSection("Big", ctx_));
  EXPECT_EQ(0u, StoredSections(store_));
}

}  // namespace

// ---- The recording store, which the subsystem tests put in front of it --------

KJOBS_PROFILE_CONFORMANCE(Recording,
                          StoreFactory{"Recording", [](std::string const&) {
                                         // A recorder made without a store brings its own memory
                                         // store. Passing the same suite shows that recording does
                                         // not change what a caller sees.
                                         return std::unique_ptr<QProfile>(new RecordingProfile);
                                       }});

namespace {

// One store shared by threads: a counter under a section lock loses no
// increment, and each thread's own sections, written and listed while the
// others work, come out whole.
TEST_F(MemoryProfile, ThreadsShareOneStore) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  ASSERT_EQ(kProfileOk, store_.PutLong("Counter", "n", 0, 10, ctx_));
  std::vector<std::thread> threads;
  std::vector<int> listed(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &listed] {
      // Each thread works under a context of its own, so its lock and its cursors are told apart
      // from those of the others.
      unsigned long ctx = 0;
      store_.GetContext(&ctx);
      std::string const own = "Thread\t" + std::to_string(t);
      QProfileTime stamp;
      for (int i = 0; i < kRounds; ++i) {
        // The number written cycles through ten sections, so after the first ten rounds every
        // listing of the thread's own part finds exactly ten.
        store_.PutLong(own + "\t" + std::to_string(i % 10), "i", i, 10, ctx);
        while (store_.LockSection("Counter", ctx) != kProfileOk) std::this_thread::yield();
        // Reading and writing the counter are two calls, and only the section lock makes them one
        // step. Without it two threads could both read 5 and both write 6, losing an increment.
        long n = -1;
        store_.GetLong("Counter", "n", &n, 10, ctx);
        store_.PutLong("Counter", "n", n + 1, 10, ctx);
        store_.UnlockSection("Counter", &stamp, ctx);
        QString name;
        unsigned long cursor = 0;
        int count = 0;
        for (unsigned long status = store_.GetFirstSection(own, &name, &cursor, ctx);
             status == kProfileOk; status = store_.GetNextSection(&name, &cursor, ctx))
          ++count;
        // Each thread writes only its own element, so the vector needs no lock. The last round's
        // count is the one that stays.
        listed[t] = count;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  long n = 0;
  EXPECT_EQ(kProfileOk, store_.GetLong("Counter", "n", &n, 10, ctx_));
  // Four threads with 2000 rounds each give 8000, provided no increment was lost.
  EXPECT_EQ(kThreads * kRounds, n);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(10, listed[t]) << t;
    long i = 0;
    EXPECT_EQ(kProfileOk, store_.GetLong("Thread\t" + std::to_string(t) + "\t9", "i", &i, 10, ctx_));
    // The last round has i = 1999, and 1999 % 10 is 9, so section 9 holds the final value.
    EXPECT_EQ(kRounds - 1, i);
  }
  // Every listing ran until its status was no longer OK, which released its cursor.
  EXPECT_EQ(0u, OpenCursors(store_));
}

TEST(RecordingProfileTest, WritesEachCallAsOneLine) {
  RecordingProfile p;
  unsigned long c = 0;
  QString text;
  long number = 0;
  unsigned short small = 0;
  int flag = 0;
  unsigned long cursor = 0;
  QProfileTime stamp;
  p.GetContext(&c);
  p.LockSection("Schedule", c);
  p.PutLong("Session\tWeekly", "Backup Type", -3, 10, c);
  // The text holds a quote, a backslash, a control byte and a byte above 127. The recorder escapes
  // all four, so a call stays on one readable line.
  p.PutString("S", "Key", "a \"q\" \\ \x01\xe9", c);
  p.GetString("S", "Key", &text, c);
  p.GetLong("S", "Key", &number, 16, c);
  p.GetUShort("S", "Key", &small, 10, c);
  p.GetBool("S", "Key", &flag, c);
  p.SectionExists("S", &flag, c);
  p.GetFirstSection("Session", &text, &cursor, c);
  p.GetNextSection(&text, &cursor, c);
  p.PutFirstListValue("Schedule\t1\tWhen", "Daily", c);
  p.PutNextListValue("Schedule\t1\tWhen", "", c);
  p.GetFirstListValue("Schedule\t1\tWhen", &text, &cursor, c);
  p.GetNextListValue(&text, &cursor, c);
  p.DeleteKey("S", "Key", c);
  p.RenameSection("Session\tWeekly", "Session\tDaily", c);
  p.DeleteSection("Schedule", c);
  p.UnlockSection("Schedule", &stamp, c);
  p.Flush();
  std::vector<std::string> const expected = {
      R"(GetContext())",
      R"(LockSection("Schedule"))",
      R"(PutLong("Session\tWeekly", "Backup Type", -3, 10))",
      R"(PutString("S", "Key", "a \"q\" \\ \x01\xe9"))",
      R"(GetString("S", "Key"))",
      R"(GetLong("S", "Key", 16))",
      R"(GetUShort("S", "Key", 10))",
      R"(GetBool("S", "Key"))",
      R"(SectionExists("S"))",
      R"(GetFirstSection("Session"))",
      R"(GetNextSection())",
      R"(PutFirstListValue("Schedule\t1\tWhen", "Daily"))",
      R"(PutNextListValue("Schedule\t1\tWhen", ""))",
      R"(GetFirstListValue("Schedule\t1\tWhen"))",
      R"(GetNextListValue())",
      R"(DeleteKey("S", "Key"))",
      R"(RenameSection("Session\tWeekly", "Session\tDaily"))",
      R"(DeleteSection("Schedule"))",
      R"(UnlockSection("Schedule"))",
      R"(Flush())",
  };
  EXPECT_EQ(expected, p.calls());
  EXPECT_EQ((std::vector<std::string>{R"(GetString("S", "Key"))"}), p.calls("GetString"));

  // Contexts and statuses are kept beside the lines.
  std::vector<RecordingProfile::Record> const& records = p.records();
  // ASSERT, because the checks below index into the records and would read past the end of a
  // shorter vector.
  ASSERT_EQ(expected.size(), records.size());
  for (RecordingProfile::Record const& r : records) {
    SCOPED_TRACE(r.line);
    // Flush takes no context and GetContext is only about to give one, so both are recorded with
    // 0.
    EXPECT_EQ(r.op == "Flush" || r.op == "GetContext" ? 0ul : c, r.context);
    EXPECT_FALSE(r.injected);
  }
  EXPECT_EQ(kProfileBadValue, records[5].status);  // GetLong of a text
  // An empty string is a value like any other; the status, not the text, tells the end of a list.
  EXPECT_EQ(kProfileOk, records[14].status);       // GetNextListValue gave ""
  // A rename is filed under the section's old name.
  EXPECT_EQ("Session\tWeekly", records[16].section);
  EXPECT_EQ("Backup Type", records[2].key);

  p.Clear();
  EXPECT_TRUE(p.calls().empty());
}

TEST(RecordingProfileTest, FaultsAnswerInsteadOfTheStore) {
  RecordingProfile p;
  unsigned long c = 0;
  ASSERT_EQ(kProfileOk, p.GetContext(&c));
  // The number picks which matching call fails: 2 means only the second PutString, so the first
  // and third go through. With 0, or with no number as for Flush, every matching call fails. A
  // section or key narrows the match further, so only "Schedule" is refused a lock.
  p.AddFault({"PutString", kProfileFull, 2});
  p.AddFault({"Flush", kProfileIoError});
  p.AddFault({"LockSection", kProfileLocked, 0, "Schedule"});
  p.AddFault({"GetString", kProfileIoError, 0, "", "Broken"});

  EXPECT_EQ(kProfileOk, p.PutString("S", "One", "1", c));
  EXPECT_EQ(kProfileFull, p.PutString("S", "Two", "2", c));
  EXPECT_EQ(kProfileOk, p.PutString("S", "Three", "3", c));
  // The fault on the key "Broken" is for GetString, so writing that key still works.
  EXPECT_EQ(kProfileOk, p.PutString("S", "Broken", "b", c));
  EXPECT_EQ(kProfileIoError, p.Flush());
  EXPECT_EQ(kProfileIoError, p.Flush());
  EXPECT_EQ(kProfileLocked, p.LockSection("Schedule", c));
  EXPECT_EQ(kProfileOk, p.LockSection("Session\tA", c));

  QString value("keep");
  EXPECT_EQ(kProfileIoError, p.GetString("S", "Broken", &value, c));
  EXPECT_EQ("keep", value.Str());
  EXPECT_EQ(kProfileOk, p.GetString("S", "One", &value, c));
  EXPECT_EQ("1", value.Str());

  // A refused call never reached the store.
  EXPECT_EQ(kProfileNotFound, p.inner().GetString("S", "Two", &value, c));
  EXPECT_EQ(kProfileOk, p.inner().LockSection("Schedule", c));
  std::vector<bool> injected;
  for (RecordingProfile::Record const& r : p.records()) injected.push_back(r.injected);
  // One entry per call on the recorder, starting with GetContext. The true ones are the second
  // PutString, both flushes, the lock on "Schedule" and the read of "Broken".
  EXPECT_EQ(
      (std::vector<bool>{false, false, true, false, false, true, true, true, false, true, false}),
      injected);

  p.ClearFaults();
  EXPECT_EQ(kProfileOk, p.Flush());
}

TEST(RecordingProfileTest, ABorrowedStoreIsUsedAndKept) {
  QMemoryProfile store;
  unsigned long c = 0;
  {
    RecordingProfile p(&store);
    // memory() gives the recorder's own store, so it is null when the store is borrowed; inner()
    // works in both cases.
    EXPECT_EQ(nullptr, p.memory());
    EXPECT_EQ(&store, &p.inner());
    ASSERT_EQ(kProfileOk, p.GetContext(&c));
    ASSERT_EQ(kProfileOk, p.PutString("S", "K", "v", c));
  }
  QString value;
  // The context was obtained through the recorder but comes from the store behind it, so it stays
  // valid after the recorder is destroyed.
  EXPECT_EQ(kProfileOk, store.GetString("S", "K", &value, c));
  EXPECT_EQ("v", value.Str());
}

}  // namespace
