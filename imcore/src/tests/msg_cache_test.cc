/*
 * Checks the ordering, capacity, merging and paging of MsgCache through a table of small
 * scenarios, each with a cache of its own. Group messages are ordered by sequence number and C2C
 * messages with equal sequence numbers by time, and reads return the newest first. The rand of
 * each message serves as its label, so expected contents are written as lists of rands.
 */
#include "imcore/src/messages/msg_cache.h"

#include <gtest/gtest.h>

#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/session.h"

namespace imcore {
namespace {

// Server and client time get the same value. Status defaults to 2, the state in which UpdateCache
// accepts an own message; the scenarios use 1 for sending and 3 for failed.
MsgPtr CacheMsg(const SessionPtr& s, uint64_t seq, int64_t time, uint64_t rand, bool self = false,
                int32_t status = 2) {
  pb::Msg r;
  r.set_seq(seq);
  r.set_server_time(time);
  r.set_client_time(time);
  r.set_rand(rand);
  r.set_is_self(self);
  r.set_status(status);
  return std::make_shared<MsgNode>(r, s);
}

// Lists the cache from newest to oldest. The limit of 100 is far above the capacity of 20, so
// nothing is cut off, and back() is the next message to be dropped.
std::vector<uint64_t> CachedRands(MsgCache& c) {
  std::vector<uint64_t> out;
  for (const auto& m : c.GetMsgs(100, nullptr)) out.push_back(m->record().rand());
  return out;
}

TEST(MsgCacheTest, EdgeCases) {
  SessionPtr grp = SessionNode::Make("me", 2, "g");
  SessionPtr c2c = SessionNode::Make("me", 1, "bob");
  struct Row {
    const char* what;
    std::function<void()> check;
  };
  const Row rows[] = {
      {"21st message drops the oldest",
       [&] {
         // All times are equal, so the sequence number alone decides that message 1 goes.
         MsgCache c("me", 2);
         for (uint64_t i = 1; i <= 21; ++i) EXPECT_TRUE(c.AddMsg(CacheMsg(grp, i, 100, i)));
         EXPECT_EQ(c.Size(), 20u);
         EXPECT_EQ(CachedRands(c).back(), 2u);
       }},
      {"older than all 20: true, yet not kept",
       [&] {
         MsgCache c("me", 1);
         for (uint64_t i = 1; i <= 20; ++i) c.AddMsg(CacheMsg(c2c, 0, 100 + i, i));
         MsgPtr old = CacheMsg(c2c, 0, 50, 99);
         // The return value says the message was not a duplicate, not that it was stored: time 50
         // is older than the cached 101 to 120.
         EXPECT_TRUE(c.AddMsg(old));
         EXPECT_EQ(CachedRands(c).back(), 1u);
       }},
      {"same group message twice",
       [&] {
         MsgCache c("me", 2);
         EXPECT_TRUE(c.AddMsg(CacheMsg(grp, 5, 100, 7)));
         EXPECT_FALSE(c.AddMsg(CacheMsg(grp, 5, 100, 7)));
       }},
      {"own C2C copies 7 s apart are one entry, 11 s apart two; received never merge",
       [&] {
         MsgCache c("me", 1);
         EXPECT_TRUE(c.AddMsg(CacheMsg(c2c, 3, 100, 9, true)));
         EXPECT_FALSE(c.AddMsg(CacheMsg(c2c, 3, 107, 9, true)));
         EXPECT_FALSE(c.AddMsg(CacheMsg(c2c, 3, 93, 9, true)));
         // The distance is measured to the cached copy at 100, since the one at 107 was merged and
         // not kept. 111 is 11 s away and becomes an entry of its own.
         EXPECT_TRUE(c.AddMsg(CacheMsg(c2c, 3, 111, 9, true)));
         EXPECT_TRUE(c.AddMsg(CacheMsg(c2c, 4, 200, 8)));
         EXPECT_TRUE(c.AddMsg(CacheMsg(c2c, 4, 205, 8)));
         EXPECT_EQ(c.Size(), 4u);
       }},
      {"own group message with seq 0 is the oldest, moves after UpdateCache",
       [&] {
         MsgCache c("me", 2);
         // Until a sequence number is assigned, 0 sorts this message below the others despite its
         // later time of 500.
         MsgPtr mine = CacheMsg(grp, 0, 500, 1, true);
         c.AddMsg(mine);
         for (uint64_t i = 1; i <= 19; ++i) c.AddMsg(CacheMsg(grp, i, 100, 100 + i));
         EXPECT_EQ(CachedRands(c).back(), 1u);
         c.UpdateCache(mine, 50, 501);
         EXPECT_EQ(CachedRands(c).front(), 1u);
         EXPECT_EQ(mine->record().seq(), 50u);
         EXPECT_EQ(mine->record().server_time(), 501);
         // The cache is full, so these two push out sequence numbers 1 and 2, while the updated
         // message stays in front with 50.
         c.AddMsg(CacheMsg(grp, 20, 100, 120));
         c.AddMsg(CacheMsg(grp, 21, 100, 121));
         EXPECT_EQ(c.Size(), 20u);
         EXPECT_EQ(CachedRands(c).front(), 1u) << "no longer the first dropped";
       }},
      {"UpdateCache ignores received and unsent messages",
       [&] {
         MsgCache c("me", 2);
         MsgPtr other = CacheMsg(grp, 3, 100, 1, false);
         MsgPtr sending = CacheMsg(grp, 0, 100, 2, true, 1);
         MsgPtr failed = CacheMsg(grp, 0, 100, 3, true, 3);
         for (auto& m : {other, sending, failed}) {
           c.AddMsg(m);
           uint64_t seq = m->record().seq();
           c.UpdateCache(m, 77, 999);
           EXPECT_EQ(m->record().seq(), seq);
           EXPECT_EQ(m->record().server_time(), 100);
         }
         // The refused updates leave the order alone: sequence number 3 leads, and of the two with
         // 0 the one added later comes first.
         EXPECT_EQ(CachedRands(c), (std::vector<uint64_t>{1, 3, 2}));
       }},
      {"ReplaceMsg: identical wire form keeps the cached handle",
       [&] {
         MsgCache c("me", 2);
         MsgPtr cached = CacheMsg(grp, 4, 100, 1, true);
         c.AddMsg(cached);
         EXPECT_FALSE(c.ReplaceMsg(CacheMsg(grp, 4, 100, 1, true)));
         EXPECT_EQ(c.GetMsgs(1, nullptr)[0], cached);
       }},
      {"ReplaceMsg: a changed own C2C copy is replaced and reported",
       [&] {
         MsgCache c("me", 1);
         c.AddMsg(CacheMsg(c2c, 4, 100, 1, true));
         // Three seconds apart still counts as the same own message, so the new text replaces the
         // entry instead of adding a second one.
         MsgPtr changed = CacheMsg(c2c, 4, 103, 1, true);
         changed->record().add_elems()->set_type(1);
         changed->record().mutable_elems(0)->mutable_text_elem()->set_text("edited");
         EXPECT_TRUE(c.ReplaceMsg(changed));
         EXPECT_EQ(c.GetMsgs(1, nullptr)[0], changed);
         EXPECT_EQ(c.Size(), 1u);
       }},
      {"DeleteMsg with the third newest keeps the two newer; empty handle empties",
       [&] {
         MsgCache c("me", 2);
         std::vector<MsgPtr> m;
         for (uint64_t i = 1; i <= 5; ++i) {
           m.push_back(CacheMsg(grp, i, 100, i));
           c.AddMsg(m.back());
         }
         // Removes the given message and everything older, so 3, 2 and 1 go.
         c.DeleteMsg(m[2]);
         EXPECT_EQ(CachedRands(c), (std::vector<uint64_t>{5, 4}));
         c.DeleteMsg(nullptr);
         EXPECT_EQ(c.Size(), 0u);
       }},
      {"GetMsgs pages",
       [&] {
         MsgCache c("me", 1);
         std::vector<MsgPtr> m;
         for (uint64_t i = 1; i <= 3; ++i) {
           m.push_back(CacheMsg(c2c, 0, 100 + static_cast<int64_t>(i), i));
           c.AddMsg(m.back());
         }
         EXPECT_EQ(c.GetMsgs(5, nullptr).size(), 3u);
         EXPECT_EQ(c.GetMsgs(5, nullptr)[0], m[2]);
         // A handle acts as an exclusive starting point: only older messages are returned, none
         // for the oldest and two for the newest.
         EXPECT_TRUE(c.GetMsgs(5, m[0]).empty());
         EXPECT_EQ(c.GetMsgs(5, m[2]).size(), 2u);
         // Unlike DeleteMsg, this takes out the single message and keeps the older one.
         c.RemoveMsg(m[1]);
         EXPECT_EQ(CachedRands(c), (std::vector<uint64_t>{3, 1}));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.check();
  }
}

}  // namespace
}  // namespace imcore
