// The fault decisions without a socket: seeded repeatability and Gilbert-Elliott bursts.

#include <gtest/gtest.h>

#include <vector>

#include "tests/peer/UdpFaultPlan.h"

namespace {

// Folds each decision into one int so that two runs compare as plain vectors: -1 for a drop,
// otherwise copies * 1000 plus the delay in ms. Two copies held 5 ms give 2005. Delays must stay
// below 1000 ms, or they would read as extra copies.
std::vector<int> FaultPlanRun(peer::UdpFaultPlanner& planner, int count) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) {
    const auto d = planner.decide();
    out.push_back(d.dropped ? -1 : d.copies * 1000 + static_cast<int>(d.delay.count()));
  }
  return out;
}

TEST(UdpFaultPlanTest, SameSeedSameDecisionsAndResetRestarts) {
  peer::UdpFaults f;
  f.seed = 99;
  f.loss = 0.2;
  f.duplicate = 0.1;
  f.reorder = 0.1;
  f.delay = std::chrono::milliseconds(5);
  peer::UdpFaultPlanner a(f), b(f);
  const auto first = FaultPlanRun(a, 500);
  EXPECT_EQ(first, FaultPlanRun(b, 500));
  a.reset(f);
  EXPECT_EQ(first, FaultPlanRun(a, 500));
  int reordered = 0, doubled = 0;
  for (int v : first) {
    // The fixed delay alone gives 1005 or 2005; a total of 25 ms is what counts as reordered here,
    // for one copy or two.
    if (v == 1025 || v == 2025) ++reordered;
    if (v >= 2000) ++doubled;
  }
  EXPECT_GT(reordered, 20);
  EXPECT_GT(doubled, 20);
  f.linkDown = true;
  a.reset(f);
  for (int v : FaultPlanRun(a, 50)) EXPECT_EQ(v, -1);
}

TEST(UdpFaultPlanTest, GilbertElliottLossesComeInBursts) {
  peer::UdpFaults f;
  f.seed = 7;
  f.burstEnter = 0.05;
  f.burstLeave = 0.3;
  f.burstLoss = 1.0;
  peer::UdpFaultPlanner planner(f);
  const int total = 40000;
  int lost = 0, runs = 0;
  bool previous = false;
  for (int i = 0; i < total; ++i) {
    const bool dropped = planner.decide().dropped;
    lost += dropped;
    // A run starts at a drop whose predecessor got through, so lost / runs is the mean burst
    // length.
    if (dropped && !previous) ++runs;
    previous = dropped;
  }
  // Stationary loss 0.05 / (0.05 + 0.3) = 14 %; mean run 1 / 0.3 = 3.3 packets.
  EXPECT_NEAR(static_cast<double>(lost) / total, 0.143, 0.02);
  EXPECT_NEAR(static_cast<double>(lost) / runs, 3.33, 0.4);
}

}  // namespace
