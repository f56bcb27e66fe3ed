// A conversation node and the messages it caches keep each other alive, so only the node the
// session cache holds may keep messages. Each case attaches messages to a node the cache does
// not hold (any more) the way one of the core's paths does, lets every holder go, and expects
// the node freed; the process's LeakSanitizer run checks the same at exit. Real manager, real
// SQLite store; one process per case.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imcore/src/callbacks.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/tests/support/msg_manager_fixture.h"
#include "platform/MainLoop.h"
#include "proto/imcore/imcore_pb.pb.h"

namespace imcore {
namespace {

pb::Msg SrRecord(uint64_t seq, int64_t time, uint64_t rand, const std::string& text) {
  pb::Msg r;
  r.set_seq(seq);
  r.set_server_time(time);
  r.set_client_time(time);
  r.set_rand(rand);
  r.set_status(2);
  r.set_sender("tch_b");
  auto* e = r.add_elems();
  e->set_type(1);
  e->mutable_text_elem()->set_text(text);
  return r;
}

pb::SyncMsgsResult SrBatch(int32_t type, const std::string& sid, const pb::Msg& record) {
  pb::SyncMsgsResult batch;
  auto* entry = batch.add_session_msgs();
  entry->mutable_session()->set_type(type);
  entry->mutable_session()->set_sid(sid);
  *entry->add_msgs() = record;
  return batch;
}

struct SrPage {
  std::atomic<int> calls{0};
  std::vector<MsgPtr> msgs;
};

class SrPageRecorder : public IGetMsgs {
 public:
  explicit SrPageRecorder(std::shared_ptr<SrPage> out) : out_(std::move(out)) {}
  void Done(const std::vector<MsgPtr>& msgs) override {
    out_->msgs = msgs;
    ++out_->calls;
    delete this;
  }
  void Fail(int32_t, const std::string&) override {
    ++out_->calls;
    delete this;
  }

 private:
  std::shared_ptr<SrPage> out_;
};

class SessionReleaseTest : public testing::MsgManagerFixture {
 protected:
  void SetUp() override {
    MsgManagerFixture::SetUp();
    ASSERT_TRUE(Login("alice", "1001"));
    mm_ = Manager("alice");
    ASSERT_TRUE(mm_);
  }
  void TearDown() override {
    mm_.reset();
    MsgManagerFixture::TearDown();
  }
  // A pushed message merged as the push intake merges it, on the "Task" queue.
  void Push(int32_t type, const std::string& sid, const pb::Msg& record) {
    pb::SyncMsgsResult batch = SrBatch(type, sid, record);
    std::shared_ptr<MsgManager> mm = mm_;
    ASSERT_TRUE(mm->PostTask(
        UserJob::Detached([mm, batch] { mm->ProcSyncMsgsResult(batch, true, false); })));
    ASSERT_TRUE(DrainTask(*mm_));
    ASSERT_TRUE(DrainIO(*mm_));
  }
  std::shared_ptr<SrPage> LocalPage(const SessionPtr& s) {
    auto out = std::make_shared<SrPage>();
    Session::GetLocalMsgs(s, 10, nullptr, new SrPageRecorder(out));
    EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return out->calls.load() > 0; }));
    EXPECT_TRUE(DrainTask(*mm_));
    platform::MainLoop::instance().runPending();
    return out;
  }

  std::shared_ptr<MsgManager> mm_;
};

// The push intake looks the conversation's node up, then a quit-group answer (another thread)
// deletes the conversation, then the intake adds the pushed message to the node it holds. The
// message stays out of the deleted node, which goes with its last holder; a later push makes
// the conversation anew.
TEST_F(SessionReleaseTest, APushMergedIntoAConversationDeletedMeanwhileDoesNotKeepItsNode) {
  Push(2, "class1", SrRecord(1, Now(), 11, "LiveCommand_OpenMic"));
  SessionPtr held = mm_->GetSession(2, "class1");
  ASSERT_TRUE(held);
  ASSERT_EQ(held->GetCachedMsgs(10, nullptr).size(), 1u);

  ASSERT_TRUE(mm_->DeleteSession(2, "class1", false));
  EXPECT_FALSE(mm_->GetSessionCache().GetSession(2, "class1"));
  auto late = std::make_shared<MsgNode>(SrRecord(2, Now(), 12, "LiveCommand_CloseMic"), held);
  held->AddMsg(late, false);
  EXPECT_TRUE(held->GetCachedMsgs(10, nullptr).empty());

  const std::weak_ptr<SessionNode> gone = held;
  held.reset();
  late.reset();
  EXPECT_TRUE(gone.expired()) << "the deleted conversation's node is kept by its message";

  Push(2, "class1", SrRecord(3, Now() + 1, 13, "LiveCommand_OpenMic"));
  SessionPtr again = mm_->GetSession(2, "class1");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetCachedMsgs(10, nullptr).size(), 1u);
}

// A second node of a cached conversation (as a conversation object makes one when it looks
// the conversation up before the cache has it) that messages reach without a send: a page of
// stored history, a local save, an import. None keeps the second node alive; the cached node
// keeps its messages.
TEST_F(SessionReleaseTest, MessagesReachingASecondNodeOfAConversationDoNotKeepIt) {
  struct Row {
    const char* path;
    std::function<void(const SessionPtr&)> attach;
  };
  const Row rows[] = {
      {"history page", [this](const SessionPtr& s) { EXPECT_EQ(LocalPage(s)->msgs.size(), 2u); }},
      {"local save",
       [this](const SessionPtr& s) {
         auto m = std::make_shared<MsgNode>(SrRecord(0, Now() + 5, 21, "saved"), nullptr);
         EXPECT_EQ(Session::SaveMsg(s, m, "tch_b", true), 0);
       }},
      {"import",
       [this](const SessionPtr& s) {
         auto m = std::make_shared<MsgNode>(SrRecord(0, Now() + 6, 22, "imported"), nullptr);
         EXPECT_EQ(Session::ImportMsgs(s, {m}), 0);
       }},
  };
  Push(1, "tch_b", SrRecord(1, Now(), 11, "one"));
  Push(1, "tch_b", SrRecord(2, Now() + 1, 12, "two"));
  SessionPtr cached = mm_->GetSession(1, "tch_b");
  ASSERT_TRUE(cached);
  for (const Row& row : rows) {
    SessionPtr second = mm_->NewSession(1, "tch_b");
    ASSERT_NE(second, cached);
    row.attach(second);
    ASSERT_TRUE(DrainTask(*mm_));
    ASSERT_TRUE(DrainIO(*mm_));
    platform::MainLoop::instance().runPending();
    const std::weak_ptr<SessionNode> gone = second;
    second.reset();
    EXPECT_TRUE(gone.expired()) << row.path << ": the second node is kept by its messages";
  }
  EXPECT_EQ(cached->GetCachedMsgs(10, nullptr).size(), 2u);
}

// The login's load reads a stored conversation while that conversation's node is already
// cached (a merge or a send on the "Task" queue made it first): the stored messages go into the
// cached node, and the node read from the store is not kept by them (LeakSanitizer at exit).
TEST_F(SessionReleaseTest, TheLoadOfAConversationAlreadyCachedFillsTheCachedNode) {
  Push(1, "tch_b", SrRecord(1, Now(), 11, "one"));
  SessionPtr cached = mm_->GetSession(1, "tch_b");
  ASSERT_TRUE(cached);
  cached->msg_cache().DeleteMsg(nullptr);

  std::atomic<int> loaded{0};
  mm_->LoadFromStore([&] { ++loaded; }, [&](int32_t, const std::string&) { ++loaded; });
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return loaded.load() > 0; }));
  EXPECT_EQ(mm_->GetSession(1, "tch_b"), cached);
  std::vector<MsgPtr> kept = cached->GetCachedMsgs(10, nullptr);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]->session(), cached);
}

// Logout lets every conversation go: one the user's conversation object still holds keeps no
// message, also one pushed to it after the logout's clearing began.
TEST_F(SessionReleaseTest, ANodeHeldPastLogoutTakesNoMessages) {
  Push(2, "class1", SrRecord(1, Now(), 11, "LiveCommand_OpenMic"));
  SessionPtr held = mm_->GetSession(2, "class1");
  ASSERT_TRUE(held);
  mm_->GetSessionCache().Clear();
  held->AddMsg(std::make_shared<MsgNode>(SrRecord(2, Now(), 12, "late"), held), false);
  EXPECT_TRUE(held->GetCachedMsgs(10, nullptr).empty());
  const std::weak_ptr<SessionNode> gone = held;
  held.reset();
  EXPECT_TRUE(gone.expired());
}

}  // namespace
}  // namespace imcore
