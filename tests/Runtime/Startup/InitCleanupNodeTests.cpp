/*
 * Drives the init and cleanup passes over a linked list of caller-owned nodes and logs the
 * callbacks in the order they run. The init pass goes by ascending priority, then by address, and
 * marks nodes done; the cleanup pass walks the done nodes in reverse and clears the mark.
 * Registration order decides only the links, not the order of the calls.
 */
#include "Runtime/Startup/InitCleanupNode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct PassLog {
  std::vector<std::string> calls;
};

// The callbacks receive nothing but the node's user data, so they reach the current test's log
// through this pointer. It is valid only between SetUp and TearDown.
PassLog* gLog = nullptr;

// Each node's user data is its name.
void RecordInit(void* name) { gLog->calls.push_back("init " + std::string(static_cast<const char*>(name))); }
void RecordCleanup(void* name) { gLog->calls.push_back("cleanup " + std::string(static_cast<const char*>(name))); }

class InitCleanupPassTest : public ::testing::Test {
 protected:
  void SetUp() override { gLog = &log_; }
  void TearDown() override { gLog = nullptr; }

  // Nodes live in one array, so their addresses ascend with the index.
  InitCleanupNode& Node(int index, int32_t priority, const char* name, bool withInit = true) {
    // Leaves done, next and prev untouched. Calling it again for a registered index would change a
    // node in place while it is still linked.
    InitCleanupNode& node = nodes_[index];
    node.priority = priority;
    node.userData = const_cast<char*>(name);
    node.init = withInit ? RecordInit : nullptr;
    node.cleanup = RecordCleanup;
    return node;
  }

  PassLog log_;
  InitCleanupNode nodes_[6];
  InitCleanupList list_;
};

TEST_F(InitCleanupPassTest, RunsByPriorityThenAddressAndCleansUpInReverse) {
  // Registered out of order on purpose.
  list_.Register(&Node(3, 0, "zero-b"));
  list_.Register(&Node(0, 1, "one"));
  list_.Register(&Node(4, -1, "minus-one"));
  list_.Register(&Node(1, 0, "zero-a"));
  list_.Register(&Node(2, -1000000, "lowest", /*withInit=*/false));

  list_.RunInitPass();
  // The node without an init callback is marked done as well, so its cleanup still runs. At the
  // lowest priority it comes last in the reversed order.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(nodes_[i].done) << i;
  list_.RunCleanupPass();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(nodes_[i].done) << i;

  EXPECT_EQ(log_.calls, (std::vector<std::string>{"init minus-one", "init zero-a", "init zero-b", "init one",
                                                   "cleanup one", "cleanup zero-b", "cleanup zero-a",
                                                   "cleanup minus-one", "cleanup lowest"}));
}

TEST_F(InitCleanupPassTest, OnlyNodesSeenByTheInitPassAreCleanedUp) {
  list_.Register(&Node(0, 0, "early"));
  InitCleanupNode& created = Node(1, 0, "created-before");
  created.done = true;  // a lazily created value: its init must not run again
  list_.Register(&created);
  list_.RunInitPass();
  // Even with the lower priority -5, this node is skipped by the cleanup pass, because it was
  // added after the init pass and its done flag is still false.
  list_.Register(&Node(2, -5, "late"));
  list_.RunCleanupPass();

  // Both cleaned nodes have priority 0, so the higher address, index 1, goes first. It has no init
  // entry because it was already done.
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"init early", "cleanup created-before", "cleanup early"}));
  EXPECT_FALSE(nodes_[2].done);
}

TEST_F(InitCleanupPassTest, EmptyListRunsNothing) {
  list_.RunInitPass();
  list_.RunCleanupPass();
  EXPECT_TRUE(log_.calls.empty());
  EXPECT_EQ(list_.head(), nullptr);
}

TEST_F(InitCleanupPassTest, UnregisterRelinksItsNeighbours) {
  InitCleanupNode& a = Node(0, 0, "a");
  InitCleanupNode& b = Node(1, 0, "b");
  InitCleanupNode& c = Node(2, 0, "c");
  list_.Register(&a);
  list_.Register(&b);
  list_.Register(&c);  // list: c -> b -> a
  // Register puts a node at the head, so the last one added comes first.
  EXPECT_EQ(list_.head(), &c);
  EXPECT_EQ(b.prev, &c);

  // Takes out the middle, then the head, then the only node left, so each kind of relinking is
  // covered.
  list_.Unregister(&b);
  EXPECT_EQ(c.next, &a);
  EXPECT_EQ(a.prev, &c);
  list_.Unregister(&c);
  EXPECT_EQ(list_.head(), &a);
  // The new head must not keep a link back to the removed node.
  EXPECT_EQ(a.prev, nullptr);
  list_.Unregister(&a);
  EXPECT_EQ(list_.head(), nullptr);
}

TEST(InitCleanupNode, RegistrationObjectUnlinksOnDestruction) {
  InitCleanupList list;
  InitCleanupNode node;
  {
    // The inner scope ends the registration while the list and the node still exist, so the head
    // can be checked after the unlink.
    InitCleanupRegistration registration(node, list);
    EXPECT_EQ(list.head(), &node);
  }
  EXPECT_EQ(list.head(), nullptr);
}

}  // namespace
