#include "imcore/src/messages/session.h"

#include <gtest/gtest.h>

#include <thread>

#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_caches.h"

namespace imcore {
namespace {

MsgPtr SessionMsg(const SessionPtr& s, int64_t time, uint64_t rand, bool read = false,
                  bool self = false, int32_t status = 2) {
  pb::Msg r;
  r.set_server_time(time);
  r.set_rand(rand);
  r.set_is_read(read);
  r.set_is_self(self);
  r.set_status(status);
  return std::make_shared<MsgNode>(r, s);
}

TEST(SessionCacheTest, KeysCountsAndIndexes) {
  SessionCache cache("me");
  EXPECT_EQ(Session::GetSid(nullptr), "(NULL_SID)");
  EXPECT_EQ(Session::GetType(nullptr), 0);
  EXPECT_EQ(Session::GetName(nullptr), "(NULL_NAME)");
  EXPECT_EQ(Session::GetActiveTime(nullptr), 0);
  EXPECT_FALSE(Session::IsValid(nullptr));
  SessionPtr a = cache.NewSession(1, "bob");
  EXPECT_EQ(a->identifier(), "me");
  EXPECT_EQ(cache.NewSession(1, "bob"), a);
  EXPECT_FALSE(cache.AddSession(SessionNode::Make("me", 1, "bob")));
  EXPECT_EQ(cache.GetSession(1, "bob"), a);
  EXPECT_TRUE(cache.AddSession(SessionNode::Make("me", 2, "bob")));
  EXPECT_EQ(cache.GetSessionCount(), 0u) << "the order is rebuilt only by SortSessions";
  cache.SortSessions();
  EXPECT_EQ(cache.GetSessionCount(), 2u);
  EXPECT_EQ(cache.GetSessionByIndex(2), nullptr);
  EXPECT_EQ(cache.GetSession(3, ""), nullptr);
  cache.DeleteSession(1, "bob");
  EXPECT_EQ(cache.GetSessionCount(), 1u);
}

TEST(SessionCacheTest, SortsByActiveTimeOrNewerDraft) {
  SessionCache cache("me");
  auto add = [&](const std::string& sid, int64_t active, uint64_t draft_time, bool draft) {
    SessionPtr s = cache.NewSession(1, sid);
    s->Modify([&](pb::Session& r) {
      r.set_active_time(active);
      r.mutable_content()->set_uint64_edit_time(draft_time);
      if (draft) r.mutable_content()->set_user_define("typing");
    });
  };
  add("a", 100, 0, false);
  add("b", 50, 300, true);    // a newer draft lifts it
  add("c", 200, 900, false);  // an edit time without content is no draft
  add("d", 150, 120, true);   // an older draft changes nothing
  cache.SortSessions();
  std::vector<std::string> order;
  for (const auto& s : cache.GetSessions()) order.push_back(s->sid());
  EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "d", "a"}));
}

TEST(SessionNodeTest, AddMsgCountsUnread) {
  struct Row {
    const char* what;
    int32_t type;
    bool read, self, self_sent;
    int32_t status;
    uint32_t unread;
  };
  const Row rows[] = {
      {"received C2C", 1, false, false, false, 2, 1},  {"group", 2, false, false, false, 2, 0},
      {"read", 1, true, false, false, 2, 0},           {"own", 1, false, true, false, 2, 0},
      {"self-sent flag", 1, false, false, true, 2, 0}, {"removed", 1, false, false, false, 4, 0},
      {"system", 3, false, false, false, 2, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SessionPtr s = SessionNode::Make("me", row.type, "x");
    s->AddMsg(SessionMsg(s, 500, 1, row.read, row.self, row.status), row.self_sent);
    EXPECT_EQ(s->Snapshot().msg_unread(), row.unread);
    EXPECT_EQ(s->Snapshot().active_time(), 500);
    s->AddMsg(SessionMsg(s, 500, 1, row.read, row.self, row.status), row.self_sent);
    EXPECT_EQ(s->Snapshot().msg_unread(), row.unread) << "a message already cached counts once";
    s->AddMsg(SessionMsg(s, 400, 2, true), false);
    EXPECT_EQ(s->Snapshot().active_time(), 500) << "an older message leaves the active time";
    s->msg_cache().DeleteMsg(nullptr);
  }
}

// Drafts and unread counts written on one thread while messages arrive on another: every
// change of the record happens under the node's lock.
TEST(SessionNodeTest, DraftWritesRaceArrivingMessages) {
  SessionCache cache("me");
  SessionPtr s = cache.NewSession(1, "bob");
  std::thread task([&] {
    for (int i = 0; i < 2000; ++i) s->AddMsg(SessionMsg(s, 1000 + i, i + 1), false);
  });
  for (int i = 0; i < 2000; ++i) {
    cache.Modify(1, "bob", [i](pb::Session& r) {
      r.mutable_content()->add_elems()->set_type(1);
      if (r.content().elems_size() > 8) r.mutable_content()->clear_elems();
      r.mutable_content()->set_uint64_edit_time(static_cast<uint64_t>(i));
      if (i % 100 == 0) r.set_msg_unread(0);
    });
    (void)s->HasDraft();
    (void)s->Snapshot();
  }
  task.join();
  cache.SortSessions();
  EXPECT_EQ(cache.GetSessionCount(), 1u);
  EXPECT_EQ(s->Snapshot().active_time(), 2999);
}

}  // namespace
}  // namespace imcore
