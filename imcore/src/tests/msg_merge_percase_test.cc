// The message manager's merges, page reads and receipts against a real store. One process per
// case.
#include <gtest/gtest.h>

#include "imcore/src/callbacks.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/store/msg_store.h"
#include "imcore/src/tests/support/msg_manager_fixture.h"
#include "proto/imcore/imcore_pb.pb.h"

namespace imcore {
namespace {

// Collects what the two fakes below are told. It is global because the fakes are made inside
// factories and the test keeps no pointer to them; mu guards both fields, as the fakes may be
// called on another thread than the one that checks.
struct MergeFeeds {
  std::mutex mu;
  // Group id and notice type, in the order of the calls. The system notice row compares the whole
  // list, so a notice sent by an earlier row would make it fail.
  std::vector<std::pair<std::string, uint32_t>> notices;
  int friend_calls = 0;
};
MergeFeeds g_merge_feeds;

// Stands in for the group side: it records the system notices that a merge passes on and ignores
// everything else.
class MergeGroupAssistant final : public IGroupAssistant {
 public:
  void ApplySettings(bool, uint64_t, const std::vector<std::string>&, uint64_t,
                     const std::vector<std::string>&) override {}
  void SetListener(std::shared_ptr<IGroupAssistantCallback>) override {}
  // Each group counts as known, so no case has to add "ga" or "gb" first.
  bool HasGroup(const std::string&) override { return true; }
  void OnGroupAdd(const std::string&) override {}
  void OnGroupSystemNotice(const std::string& group_id, uint32_t type) override {
    std::lock_guard<std::mutex> lock(g_merge_feeds.mu);
    g_merge_feeds.notices.emplace_back(group_id, type);
  }
};

// Stands in for the friendship side and counts the change messages without looking at their
// content.
class MergeFriendProxy final : public IFriendshipProxy {
 public:
  void ApplySettings(bool, uint64_t, const std::vector<std::string>&,
                     std::shared_ptr<IFriendshipProxyListener>) override {}
  void Init(const std::string&, IFriendshipCallback* cb) override {
    // Completion is reported from inside Init itself, so nothing has to wait for this fake; a null
    // callback is tolerated.
    if (cb) cb->Done();
  }
  void OnFriendChangeMsg(const MsgPtr&) override {
    std::lock_guard<std::mutex> lock(g_merge_feeds.mu);
    ++g_merge_feeds.friend_calls;
  }
};

class MsgMergeTest : public testing::MsgManagerFixture {
 protected:
  // The factories are replaced before Login, so that alice's user is built with the fakes. The
  // manager is fetched last because it belongs to the logged-in user.
  void SetUp() override {
    MsgManagerFixture::SetUp();
    UserParts::Update([](UserParts& p) {
      p.group_assistant = [](const std::string&) {
        return std::make_unique<MergeGroupAssistant>();
      };
      p.friendship_proxy = [] { return std::make_unique<MergeFriendProxy>(); };
    });
    ASSERT_TRUE(Login("alice", "1001"));
    mm_ = Manager("alice");
  }
  void TearDown() override {
    // The test's own reference goes first, so that the fixture does not tear down while this case
    // still holds the manager.
    mm_.reset();
    MsgManagerFixture::TearDown();
  }
  // Builds a record whose client and server times are equal. By default it is a received message
  // with one text element; elems = 0 gives a record with no content, to which a case can add its
  // own elements.
  static pb::Msg Rec(uint64_t seq, int64_t time, uint64_t rand, bool self = false, int elems = 1,
                     const std::string& text = "hi") {
    pb::Msg r;
    r.set_seq(seq);
    r.set_server_time(time);
    r.set_client_time(time);
    r.set_rand(rand);
    r.set_is_self(self);
    r.set_status(2);
    for (int i = 0; i < elems; ++i) {
      auto* e = r.add_elems();
      e->set_type(1);
      e->mutable_text_elem()->set_text(text);
    }
    return r;
  }
  // Wraps the messages in a single session entry. An empty list still leaves the entry in the
  // batch, and a caller can add further entries to the result.
  static pb::SyncMsgsResult Batch(int32_t type, const std::string& sid,
                                  const std::vector<pb::Msg>& msgs) {
    pb::SyncMsgsResult b;
    auto* e = b.add_session_msgs();
    e->mutable_session()->set_type(type);
    e->mutable_session()->set_sid(sid);
    for (const auto& m : msgs) *e->add_msgs() = m;
    return b;
  }
  // Merges on the Task queue, as every caller does, then lets the main loop deliver.
  void Merge(const pb::SyncMsgsResult& b, bool store, bool notify) {
    ASSERT_TRUE(OnTaskQueue([&] { mm_->ProcSyncMsgsResult(b, store, notify); }));
    // The IO queue is drained before the main loop runs, so by the time Merge returns the saves
    // are finished and the callbacks queued so far have been delivered on this thread.
    ASSERT_TRUE(DrainIO(*mm_));
    platform::MainLoop::instance().runPending();
  }
  bool OnTaskQueue(std::function<void()> job) {
    // The job shares ownership of the flag, so a job that runs only after the wait has given up
    // still writes to live memory.
    auto done = std::make_shared<std::atomic<bool>>(false);
    mm_->PostTask(UserJob::Detached([job, done] {
      job();
      *done = true;
    }));
    return testing::WaitFor([&] { return done->load(); });
  }
  // Looks a message up by session, seq, rand, time and direction. Elements and text take no part,
  // so a record built with the default text can stand for one saved with another text.
  bool Stored(int32_t type, const std::string& sid, const pb::Msg& r) {
    return mm_->CheckMessageExist(type, sid, r.seq(), r.rand(),
                                  static_cast<uint64_t>(r.server_time()), r.is_self());
  }
  // Counts the callbacks and not the messages: one call can carry a whole list.
  size_t NewCalls() {
    std::lock_guard<std::mutex> lock(notify_->mu);
    return notify_->fresh.size();
  }
  size_t ChangedCalls() {
    std::lock_guard<std::mutex> lock(notify_->mu);
    return notify_->changed.size();
  }
  std::shared_ptr<MsgManager> mm_;
};

// Runs the rows in order on one login. State carries over from row to row, so the rows use their
// own session ids or compare with a count taken at their start; the first row expects zero calls
// and has to stay first.
TEST_F(MsgMergeTest, EdgeCases) {
  struct Row {
    const char* what;
    std::function<void()> check;
  };
  const Row rows[] = {
      {"a cookie without messages",
       [&] {
         // The session entry is present but empty. It must not create a session, while the cookie
         // has to reach both the manager's memory and the store's "Cookie" option.
         pb::SyncMsgsResult b = Batch(1, "c0", {});
         b.set_cookie("ck");
         Merge(b, true, true);
         EXPECT_FALSE(mm_->GetSessionCache().GetSession(1, "c0"));
         EXPECT_EQ(mm_->GetCookie(), "ck");
         std::string stored;
         mm_->GetMsgStore()->ReadOption("Cookie", stored);
         EXPECT_EQ(stored, "ck");
         EXPECT_EQ(NewCalls(), 0u);
       }},
      {"empty sid: C2C skipped, system accepted",
       [&] {
         Merge(Batch(1, "", {Rec(0, 100, 1)}), true, true);
         EXPECT_FALSE(mm_->GetSessionCache().GetSession(1, ""));
         // A system session is identified by its type alone, so the empty sid that drops the C2C
         // entry above is valid here.
         Merge(Batch(3, "", {Rec(0, 100, 2)}), true, true);
         EXPECT_TRUE(mm_->GetSessionCache().GetSession(3, ""));
       }},
      {"the same push twice: counted and announced once",
       [&] {
         size_t before = NewCalls();
         Merge(Batch(1, "c1", {Rec(0, 200, 3)}), true, true);
         // Seq, rand, time and direction all match the first push, so this one is taken as a
         // duplicate: one callback and an unread count of 1 after two merges.
         Merge(Batch(1, "c1", {Rec(0, 200, 3)}), true, true);
         EXPECT_EQ(NewCalls(), before + 1);
         EXPECT_EQ(mm_->GetSession(1, "c1")->Snapshot().msg_unread(), 1u);
         EXPECT_TRUE(Stored(1, "c1", Rec(0, 200, 3)));
       }},
      {"no elements: neither stored, counted nor announced",
       [&] {
         size_t before = NewCalls();
         Merge(Batch(1, "c2", {Rec(0, 300, 4, false, 0)}), true, true);
         EXPECT_EQ(NewCalls(), before);
         EXPECT_EQ(mm_->GetSession(1, "c2")->Snapshot().msg_unread(), 0u);
         EXPECT_FALSE(Stored(1, "c2", Rec(0, 300, 4, false, 0)));
       }},
      {"store false: announced only",
       [&] {
         size_t before = NewCalls();
         // With store off, the message reaches the listener but leaves no trace in the session's
         // cache, its unread count or the store.
         Merge(Batch(1, "c3", {Rec(0, 400, 5)}), false, true);
         EXPECT_EQ(NewCalls(), before + 1);
         SessionPtr s = mm_->GetSession(1, "c3");
         EXPECT_EQ(s->GetCachedMsgs(5, nullptr).size(), 0u);
         EXPECT_EQ(s->Snapshot().msg_unread(), 0u);
         EXPECT_FALSE(Stored(1, "c3", Rec(0, 400, 5)));
       }},
      {"a changed own copy: changed list even without notify, saved",
       [&] {
         Merge(Batch(1, "c4", {Rec(0, 500, 6, true, 1, "first")}), true, true);
         size_t fresh = NewCalls(), changed = ChangedCalls();
         // An identical own copy with notify off gives the baseline: without a difference there is
         // no changed callback, so the next merge alone accounts for the extra one.
         Merge(Batch(1, "c4", {Rec(0, 500, 6, true, 1, "first")}), true, false);
         EXPECT_EQ(ChangedCalls(), changed) << "an identical copy is no change";
         // Seq 0 and rand 6 still name the same message, while time goes from 500 to 505 and the
         // text differs. It is therefore reported as changed and not as new, and the lookup below
         // asks with the new time.
         Merge(Batch(1, "c4", {Rec(0, 505, 6, true, 1, "edited")}), true, false);
         EXPECT_EQ(NewCalls(), fresh);
         EXPECT_EQ(ChangedCalls(), changed + 1);
         EXPECT_TRUE(Stored(1, "c4", Rec(0, 505, 6, true)));
       }},
      {"system notices feed the group and friend caches",
       [&] {
         // Starts without elements, so the record holds just the two group reports and the friend
         // element added below.
         pb::Msg r = Rec(0, 600, 7, false, 0);
         for (const char* g : {"ga", "gb"}) {
           auto* e = r.add_elems();
           e->set_type(12);
           e->mutable_group_report_elem()->set_group_id(g);
           e->mutable_group_report_elem()->set_type(4);
         }
         r.add_elems()->set_type(13);
         Merge(Batch(3, "", {r}), true, true);
         std::lock_guard<std::mutex> lock(g_merge_feeds.mu);
         // Each type 12 element gives one notice with its own group id and type, in element order;
         // the single type 13 element gives one friend call.
         EXPECT_EQ(g_merge_feeds.notices,
                   (std::vector<std::pair<std::string, uint32_t>>{{"ga", 4}, {"gb", 4}}));
         EXPECT_EQ(g_merge_feeds.friend_calls, 1);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.check();
  }
  std::lock_guard<std::mutex> lock(notify_->mu);
  EXPECT_TRUE(notify_->on_main);
}

// One batch touches two sessions and mixes a changed message with new ones. The new ones from both
// sessions arrive in one call and the changed one in a call of its own.
TEST_F(MsgMergeTest, NewMessagesInBatchOrderBeforeChangedOnes) {
  Merge(Batch(1, "bob", {Rec(0, 100, 1, true, 1, "v1")}), true, true);
  // Rand 1 is the message merged above with a later time and another text; rand 2 is new.
  pb::SyncMsgsResult b = Batch(1, "bob", {Rec(0, 101, 1, true, 1, "v2"), Rec(0, 200, 2)});
  auto* e = b.add_session_msgs();
  e->mutable_session()->set_type(2);
  e->mutable_session()->set_sid("g");
  *e->add_msgs() = Rec(7, 150, 3);
  *e->add_msgs() = Rec(8, 160, 4);
  {
    // The lock ends with this block, before Merge delivers callbacks on this same thread; keeping
    // a std::mutex held there could block a callback that takes it. Only fresh is cleared, as the
    // first merge is expected to add nothing to changed.
    std::lock_guard<std::mutex> lock(notify_->mu);
    notify_->fresh.clear();
  }
  Merge(b, true, true);
  std::lock_guard<std::mutex> lock(notify_->mu);
  ASSERT_EQ(notify_->fresh.size(), 1u);
  std::vector<uint64_t> rands;
  for (const auto& m : notify_->fresh[0]) rands.push_back(m->record().rand());
  // The times are 200, 150 and 160, so the expected order follows the batch and not the clock.
  EXPECT_EQ(rands, (std::vector<uint64_t>{2, 3, 4}));
  ASSERT_EQ(notify_->changed.size(), 1u);
  EXPECT_EQ(notify_->changed[0][0]->record().elems(0).text_elem().text(), "v2");
}

// Stores 30 messages with rand 1 to 30, a higher rand being newer, then reads them back in two
// pages.
TEST_F(MsgMergeTest, PagesFromCacheThenStore) {
  std::vector<pb::Msg> recs;
  for (uint64_t i = 1; i <= 30; ++i) recs.push_back(Rec(0, 1000 + static_cast<int64_t>(i), i));
  Merge(Batch(1, "bob", recs), true, false);
  SessionPtr bob = mm_->GetSession(1, "bob");
  // Turns the asynchronous read into a blocking one by running the main loop until either callback
  // fires. A failure also ends the wait and leaves the page empty, so the size check reports it.
  auto page = [&](uint32_t count, const MsgPtr& last) {
    std::vector<MsgPtr> out;
    bool done = false;
    mm_->GetMsgsInternal(
        bob, count, last,
        [&](const std::vector<MsgPtr>& m) {
          out = m;
          done = true;
        },
        [&](int32_t, const std::string&) { done = true; });
    EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return done; }));
    return out;
  };
  // The cache holds the newest 20: a page of 20 comes from it alone.
  std::vector<MsgPtr> first = page(20, nullptr);
  ASSERT_EQ(first.size(), 20u);
  // Pages run from newest to oldest.
  EXPECT_EQ(first.front()->record().rand(), 30u);
  // From the 15th newest: 5 cached, 15 read below the oldest cached.
  std::vector<MsgPtr> second = page(20, first[14]);
  // first[14] has rand 16, so the cache still offers 15 to 11. That leaves 15 of the 20 to ask the
  // store for, which has only 10 to 1 left: 5 + 10 = 15 messages.
  ASSERT_EQ(second.size(), 15u);
  EXPECT_EQ(second.front()->record().rand(), 15u);
  EXPECT_EQ(second.back()->record().rand(), 1u);
}

// A roamed page that begins with a message already in the store joins up with local history, so
// its oldest message keeps flag 0. If that message is not stored, it gets flag 1, which HasGap
// reports.
TEST_F(MsgMergeTest, RoamedPageGapFlag) {
  SessionPtr bob = mm_->GetSessionCache().NewSession(1, "bob");
  auto stored = std::make_shared<MsgNode>(Rec(0, 100, 1), bob);
  mm_->StoreMsg(stored);
  ASSERT_TRUE(DrainIO(*mm_));
  for (bool oldest_stored : {true, false}) {
    SCOPED_TRACE(oldest_stored);
    // Base 1 repeats the stored message (rand 1, time 100). Base 10 gives rand 10 at time 109,
    // which is not in the store.
    uint64_t base = oldest_stored ? 1 : 10;
    std::vector<MsgPtr> out;
    mm_->ProcRambleMsgsResult(Batch(1, "bob",
                                    {Rec(0, 100 + static_cast<int64_t>(base) - 1, base),
                                     Rec(0, 300, base + 100), Rec(0, 300, base + 100)}),
                              &out, false);
    // The last two records are identical, yet both come back in the page: duplicates are not
    // removed from the output.
    EXPECT_EQ(out.size(), 3u);
    ASSERT_TRUE(DrainIO(*mm_));
    MsgPtr found = mm_->FindMessage(bob, 0, base, static_cast<uint64_t>(99 + base), false);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->record().flag(), oldest_stored ? 0u : 1u);
  }
}

// The first receipt succeeds later and is awaited. The refused ones are checked straight after the
// call, so their failure callback has to run before ReportC2CReceipt returns.
TEST_F(MsgMergeTest, ReceiptsAnswerOnce) {
  std::atomic<int> code{-1};
  auto fail = [&](int32_t c, const std::string&) { code = c; };
  mm_->ReportC2CReceipt(
      "bob", 100, [&] { code = 0; }, fail);
  ASSERT_TRUE(testing::WaitFor([&] { return code.load() == 0; }));
  EXPECT_EQ(mm_->GetC2CReceiptTimeCache().Get("bob"), 100u);
  // Reset so that the earlier success cannot pass for the answer to the second call.
  code = -1;
  mm_->ReportC2CReceipt(
      "bob", 100, [&] { code = 0; }, fail);
  // The cached receipt time is already 100, so the same time again is refused.
  EXPECT_EQ(code.load(), 6017);
  // A user that refuses IO jobs: 6014 at once and the cached time stays.
  auto lone = std::make_shared<MsgManager>("nobody");
  ASSERT_TRUE(lone->Init(
      true, [] {}, nullptr));
  code = -1;
  lone->ReportC2CReceipt(
      "bob", 200, [&] { code = 0; }, fail);
  EXPECT_EQ(code.load(), 6014);
  // Get returns 0 for a user without a receipt, which shows that the refused time 200 was not
  // recorded.
  EXPECT_EQ(lone->GetC2CReceiptTimeCache().Get("bob"), 0u);
}

}  // namespace
}  // namespace imcore
