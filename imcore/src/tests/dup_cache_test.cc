/*
 * Checks which messages the duplicate cache accepts, by feeding it sequences of messages and
 * comparing each answer with the expected one. DupMsg builds the messages, and DupStoreModel
 * stands for the message store that the cache consults through a callback for group messages it no
 * longer tracks itself. The cases go from a table of short sequences, through old messages and
 * trimming, to random orders compared with a plain set. Order matters throughout, since each
 * accepted message changes what the cache answers next.
 */
#include "imcore/src/messages/dup_cache.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/session.h"

namespace imcore {
namespace {

MsgPtr DupMsg(const SessionPtr& s, uint64_t seq, int64_t time, uint64_t rand, bool self = false) {
  pb::Msg r;
  r.set_seq(seq);
  r.set_server_time(time);
  r.set_rand(rand);
  r.set_is_self(self);
  r.set_status(2);
  return std::make_shared<MsgNode>(r, s);
}

struct DupStoreModel {
  std::set<std::pair<std::string, uint64_t>> rows;
  // The callback keeps a pointer to this model, so the model must outlive the cache. Rows added
  // later are seen by the next check.
  MsgDupCache::StoreCheck Check() {
    return [this](const MsgDupKey& k) { return rows.count({k.sid, k.seq}) != 0; };
  }
};

TEST(MsgDupCacheTest, Sequences) {
  SessionPtr c2c = SessionNode::Make("me", 1, "bob");
  SessionPtr grp = SessionNode::Make("me", 2, "g");
  SessionPtr sys = SessionNode::Make("me", 3, "");
  // The flag stored is passed on as the second argument of CheckDupMsg; dup is the expected
  // answer.
  struct Step {
    MsgPtr msg;
    bool stored;
    bool dup;
  };
  struct Row {
    const char* what;
    std::vector<Step> steps;
  };
  auto g = [&](uint64_t seq) { return DupMsg(grp, seq, 100, seq + 1000); };
  // The store stays empty for the whole table, so no duplicate here is owed to a stored row. In
  // the gap row, 10, 11 and 14 leave 12 and 13 open, and each is then accepted once. An own
  // message with seq 20 after 10 does not mark 20 as received, so the same seq from the other side
  // is still accepted.
  const Row rows[] = {
      {"C2C by push then by sync",
       {{DupMsg(c2c, 1, 100, 5), true, false},
        {DupMsg(c2c, 1, 100, 5), true, true},
        {DupMsg(c2c, 1, 101, 5), true, false}}},
      {"own C2C keys 45 s apart match, 61 s do not",
       {{DupMsg(c2c, 2, 1000, 6, true), true, false},
        {DupMsg(c2c, 2, 1045, 6, true), true, true},
        {DupMsg(c2c, 2, 939, 6, true), true, false}}},
      {"own group message without seq matches its echo",
       {{DupMsg(grp, 0, 500, 77, true), true, false},
        {DupMsg(grp, 31, 530, 77, true), true, true}}},
      {"gaps: 10 11 14, late 12 once, 9, 11 again",
       {{g(10), true, false},
        {g(11), true, false},
        {g(14), true, false},
        {g(12), true, false},
        {g(12), true, true},
        {g(9), true, false},
        {g(11), true, true},
        {g(13), true, false}}},
      {"own group message above the highest leaves the window",
       {{g(10), true, false},
        {DupMsg(grp, 20, 100, 1, true), true, false},
        {g(20), true, false},
        {g(20), true, true}}},
      {"system message with the self flag is checked as received",
       {{DupMsg(sys, 0, 100, 9, true), true, false},
        {DupMsg(sys, 0, 100, 9, false), true, false},
        {DupMsg(sys, 0, 100, 9, true), true, true}}},
      {"online group messages by key",
       {{g(5), false, false}, {g(5), false, true}, {g(5), true, false}}},
      {"after a jump 10 -> 400 a late 260 is accepted once",
       {{g(10), true, false}, {g(400), true, false}, {g(260), true, false}, {g(260), true, true}}},
      {"a message without a session is a duplicate", {{DupMsg(nullptr, 1, 1, 1), true, true}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    DupStoreModel store;
    MsgDupCache cache(store.Check());
    int i = 0;
    for (const Step& s : row.steps) {
      EXPECT_EQ(cache.CheckDupMsg(s.msg, s.stored), s.dup) << "step " << i++;
    }
  }
}

TEST(MsgDupCacheTest, BelowTheWindowAndAfterReLogin) {
  SessionPtr grp = SessionNode::Make("me", 2, "g");
  DupStoreModel store;
  // Seq 3 lies far below 5000 and is known only through its row, while 4 has no row and is
  // accepted.
  store.rows = {{"g", 3}, {"g", 25}};
  MsgDupCache cache(store.Check());
  EXPECT_FALSE(cache.CheckDupMsg(DupMsg(grp, 5000, 1, 1), true));
  EXPECT_TRUE(cache.CheckDupMsg(DupMsg(grp, 3, 1, 2), true)) << "below the window, stored";
  EXPECT_FALSE(cache.CheckDupMsg(DupMsg(grp, 4, 1, 3), true)) << "below the window, not stored";

  // A fresh cache after a re-login knows only the newest loaded message (30).
  MsgDupCache relogin(store.Check());
  EXPECT_FALSE(relogin.CheckDupMsg(DupMsg(grp, 30, 1, 4), true));
  EXPECT_TRUE(relogin.CheckDupMsg(DupMsg(grp, 25, 1, 5), true));
  EXPECT_FALSE(relogin.CheckDupMsg(DupMsg(grp, 26, 1, 6), true));
  // The store never got a row for 26, so this answer comes from the cache's own memory of the line
  // before.
  EXPECT_TRUE(relogin.CheckDupMsg(DupMsg(grp, 26, 1, 6), true));

  relogin.RemoveGrpCache("g");
  EXPECT_FALSE(relogin.CheckDupMsg(DupMsg(grp, 26, 1, 6), true)) << "a new window";
}

TEST(MsgDupCacheTest, KeySetsTrimToTheNewest500) {
  SessionPtr c2c = SessionNode::Make("me", 1, "bob");
  MsgDupCache cache;
  // Each message is an own one with a distinct seq, so the set of own keys grows to 1000, with
  // times 1001 to 2000.
  for (uint64_t i = 1; i <= 1000; ++i) cache.CheckDupMsg(DupMsg(c2c, i, 1000 + i, i, true), true);
  EXPECT_EQ(cache.C2COwnSizeForTesting(), 1000u);
  // The 1,001st key is the oldest of all: the trim removes it, and it is put back.
  MsgPtr oldest = DupMsg(c2c, 5000, 10, 5000, true);
  EXPECT_FALSE(cache.CheckDupMsg(oldest, true));
  // The trim leaves the 500 newest keys, those of seq 501 to 1000, and the new one makes 501.
  EXPECT_EQ(cache.C2COwnSizeForTesting(), 501u);
  EXPECT_TRUE(cache.CheckDupMsg(oldest, true));
  EXPECT_FALSE(cache.CheckDupMsg(DupMsg(c2c, 2, 1002, 2, true), true)) << "trimmed";
  EXPECT_TRUE(cache.CheckDupMsg(DupMsg(c2c, 1000, 2000, 1000, true), true)) << "kept";
}

// Against a model that remembers every seq it accepted (and stores it): on random arrival
// orders with repeats and wide jumps the cache answers exactly as the model.
TEST(MsgDupCacheTest, MatchesAReceivedSetModel) {
  SessionPtr grp = SessionNode::Make("me", 2, "g");
  // A fixed seed repeats the same arrival orders in each run, so a reported round and step can be
  // reproduced.
  std::mt19937_64 rng(20261214);
  for (int round = 0; round < 20; ++round) {
    DupStoreModel store;
    MsgDupCache cache(store.Check());
    std::set<uint64_t> received;
    uint64_t top = 1;
    for (int i = 0; i < 3000; ++i) {
      uint64_t seq;
      // One draw in four moves past the top, now and then by up to 3000; one picks from the whole
      // range so far; the other two stay within the newest 40.
      switch (rng() % 4) {
        case 0:
          seq = top + 1 + rng() % (rng() % 8 == 0 ? 3000 : 5);
          break;
        case 1:
          seq = 1 + rng() % (top + 1);
          break;
        default:
          // Subtracting at most 39 from a top above 40 cannot wrap below zero. The other branch
          // may pass the top, which is why top is updated afterwards.
          seq = top > 40 ? top - rng() % 40 : 1 + rng() % 40;
      }
      top = std::max(top, seq);
      bool expect_dup = received.count(seq) != 0;
      ASSERT_EQ(cache.CheckDupMsg(DupMsg(grp, seq, 1, seq), true), expect_dup)
          << "round " << round << " step " << i << " seq " << seq;
      if (!expect_dup) {
        received.insert(seq);
        // The cache asks the store about seqs it has left behind, so the store must learn of each
        // accepted one at once.
        store.rows.insert({"g", seq});
      }
    }
  }
}

}  // namespace
}  // namespace imcore
