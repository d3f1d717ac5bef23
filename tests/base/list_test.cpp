// The sentinel lists: order kept, unlinking, and walks that free the record
// they stand on.
#include "base/list.h"

#include <gtest/gtest.h>

#include <vector>

namespace bastivo {
namespace {

struct Item : ListLink {
  explicit Item(int v) : value(v) {}
  int value;
};

std::vector<int> values(const ListLink& head) {
  std::vector<int> out;
  for (const Item& item : list_entries<Item>(head)) out.push_back(item.value);
  return out;
}

TEST(List, KeepsTheOrderItWasFilledIn) {
  ListLink head;
  EXPECT_TRUE(list_empty(head));
  EXPECT_EQ(list_length(head), 0u);
  EXPECT_EQ(values(head), std::vector<int>{});
  Item a(1), b(2), c(3);
  for (Item* item : {&a, &b, &c}) list_append(head, *item);
  EXPECT_FALSE(list_empty(head));
  EXPECT_EQ(list_length(head), 3u);
  EXPECT_EQ(values(head), (std::vector<int>{1, 2, 3}));
  // Both directions are linked: the tail is the sentinel's previous.
  EXPECT_EQ(head.prev, &c);
  EXPECT_EQ(c.next, &head);
  EXPECT_EQ(a.prev, &head);
}

TEST(List, UnlinkingLeavesTheNodeOnItsOwn) {
  ListLink head;
  Item a(1), b(2), c(3);
  for (Item* item : {&a, &b, &c}) list_append(head, *item);
  EXPECT_TRUE(list_linked(b));
  list_unlink(b);
  EXPECT_FALSE(list_linked(b));
  EXPECT_EQ(b.next, &b);
  EXPECT_EQ(values(head), (std::vector<int>{1, 3}));
  list_unlink(a);
  list_unlink(c);
  EXPECT_TRUE(list_empty(head));
  EXPECT_EQ(head.next, &head);
  EXPECT_EQ(head.prev, &head);
  // An unlinked node goes in again, at the tail.
  list_append(head, b);
  list_append(head, a);
  EXPECT_EQ(values(head), (std::vector<int>{2, 1}));
  list_init(head);
  EXPECT_TRUE(list_empty(head));
}

// The walk reads the next link before the body runs, so the body may unlink
// and free the record it is given, as the connection sweep and the list
// releases do.
TEST(List, AWalkMayFreeTheRecordItStandsOn) {
  ListLink head;
  for (int v = 1; v <= 6; ++v) list_append(head, *new Item(v));
  std::vector<int> seen;
  for (Item& item : list_entries<Item>(head)) {
    seen.push_back(item.value);
    if (item.value % 2 == 0) {
      list_unlink(item);
      delete &item;
    }
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(values(head), (std::vector<int>{1, 3, 5}));
  for (Item& item : list_entries<Item>(head)) {
    list_unlink(item);
    delete &item;
  }
  EXPECT_TRUE(list_empty(head));
}

}  // namespace
}  // namespace bastivo
