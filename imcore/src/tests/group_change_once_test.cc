// The memory of applied group changes: repeats recognised, seq 0 never, the oldest forgotten
// first once the bound is reached.
#include "imcore/src/group_change_once.h"

#include <gtest/gtest.h>

namespace imcore {
namespace {

TEST(GroupChangeOnce, RepeatsAndBound) {
  GroupChangeOnce once;
  EXPECT_TRUE(once.First("g1", 6));
  EXPECT_FALSE(once.First("g1", 6));
  EXPECT_TRUE(once.First("g2", 6));
  EXPECT_TRUE(once.First("g1", 7));
  EXPECT_TRUE(once.First("g1", 0));
  EXPECT_TRUE(once.First("g1", 0));

  // Three remembered so far; fill up to the bound, then one more pushes out ("g1", 6) only.
  for (uint32_t seq = 100; seq < 100 + GroupChangeOnce::kRemembered - 3; ++seq) {
    ASSERT_TRUE(once.First("g3", seq));
  }
  EXPECT_FALSE(once.First("g1", 6));
  EXPECT_TRUE(once.First("g4", 1));
  EXPECT_TRUE(once.First("g1", 6));  // forgotten, so new again
  EXPECT_FALSE(once.First("g3", 100 + GroupChangeOnce::kRemembered - 4));
}

}  // namespace
}  // namespace imcore
