/*
 * Checks an intrusive doubly linked list: how it links and unlinks elements, and who destroys
 * them. Each test element notes its id in a shared vector when it is destroyed, so the tests can
 * tell destruction from mere unlinking and see its order. A helper reads the list in both
 * directions after changes, which exposes a link repaired on one side only.
 */
#include <vector>

#include <gtest/gtest.h>

#include "outside/base_services.h"

namespace {

struct Item : QListElement {
  Item(int id, std::vector<int>* destroyed) : id(id), destroyed(destroyed) {}
  // The vector must outlive the element, so the tests declare it before any list or element.
  ~Item() override { destroyed->push_back(id); }
  int id;
  std::vector<int>* destroyed;
};

// Returns the ids from first to last, after checking that the backward walk and Count agree with
// them.
std::vector<int> Ids(QObjectList const& list) {
  std::vector<int> ids;
  for (QListElement* e = list.GetFirst(); e != nullptr; e = e->Next()) {
    // The cast holds because these tests list nothing but Item objects.
    ids.push_back(static_cast<Item*>(e)->id);
  }
  std::vector<int> backwards;
  for (QListElement* e = list.GetLast(); e != nullptr; e = e->Previous()) {
    backwards.insert(backwards.begin(), static_cast<Item*>(e)->id);
  }
  EXPECT_EQ(ids, backwards);
  EXPECT_EQ(ids.size(), list.Count());
  return ids;
}

TEST(QObjectListTest, RemoveOnlyUnlinks) {
  struct Case {
    // Removing 1, 2 and 3 in turn covers the head, the middle and the tail.
    int removed;
    std::vector<int> left;
  } const cases[] = {{1, {2, 3}}, {2, {1, 3}}, {3, {1, 2}}};
  for (Case const& c : cases) {
    std::vector<int> destroyed;
    // Declared outside the block because the removed element outlives the list.
    Item* removed = nullptr;
    {
      QObjectList list;
      for (int id = 1; id <= 3; ++id) {
        Item* item = new Item(id, &destroyed);
        if (id == c.removed) removed = item;
        list.AddItem(item);
      }
      EXPECT_EQ(Ids(list), (std::vector<int>{1, 2, 3}));
      list.RemoveItem(removed);
      EXPECT_EQ(Ids(list), c.left);
      EXPECT_EQ(list.FindItem(removed), nullptr);
      EXPECT_EQ(removed->Next(), nullptr);
      EXPECT_EQ(removed->Previous(), nullptr);
      list.RemoveItem(removed);  // no longer listed: nothing happens
      EXPECT_EQ(Ids(list), c.left);
    }
    EXPECT_EQ(destroyed, c.left);  // the owning list destroyed the rest
    // RemoveItem hands the element back to the caller, so it is deleted here; the list no longer
    // reaches it.
    delete removed;
  }
}

TEST(QObjectListTest, EmptyDestroysOnlyOwnedElements) {
  std::vector<int> destroyed;
  QObjectList owning;
  owning.AddItem(new Item(1, &destroyed));
  owning.AddItem(new Item(2, &destroyed));
  owning.Empty();
  EXPECT_EQ(owning.GetFirst(), nullptr);
  EXPECT_EQ(owning.Count(), 0u);
  EXPECT_EQ(destroyed, (std::vector<int>{1, 2}));

  destroyed.clear();
  Item a(3, &destroyed);
  Item b(4, &destroyed);
  {
    // The argument 0 makes the list borrow its elements. An owning list would delete a and b,
    // which live on the stack.
    QObjectList borrowing(0);
    borrowing.AddItem(&a);
    borrowing.AddItem(&b);
    borrowing.Empty();
    EXPECT_EQ(borrowing.GetLast(), nullptr);
    EXPECT_EQ(a.Next(), nullptr);
    EXPECT_EQ(b.Previous(), nullptr);
    borrowing.AddItem(&b);  // unlinked elements can be listed again
    EXPECT_EQ(Ids(borrowing), std::vector<int>{4});
  }  // the borrowing list's destructor leaves b alive
  EXPECT_TRUE(destroyed.empty());
}

TEST(QObjectListTest, FindAndCopiesWithoutLinks) {
  std::vector<int> destroyed;
  QObjectList list(0);
  Item a(1, &destroyed);
  Item b(2, &destroyed);
  Item outsider(3, &destroyed);
  list.AddItem(&a);
  list.AddItem(&b);
  EXPECT_EQ(list.FindItem(&b), &b);
  EXPECT_EQ(list.FindItem(&outsider), nullptr);
  EXPECT_EQ(list.FindItem(nullptr), nullptr);

  // a is linked to b at this point, yet the copy starts unlinked; copied links would point into a
  // list that does not know the copy.
  Item copy(a);
  EXPECT_EQ(copy.Next(), nullptr);
  outsider = a;  // assignment leaves the target's (empty) links alone
  EXPECT_EQ(outsider.Next(), nullptr);
  a = outsider;  // and a listed element's links too
  EXPECT_EQ(a.Next(), &b);
  // After the assignment outsider also carries id 1, so this shows that removal goes by address
  // and not by content: a stays listed.
  list.RemoveItem(&outsider);  // not listed: ignored
  EXPECT_EQ(Ids(list), (std::vector<int>{1, 2}));
  // The elements are declared after the list and so are destroyed before it; emptying it first
  // leaves it no pointers to them.
  list.Empty();
  EXPECT_TRUE(destroyed.empty());
}

}  // namespace
