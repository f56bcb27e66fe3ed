// Operations of one message against its owner's manager and a real store. One process per case.
#include <gtest/gtest.h>

#include "imcore/src/friendship/friend_profile.h"
#include "imcore/src/groups/group_info.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/store/msg_store.h"
#include "imcore/src/tests/support/msg_manager_fixture.h"

namespace imcore {
namespace {

// Wraps records straight into handles on alice's sessions, without going through a merge, so each
// case decides what reaches the session cache and the store.
class MsgOpsTest : public testing::MsgManagerFixture {
 protected:
  void SetUp() override {
    MsgManagerFixture::SetUp();
    ASSERT_TRUE(Login("alice", "1001"));
    mm_ = Manager("alice");
  }
  void TearDown() override {
    mm_.reset();
    MsgManagerFixture::TearDown();
  }
  // Makes a received message with status 2 and one element. Rand is seq + 500, so a message with
  // seq 0 is later found by rand 500; a null session gives a message that belongs to no
  // conversation.
  Msg Make(const SessionPtr& s, uint64_t seq, int64_t time, bool read = false) {
    pb::Msg r;
    r.set_seq(seq);
    r.set_server_time(time);
    r.set_rand(seq + 500);
    r.set_is_read(read);
    r.set_status(2);
    r.add_elems()->set_type(1);
    return Msg(std::make_shared<MsgNode>(r, s));
  }
  std::shared_ptr<MsgManager> mm_;
};

// Read state comes from per-conversation caches: a group message compares its seq with the group's
// read seq, a C2C message its time with the read time. Both limits are inclusive.
TEST_F(MsgOpsTest, ReadStates) {
  SessionPtr g = mm_->GetSessionCache().NewSession(2, "g");
  SessionPtr bob = mm_->GetSessionCache().NewSession(1, "bob");
  Msg gm = Make(g, 10, 100, true);
  EXPECT_TRUE(gm.is_read()) << "no entry: the record decides";
  mm_->GetGroupSeqCache().Update("g", [](GroupSeqCache::Pair& p) { p.read = 9; });
  // Read seq 9 is below the message's 10. Once the cache has an entry, it overrides the record,
  // which still says read.
  EXPECT_FALSE(gm.is_read());
  mm_->GetGroupSeqCache().Update("g", [](GroupSeqCache::Pair& p) { p.read = 10; });
  EXPECT_TRUE(gm.is_read());
  // No receipt was ever entered for the group, yet the message counts as read by the others.
  EXPECT_TRUE(gm.is_peer_read());

  Msg cm = Make(bob, 0, 1000);
  EXPECT_FALSE(cm.is_read());
  EXPECT_TRUE(mm_->GetC2CReadedTimeCache().HasForTesting("bob")) << "the lookup adds an entry";
  mm_->GetC2CReadedTimeCache().Update("bob", 999);
  // The message's time is 1000: a read time of 999 does not reach it, 1000 does.
  EXPECT_FALSE(cm.is_read());
  mm_->GetC2CReadedTimeCache().Update("bob", 1000);
  EXPECT_TRUE(cm.is_read());
  // The peer's side uses the receipt time cache, so reading the message here changes nothing
  // there.
  EXPECT_FALSE(cm.is_peer_read());
  mm_->GetC2CReceiptTimeCache().Update("bob", 1000);
  EXPECT_TRUE(cm.is_peer_read());

  // Without a conversation there is no cache to ask, so both states answer read, and the storage
  // operations return false.
  Msg lone = Make(nullptr, 1, 1);
  EXPECT_TRUE(lone.is_read());
  EXPECT_TRUE(lone.is_peer_read());
  EXPECT_EQ(lone.GetRecvFlag(), 0u);
  EXPECT_FALSE(lone.StoreMsg());
  EXPECT_FALSE(lone.DeleteFromStorage());
}

// Removing keeps the message and marks it with status 4; deleting takes it out of both the store
// and the session's cache.
TEST_F(MsgOpsTest, RemoveAndDelete) {
  // With 3 unread the count drops to 2. With 0 it must stay 0, since the unsigned counter would
  // otherwise wrap to a huge number.
  for (uint32_t unread : {3u, 0u}) {
    SCOPED_TRACE(unread);
    // Each pass has its own session, "bob3" and "bob0", so the second does not meet rows of the
    // first under its own sid.
    SessionPtr bob = mm_->GetSessionCache().NewSession(1, "bob" + std::to_string(unread));
    bob->Modify([unread](pb::Session& r) { r.set_msg_unread(unread); });
    ASSERT_TRUE(mm_->SaveSession(bob));
    Msg m = Make(bob, 0, 2000);
    bob->AddMsg(m.GetNode(), true);
    ASSERT_TRUE(m.StoreMsg());
    EXPECT_TRUE(m.remove());
    EXPECT_EQ(m.GetStatus(), 4);
    EXPECT_EQ(bob->Snapshot().msg_unread(), unread ? unread - 1 : 0u);
    // Saves go through the IO queue, so the store is read only after it has run dry.
    ASSERT_TRUE(DrainIO(*mm_));
    MsgPtr stored = mm_->FindMessage(bob, 0, 500, 2000, false);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->record().status(), 4);
    std::vector<SessionPtr> rows;
    mm_->GetMsgStore()->ReadSessions(rows);
    for (const auto& row : rows) {
      // The store returns all sessions, including the one from the earlier pass, so the row is
      // picked by sid.
      if (row->sid() == bob->sid())
        EXPECT_EQ(row->Snapshot().msg_unread(), unread ? unread - 1 : 0u);
    }
    EXPECT_TRUE(m.DeleteFromStorage());
    ASSERT_TRUE(DrainIO(*mm_));
    EXPECT_FALSE(mm_->FindMessage(bob, 0, 500, 2000, false));
    EXPECT_TRUE(bob->GetCachedMsgs(5, nullptr).empty());
  }
}

// Walks one message through its setters. Where the case writes to the record directly, it calls
// settle first.
TEST_F(MsgOpsTest, FieldsPushSettingsCopyAndImport) {
  SessionPtr bob = mm_->GetSessionCache().NewSession(1, "bob");
  Msg m = Make(bob, 0, 100);
  EXPECT_TRUE(m.SetCustomInt(7));
  EXPECT_TRUE(m.SetCustomData("d"));
  EXPECT_TRUE(m.SetPriority(3));
  EXPECT_EQ(m.GetCustomInt(), 7);
  Msg lone = Make(nullptr, 0, 1);
  EXPECT_FALSE(lone.SetCustomInt(9));
  EXPECT_EQ(lone.GetCustomInt(), 9) << "the record changes without a conversation";

  // The setters save the record on the user's queues: it is changed directly below only once
  // those saves have read it.
  const auto settle = [this] { return DrainTask(*mm_) && DrainIO(*mm_); };
  OfflinePushInfo off;
  // The settings are not marked as set, so they are refused and the record does not even gain an
  // empty field.
  EXPECT_FALSE(m.SetOfflinePushInfo(off));
  EXPECT_FALSE(m.GetNode()->record().has_offline_push_info());
  ASSERT_TRUE(settle());
  m.GetNode()->record().mutable_offline_push_info()->set_sound("bell");
  // With nothing stored through the setter yet, the getter falls back to the record's
  // offline_push_info.
  EXPECT_EQ(m.GetOfflinePushInfo().apns_sound, "bell");
  off.is_set = true;
  off.desc = "class";
  off.apns_sound = "chime";
  EXPECT_TRUE(m.SetOfflinePushInfo(off));
  // Settings stored through the setter now win over the older field, which keeps "bell".
  EXPECT_EQ(m.GetOfflinePushInfo().apns_sound, "chime");
  EXPECT_EQ(m.GetNode()->record().offline_push_info().sound(), "bell") << "field 3 stays";

  Msg two = Make(bob, 0, 200);
  ASSERT_TRUE(settle());
  two.GetNode()->record().add_elems()->set_type(6);
  EXPECT_TRUE(m.CopyFrom(two));
  // Copying appends: the one element of m plus the two of the source make three. Copying a message
  // onto itself is refused.
  EXPECT_EQ(m.GetElemCount(), 3u);
  EXPECT_EQ(m.GetFlag(), 8u);
  EXPECT_FALSE(m.CopyFrom(m));

  // The time can be set only after the message has been converted to an imported one.
  EXPECT_FALSE(m.SetTime(1234));
  EXPECT_TRUE(m.ConvertToImportedMsg());
  EXPECT_TRUE(m.SetTime(1234));
  EXPECT_EQ(m.GetTime(), 1234);
  EXPECT_TRUE(m.SetSender("carl"));
  EXPECT_EQ(m.GetSender(), "carl");
  EXPECT_TRUE(m.SetBusinessCmd({"a", "b"}));
  EXPECT_EQ(m.GetNode()->record().business_cmds_size(), 2);
  // A default handle has no record to write to, so the call returns false.
  EXPECT_FALSE(Msg().SetBusinessCmd({}));

  ASSERT_TRUE(settle());
  auto* profile = m.GetNode()->record().mutable_sender_profile();
  profile->set_identifier("t");
  for (const char* v : {"1", "2"}) {
    auto* item = profile->add_custom_info();
    item->set_key("k");
    item->set_value(v);
  }
  EXPECT_EQ(m.GetSenderProfile().custom_info.at("k"), "2") << "a later item wins";
  m.GetNode()->record().mutable_sender_member_info()->set_role(300);
  m.GetNode()->record().mutable_sender_member_info()->set_member_flag(2);
  EXPECT_EQ(m.GetSenderGroupMemberProfile().role, 300);
  EXPECT_EQ(m.GetSenderGroupMemberProfile().member_flag, 2);
}

}  // namespace
}  // namespace imcore
