// The core callback adapters: each answers its caller's block once, reports the events it
// carries and frees itself exactly once. One process per case (the core context).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "imcore/src/ctx.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "orlet/CallbackAdapters.h"
#include "orlet/tests/support/FakeVixServices.h"
#include "platform/MainLoop.h"

namespace orlet {
namespace {

// Each test runs over a freshly started core with fake parts and a recording service, and tests
// create adapters with bare new, since Done or Fail ends an adapter's life. TearDown compares the
// live adapter count with the one SetUp took, so a leaked adapter fails whichever test made it.
class CallbackAdaptersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    world_ = &imcore::testing::InstallFakeParts();
    imcore::testing::StartCore();
    services_ = std::make_shared<testing::FakeVixServices>();
    setVixSdkServices(services_);
    // Taken last, after the core has started, so adapters already alive at that point are not
    // charged to the test.
    live_ = AdapterLife::liveForTesting();
  }
  void TearDown() override {
    // Compared before Shutdown, so an adapter that only the core's teardown would release still
    // counts as a leak.
    EXPECT_EQ(AdapterLife::liveForTesting(), live_) << "an adapter was not freed";
    imcore::IMCoreCtx::GetInstance().Shutdown();
    setVixSdkServices(nullptr);
  }
  // Drains the recorded lines: they are copied and cleared under one lock, so each call returns
  // just what was logged since the previous call. Tests also call it and ignore the result to drop
  // earlier lines.
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> lock(services_->mu);
    std::vector<std::string> out;
    for (const auto& l : services_->lines) out.push_back(l.text);
    services_->lines.clear();
    return out;
  }
  imcore::testing::FakeWorld* world_ = nullptr;
  std::shared_ptr<testing::FakeVixServices> services_;
  int live_ = 0;
};

TEST_F(CallbackAdaptersTest, SendMsgHandlerLinesAndReports) {
  struct Row {
    const char* name;
    bool withBlocks;
    bool done;
    std::string line;
    std::string answer;
  };
  // The word after Callback tells whether the caller had set the block that was needed, not how
  // the send went. A failed send with a fail block logs Succ with code=6004, while a successful
  // send without a succ block logs Fail.
  const Row rows[] = {
      {"done with blocks", true, true, "SendMsg|5-Callback|Succ|", "succ"},
      {"done without", false, true, "SendMsg|5-Callback|Fail|user not set succ cb", ""},
      {"fail with blocks", true, false, "SendMsg|5-Callback|Succ|code=6004, msg=bad", "fail6004"},
      {"fail without", false, false,
       "SendMsg|5-Callback|Fail|user not set fail cb:code=6004, msg=bad", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    texts();
    // The counter keeps growing over the rows, so each row measures its own increase.
    const int before = world_->report_events.load();
    std::string answer;
    AdapterSucc succ;
    AdapterFail fail;
    if (row.withBlocks) {
      succ = [&] { answer = "succ"; };
      fail = [&](int32_t c, const std::string&) { answer = "fail" + std::to_string(c); };
    }
    // Done or Fail frees the handler, so h dangles afterwards and the checks below read only
    // locals and fixture state. Without blocks, succ and fail are empty functions that the handler
    // must not call.
    auto* h = new SendMsgHandler(succ, fail);
    if (row.done) {
      h->Done();
    } else {
      h->Fail(6004, "bad");
    }
    EXPECT_EQ(answer, row.answer);
    EXPECT_EQ(texts(), std::vector<std::string>{row.line});
    // One event is reported in all four rows, even when there is no block to answer.
    EXPECT_EQ(world_->report_events.load(), before + 1);
  }
}

TEST_F(CallbackAdaptersTest, GroupSingleRecordAdapters) {
  imcore::MemberInfo m;
  m.member = "me";
  m.msg_flag = 2;
  struct Row {
    size_t records;
    bool self;  // GroupSelfCallbackImpl, else the receive option
    std::string answer;
  };
  // Both adapters turn a list into one value. An empty list gives 6003 through the fail block, and
  // for the self adapter two records do as well, so it accepts exactly one.
  const Row rows[] = {{0, true, "fail6003:no succ result"},
                      {1, true, "member:me"},
                      {2, true, "fail6003:no succ result"},
                      {1, false, "opt:2"},
                      {0, false, "fail6003:no succ result"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.records) + (row.self ? " self" : " opt"));
    std::string answer;
    AdapterFail fail = [&](int32_t c, const std::string& t) {
      answer = "fail" + std::to_string(c) + ":" + t;
    };
    // Holds row.records copies of m, so the two-record row shows that even identical records are
    // refused rather than merged.
    std::vector<imcore::MemberInfo> list(row.records, m);
    if (row.self) {
      (new GroupSelfCallbackImpl(
           [&](const VixGroupMemberInfo& v) { answer = "member:" + v.member; }, fail))
          ->Done(list);
    } else {
      (new GroupRecvMessageOptCallbackImpl(
           [&](int64_t opt) { answer = "opt:" + std::to_string(opt); }, fail))
          ->Done(list);
    }
    EXPECT_EQ(answer, row.answer);
  }
  // An empty member list gives an empty array.
  bool called = false;
  (new GroupMemberCallbackImpl(
       [&](const std::vector<VixGroupMemberInfo>& a) { called = a.empty(); }, nullptr))
      ->Done({});
  // Stays false both when the block never ran and when it got a non-empty array, so one flag
  // covers both.
  EXPECT_TRUE(called);
}

TEST_F(CallbackAdaptersTest, RelationTextsAndFriendResults) {
  // The relation is chosen by matching the text. Text that matches nothing falls back to 0, the
  // same value as NoRelation.
  const std::pair<const char*, int64_t> rows[] = {{"CheckResult_Type_NoRelation", 0},
                                                  {"CheckResult_Type_AWithB", 1},
                                                  {"CheckResult_Type_BWithA", 2},
                                                  {"CheckResult_Type_BothWay", 3},
                                                  {"something else", 0}};
  std::vector<imcore::FriendProfile> list;
  for (const auto& [text, type] : rows) {
    imcore::FriendProfile p;
    p.identifier = text;
    p.result_text = text;
    // Keeps the code apart from the type, so a mix-up of the two shows: BothWay must give
    // resultType 3 and status 70003.
    p.result_code = 70000 + type;
    list.push_back(p);
  }
  std::vector<VixCheckFriendResult> checks;
  MakeCheckResultListCallback([&](const auto& a) { checks = a; }, nullptr)->Done(list);
  ASSERT_EQ(checks.size(), std::size(rows));
  for (size_t i = 0; i < checks.size(); ++i) {
    EXPECT_EQ(checks[i].resultType, rows[i].second) << rows[i].first;
    EXPECT_EQ(checks[i].status, 70000 + rows[i].second);
  }
  std::vector<VixFriendResult> results;
  MakeFriendResultListCallback([&](const auto& a) { results = a; }, nullptr)->Done(list);
  ASSERT_EQ(results.size(), list.size());
  EXPECT_EQ(results[3].identifier, "CheckResult_Type_BothWay");

  // One own profile expected.
  std::string answer;
  // The five records built above are too many for a single profile, so the fail block runs and
  // answer becomes the code instead of an identifier.
  MakeSelfProfileCallback([&](const VixUserProfile& p) { answer = p.identifier; },
                          [&](int32_t c, const std::string&) { answer = std::to_string(c); })
      ->Done(list);
  EXPECT_EQ(answer, "6003");
}

TEST_F(CallbackAdaptersTest, FutureItemsByType) {
  imcore::FriendFutureItem rec;
  rec.type = 4;
  rec.identifier = "r";
  rec.add_source = "src";
  rec.recommend_tags = {{"tag", "v"}};
  // A copy that differs only in type, so both records carry a source and tags. What is missing
  // from an item afterwards was dropped because of its type: 4 keeps the tags and 1 keeps the
  // source.
  imcore::FriendFutureItem pend = rec;
  pend.type = 1;
  std::vector<VixFriendFutureItem> items;
  imcore::FriendFutureMeta meta;
  meta.direction = 2;
  meta.current_decide_timestamp = 12;
  VixFriendFutureMeta got;
  (new FriendFutureItemCallbackImpl(
       [&](const VixFriendFutureMeta& m, const std::vector<VixFriendFutureItem>& a) {
         got = m;
         items = a;
       },
       nullptr))
      ->Done(meta, {rec, pend});
  EXPECT_EQ(got.directionType, 2);
  EXPECT_EQ(got.currentDecideTimestamp, 12u);
  ASSERT_EQ(items.size(), 2u);
  ASSERT_TRUE(items[0].recommendTags.has_value());
  EXPECT_EQ(items[0].recommendTags->at("tag"), "v");
  EXPECT_FALSE(items[0].addSource.has_value());
  EXPECT_FALSE(items[1].recommendTags.has_value());
  EXPECT_EQ(items[1].addSource, std::optional<std::string>("src"));
}

TEST_F(CallbackAdaptersTest, GroupEventReports) {
  // A third argument of 0 turns reporting off for success and failure alike, while 9 below reports
  // both.
  const int base = world_->report_events.load();
  (new NotifyCallbackImpl(nullptr, nullptr, 0))->Done();
  (new NotifyCallbackImpl(nullptr, nullptr, 0))->Fail(1, "x");
  EXPECT_EQ(world_->report_events.load(), base);
  texts();
  (new NotifyCallbackImpl(nullptr, nullptr, 9))->Done();
  (new NotifyCallbackImpl(nullptr, nullptr, 9))->Fail(10013, "already member");
  EXPECT_EQ(world_->report_events.load(), base + 2);
  // Code 10013 comes in through Fail, yet its line reads Succ, just like the plain success.
  // Neither adapter has blocks here, so the word does not depend on them.
  EXPECT_EQ(texts(),
            (std::vector<std::string>{"JoinGroup|3-Callback|Succ|code=0",
                                      "JoinGroup|3-Callback|Succ|code=10013, msg=already member"}));
  std::string id;
  (new CreateGroupCallbackImpl([&](const std::string& g) { id = g; }, nullptr))->Done("@TGS#1");
  (new CreateGroupCallbackImpl(nullptr, nullptr))->Fail(10025, "no");
  EXPECT_EQ(id, "@TGS#1");
  // Counted from the same base: two events from the adapters built with 9 and two from group
  // creation, which reports even when both blocks are null.
  EXPECT_EQ(world_->report_events.load(), base + 4);
}

TEST_F(CallbackAdaptersTest, DownloadSuccessMovesToThePoolAfterDone) {
  // The answer holds until `Done` has returned: a `Done` that waited for its answer would
  // leave the wait unreleased.
  std::promise<void> doneReturned;
  std::shared_future<void> released = doneReturned.get_future().share();
  std::atomic<bool> answered{false};
  bool answerSawDoneReturn = false;
  std::thread::id caller = std::this_thread::get_id();
  std::thread::id poolThread;
  std::vector<std::string> urls;
  auto* a = new ApplyDownloadFileCallbackImpl(
      [&](const std::vector<std::string>& u) {
        // The wait is bounded, so a Done that blocked on its answer would leave this false after
        // 20 seconds instead of hanging the test.
        answerSawDoneReturn =
            released.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        poolThread = std::this_thread::get_id();
        urls = u;
        // Set last: the atomic store publishes the plain writes above it to the thread that polls
        // answered.
        answered = true;
      },
      nullptr);
  a->Done({"http://a", std::string("http://b\0junk", 13)});
  doneReturned.set_value();
  // Waits for the live count too, because the block runs before the adapter is gone. Returning on
  // answered alone could let TearDown count it as a leak, and the block's captured locals must
  // outlive the call.
  ASSERT_TRUE(platform::MainLoop::instance().runUntil(
      [&] { return answered.load() && AdapterLife::liveForTesting() == live_; }));
  EXPECT_TRUE(answerSawDoneReturn);
  EXPECT_NE(poolThread, caller);
  EXPECT_EQ(urls, (std::vector<std::string>{"http://a", "http://b"}));

  // A failure is answered on the calling thread.
  std::thread::id failThread;
  (new ApplyDownloadFileCallbackImpl(nullptr, [&](int32_t, const std::string&) {
    failThread = std::this_thread::get_id();
  }))->Fail(6014, "current user not login");
  // Read straight after Fail without running the loop, which works only because the failure is
  // answered inside the call.
  EXPECT_EQ(failThread, caller);
}

}  // namespace
}  // namespace orlet
