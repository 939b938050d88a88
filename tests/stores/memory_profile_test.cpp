// The memory store: the conformance suite, and what only this store promises
// (its contexts, its cursor bounds, its bookkeeping of sections).
#include "stores/memory_profile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/stores/profile_conformance.h"

KJOBS_PROFILE_CONFORMANCE(Memory,
                          StoreFactory{"Memory", [](std::string const&) {
                                         return std::unique_ptr<QProfile>(new QMemoryProfile);
                                       }});

namespace {

class MemoryProfile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kProfileOk, store_.GetContext(&ctx_)); }

  unsigned long Context() {
    unsigned long context = 0;
    EXPECT_EQ(kProfileOk, store_.GetContext(&context));
    return context;
  }
  void Put(QString const& section, QString const& key) {
    ASSERT_EQ(kProfileOk, store_.PutString(section, key, "v", ctx_));
  }
  // Starts a listing of "P" for context and returns its cursor.
  unsigned long StartListing(unsigned long context) {
    QString name;
    unsigned long cursor = 0;
    EXPECT_EQ(kProfileOk, store_.GetFirstSection("P", &name, &cursor, context));
    return cursor;
  }
  unsigned long Next(unsigned long cursor, unsigned long context) {
    QString name;
    return store_.GetNextSection(&name, &cursor, context);
  }

  QMemoryProfile store_;
  unsigned long ctx_ = 0;
};

TEST_F(MemoryProfile, ContextsCountUpFromOne) {
  EXPECT_EQ(1ul, ctx_);
  EXPECT_EQ(2ul, Context());
  EXPECT_EQ(3ul, Context());
}

TEST_F(MemoryProfile, ContextsNotGivenOutAreRefused) {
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
  EXPECT_EQ(0u, store_.StoredSections());
}

TEST_F(MemoryProfile, ACursorBelongsToItsContextAndItsKind) {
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
  for (std::size_t i = 0; i <= QMemoryProfile::kCursorsPerContext; ++i) {
    cursors.push_back(StartListing(ctx_));
  }
  EXPECT_EQ(kProfileBadCursor, Next(cursors.front(), ctx_));
  for (std::size_t i = 1; i < cursors.size(); ++i) EXPECT_EQ(kProfileOk, Next(cursors[i], ctx_));
  EXPECT_EQ(kProfileOk, Next(kept, other));  // another context's churn costs it nothing
}

TEST_F(MemoryProfile, OpenCursorsStayBounded) {
  Put("P\ta", "k");
  Put("P\tb", "k");
  for (int i = 0; i < 1000; ++i) StartListing(ctx_);
  EXPECT_EQ(QMemoryProfile::kCursorsPerContext, store_.OpenCursors());

  std::vector<unsigned long> contexts;
  for (std::size_t i = 0; i < QMemoryProfile::kCursorsPerStore / 4 + 10; ++i) {
    unsigned long context = Context();
    for (int j = 0; j < 5; ++j) StartListing(context);
  }
  EXPECT_EQ(QMemoryProfile::kCursorsPerStore, store_.OpenCursors());
}

TEST_F(MemoryProfile, FinishedListingsFreeTheirCursors) {
  Put("P\ta", "k");
  ASSERT_EQ(kProfileOk, store_.PutFirstListValue("L", "x", ctx_));
  unsigned long const listing = StartListing(ctx_);
  QString value;
  unsigned long list = 0;
  ASSERT_EQ(kProfileOk, store_.GetFirstListValue("L", &value, &list, ctx_));
  EXPECT_EQ(2u, store_.OpenCursors());
  EXPECT_EQ(kProfileEndOfList, Next(listing, ctx_));
  EXPECT_EQ(kProfileEndOfList, store_.GetNextListValue(&value, &list, ctx_));
  EXPECT_EQ(0u, store_.OpenCursors());
}

TEST_F(MemoryProfile, EmptiedSectionsAreForgotten) {
  Put("A\tB\tC", "k");
  Put("A\tX", "k");
  EXPECT_EQ(4u, store_.StoredSections());
  ASSERT_EQ(kProfileOk, store_.DeleteKey("A\tB\tC", "k", ctx_));
  EXPECT_EQ(2u, store_.StoredSections());  // C and B went with their last key
  ASSERT_EQ(kProfileOk, store_.RenameSection("A\tX", "Y\tZ", ctx_));
  EXPECT_EQ(2u, store_.StoredSections());  // A went with its last child
  ASSERT_EQ(kProfileOk, store_.DeleteSection("Y", ctx_));
  EXPECT_EQ(0u, store_.StoredSections());
}

TEST_F(MemoryProfile, AListReadStartedAnewGoesOnByPosition) {
  for (char const* v : {"a", "b", "c"})
    ASSERT_EQ(kProfileOk, store_.PutNextListValue("L", v, ctx_));
  QString value;
  unsigned long cursor = 0;
  ASSERT_EQ(kProfileOk, store_.GetFirstListValue("L", &value, &cursor, ctx_));
  ASSERT_EQ(kProfileOk, store_.PutFirstListValue("L", "x", ctx_));
  for (char const* v : {"y", "z"}) ASSERT_EQ(kProfileOk, store_.PutNextListValue("L", v, ctx_));
  ASSERT_EQ(kProfileOk, store_.GetNextListValue(&value, &cursor, ctx_));
  EXPECT_EQ("y", value.Str());
}

TEST_F(MemoryProfile, VeryDeepSectionsAreHandledWithoutRecursion) {
  std::string path = "a";
  for (int i = 0; i < 200000; ++i) path += "\ta";
  Put(path, "k");
  int exists = 0;
  ASSERT_EQ(kProfileOk, store_.SectionExists(path, &exists, ctx_));
  EXPECT_EQ(1, exists);
  ASSERT_EQ(kProfileOk, store_.DeleteSection("A", ctx_));
  EXPECT_EQ(0u, store_.StoredSections());
}

}  // namespace
