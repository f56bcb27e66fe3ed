// Binding and ticket hand-over: refusals, what a bind hands to the framework, unbinding, the
// access layer's own log-in and guest start-up by ticket age.
#include <gtest/gtest.h>

#include <thread>

#include "harl/OMBRASDK/OmbraBinding.h"
#include "harl/tests/StatusTestSupport.h"

namespace harl {
namespace {

using testing::Calls;
using testing::RecordingBind;
using testing::RegReply;

constexpr const char* kReg = OmbraStatusAdapter::kStatRegCmd;

class BindTest : public testing::StatusFixture {};

// A missing ticket and one with an empty tinyID both end as failure 1; a tinyID of "0" passes the
// ticket check and fails with 3. Each answer is checked before the drain, so refusals reach the
// callback inside bindID. Nothing may be sent or left in the connection and binding tables.
TEST_F(BindTest, RefusalTable) {
  auto& p = start();
  ticketGant_->addTicket("zero", "0");
  {
    // The ticket map is guarded by this mutex, and the inner scope frees it again before a bind
    // looks a ticket up.
    std::lock_guard<std::mutex> lock(ticketGant_->mu);
    ticketGant_->tickets["empty"] = platform::ValueMap{{"tinyID", ""}, {"identifier", "empty"}};
  }
  struct Row {
    const char* identifier;
    const char* outcome;
    const char* line;
  } rows[] = {
      {"carol", "fail:1", "get SSO Ticket fail,identifier:carol"},
      {"empty", "fail:1", "get SSO Ticket fail,identifier:empty"},
      {"zero", "fail:3", "can not bind:tinyid null"},
  };
  for (const Row& row : rows) {
    auto cb = std::make_shared<RecordingBind>();
    p.bindID(row.identifier, cb);
    EXPECT_EQ(cb->calls.all(), std::vector<std::string>{row.outcome}) << row.identifier;
    EXPECT_TRUE(logListener_->contains(row.line)) << row.line;
  }
  drain();
  EXPECT_TRUE(recordsOf(kReg).empty());
  EXPECT_EQ(p.connDic().count(), 0u);
  EXPECT_EQ(p.bindingUin().count(), 0u);
}

// One account can have a single registration in flight. The second bind is refused with 7 at once,
// a bind without a callback is dropped, and the reply then answers the first callback alone.
TEST_F(BindTest, SecondBindWhileBinding) {
  auto& p = start();
  auto first = std::make_shared<RecordingBind>();
  p.bindID("alice", first);
  drain();
  const std::string seq = lastSeq(kReg);
  auto second = std::make_shared<RecordingBind>();
  p.bindID("alice", second);
  EXPECT_EQ(second->calls.all(), std::vector<std::string>{"fail:7"});
  EXPECT_TRUE(logListener_->contains("can not bind:is binding"));
  p.bindID("alice", nullptr);  // no callback: nothing at all
  drain();
  EXPECT_EQ(recordsOf(kReg).size(), 1u);
  reply(kReg, seq, "1001", RegReply(0));
  EXPECT_EQ(first->calls.all(), std::vector<std::string>{"succ"});
  EXPECT_EQ(second->calls.all(), std::vector<std::string>{"fail:7"});
}

// A registration the send path refuses (here: its request key is still taken) answers the bind
// once and ends it, so that a later bind of the account is not refused as "is binding".
TEST_F(BindTest, RefusedRegistrationAnswersTheBindAndEndsIt) {
  auto& p = start();
  // Asking for a sequence number uses it up, so the registration will carry the one after it.
  // Request keys have the form cmd@seq; if the call returns 41, the key to occupy ends in @42.
  const std::int32_t next = p.harlSDK()->getNextAppSeqId() + 1;
  const std::string taken = std::string(kReg) + "@" + std::to_string(next);
  auto holder = std::make_shared<testing::RecordingReqCallback>();
  p.delegate()->reqDic().setObject(holder, taken);
  auto cb = std::make_shared<RecordingBind>();
  p.bindID("alice", cb);
  drain();
  EXPECT_EQ(cb->calls.all(), std::vector<std::string>{"fail:11"});
  EXPECT_FALSE(p.isBinding("1001"));
  EXPECT_TRUE(logListener_->contains("regStatus not sent,reason:11"));
  // The refusal must not disturb the request that already holds the key.
  EXPECT_EQ(holder->answers.load(), 0);
  p.delegate()->reqDic().removeObjectForKey(taken);

  auto again = std::make_shared<RecordingBind>();
  p.bindID("alice", again);
  drain();
  reply(kReg, lastSeq(kReg), "1001", RegReply(0));
  EXPECT_EQ(again->calls.all(), std::vector<std::string>{"succ"});
  EXPECT_EQ(cb->calls.all().size(), 1u);
}

TEST_F(BindTest, BindHandsTicketsParksAndRegisters) {
  auto& p = start();
  // Before the bind the message cannot go out: the call returns -1 and the packet waits in sendque
  // until the bind takes it out.
  EXPECT_EQ(p.sendMsgWithID(std::string("alice"), "ombra.http", ToBytes("parked"), 5,
                            std::make_shared<testing::RecordingReqCallback>()),
            -1);
  EXPECT_EQ(p.sendque().count(), 1u);
  auto cb = std::make_shared<RecordingBind>();
  p.bindID("alice", cb);
  drain();
  EXPECT_EQ(p.sendque().count(), 0u);
  ASSERT_NE(p.connDic().objectForKey("alice"), nullptr);
  EXPECT_EQ(*p.connDic().objectForKey("alice"), "1001");
  EXPECT_TRUE(p.isBinding("1001"));
  // Handing over the tickets is enough for isUinLogin; the registration has not been answered yet.
  EXPECT_TRUE(p.isUinLogin("1001"));
  EXPECT_FALSE(p.isUinLogin("1002"));
  EXPECT_EQ(recordsOf(kReg).size(), 1u);
  // The account is looked up on the runloop thread, so the read cannot race with module work done
  // there.
  HarlRunloop::instance().thread().postAndWait([&] {
    const AuthAccount* account =
        p.harlSDK()->adapterForTesting().modules().authModule->FindAccount("1001");
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(account->a2, "A2-alice");
    EXPECT_EQ(account->d2, "D2-alice");
    EXPECT_EQ(account->key, "0123456789abcdef");
  });
}

TEST_F(BindTest, UnbindAnswersAtOnceAndRebindWorks) {
  auto& p = start();
  auto notOnline = std::make_shared<RecordingBind>();
  p.unbindID("alice", notOnline);
  EXPECT_EQ(notOnline->calls.all(), std::vector<std::string>{"fail:2"});
  EXPECT_TRUE(logListener_->contains("can not unbind:already unbind"));

  // Bound but not registered yet: still 2.
  p.bindID("alice", std::make_shared<RecordingBind>());
  drain();
  const std::string seq = lastSeq(kReg);
  auto early = std::make_shared<RecordingBind>();
  p.unbindID("alice", early);
  EXPECT_EQ(early->calls.all(), std::vector<std::string>{"fail:2"});
  reply(kReg, seq, "1001", RegReply(0));

  // Both the callback and the send observer write to this one list, which makes their relative
  // order visible: success is reported before the unregistering packet, which uses the same
  // command as a registration, is sent.
  Calls order;
  auto unbind = std::make_shared<RecordingBind>(&order);
  p.harlSDK()->setSendObserverForTesting(
      [&](const Dict& d) { order.add("sent:" + DictString(d, "cmd")); });
  p.unbindID("alice", unbind);
  EXPECT_EQ(order.all(), (std::vector<std::string>{"bind:succ", "sent:" + std::string(kReg)}));
  EXPECT_EQ(p.bindedUin().count(), 0u);
  // Unbinding empties bindedUin but keeps the identifier-to-uin entry.
  EXPECT_NE(p.connDic().objectForKey("alice"), nullptr);
  // Installs an observer that fills records_ again, because the one above took its place and
  // lastSeq(kReg) below depends on it.
  p.harlSDK()->setSendObserverForTesting([this](const Dict& d) {
    std::lock_guard<std::mutex> lock(recordMu_);
    records_.push_back(d);
  });

  auto again = std::make_shared<RecordingBind>();
  p.bindID("alice", again);
  drain();
  reply(kReg, lastSeq(kReg), "1001", RegReply(0));
  EXPECT_EQ(again->calls.all(), std::vector<std::string>{"succ"});
  EXPECT_EQ(p.bindedUin().count(), 1u);
}

// Login runs in two steps, each completed by hand: the helper exchanges the signature, and its
// success starts a bind that the registration reply finishes. A failed exchange passes the
// helper's code, here 42, to the callback.
TEST_F(BindTest, AccessLayerLogin) {
  auto& p = start();
  auto cb = std::make_shared<RecordingBind>();
  p.login("alice", "user-sig", "1400001", "36862", cb);
  EXPECT_EQ(ticketGant_->calls.all(), std::vector<std::string>{"exchange:alice:user-sig"});
  IGantHelper::Result ok;
  ok.kind = IGantHelper::Result::kSuccess;
  ticketGant_->complete(ok);
  drain();
  reply(kReg, lastSeq(kReg), "1001", RegReply(0));
  EXPECT_EQ(cb->calls.all(), std::vector<std::string>{"succ"});

  auto failed = std::make_shared<RecordingBind>();
  p.login("bob", "bad-sig", "1400001", "36862", failed);
  IGantHelper::Result err;
  err.kind = IGantHelper::Result::kTimeout;
  err.code = 42;
  ticketGant_->complete(err);
  EXPECT_EQ(failed->calls.all(), std::vector<std::string>{"fail:42"});
}

TEST_F(BindTest, AccessLayerLoginWithoutLoginSdkIsAnswered) {
  auto& p = start();
  SetGantHelper(nullptr);
  auto cb = std::make_shared<RecordingBind>();
  p.login("alice", "user-sig", "1400001", "36862", cb);
  EXPECT_EQ(cb->calls.all(), std::vector<std::string>{"fail:1"});
  EXPECT_TRUE(logListener_->contains("gant nil"));
  EXPECT_TRUE(ticketGant_->calls.all().empty());
  // The helper is set globally, so the fixture's own is restored before the test ends.
  SetGantHelper(ticketGant_);
}

class GuestTest : public testing::StatusFixture {
 protected:
  // Starts the proxy with a stored identity whose ticket was last refreshed age seconds ago. Guest
  // mode, the status operations and the helper's data must all be set before initWithAppid, since
  // the guest start-up runs from there.
  OmbraSDKProxy& startGuest(std::int64_t age) {
    ticketGant_->ssoId = "alice";
    ticketGant_->lastRefresh = clock_.wallMs() / 1000 - age;
    auto& p = proxy();
    p.setLogListener(logListener_);
    ops_ = InstallOmbraStatusOps(p);
    p.setSupportGuestMode();
    p.initWithAppid(0, 1400001, 1);
    drain();
    return p;
  }
  // The background refresh is not covered by drain, so this polls: at most 2000 waits of 5 ms,
  // about 10 seconds, ending early once n calls are seen.
  bool waitForCalls(size_t n) {
    for (int i = 0; i < 2000 && ticketGant_->calls.all().size() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return ticketGant_->calls.all().size() >= n;
  }
};

TEST_F(GuestTest, FreshIdentityBindsWithoutRefresh) {
  // 604800 seconds is exactly 7 days and still counts as fresh.
  auto& p = startGuest(604800);
  EXPECT_TRUE(p.isBinding("1001"));
  EXPECT_EQ(p.getIdentifier(), std::optional<std::string>("alice"));
  EXPECT_TRUE(logListener_->contains("get guest identify success,identifier:alice"));
  EXPECT_TRUE(ticketGant_->calls.all().empty());
}

TEST_F(GuestTest, WeekOldIdentityBindsAndRefreshesInTheBackground) {
  auto& p = startGuest(604801);
  EXPECT_TRUE(p.isBinding("1001"));
  ASSERT_TRUE(waitForCalls(1));
  EXPECT_EQ(ticketGant_->calls.all(), std::vector<std::string>{"refresh:alice"});
  // Its success binds nothing more.
  IGantHelper::Result ok;
  ok.kind = IGantHelper::Result::kSuccess;
  ok.identifier = "alice";
  ticketGant_->complete(ok);
  EXPECT_FALSE(logListener_->contains("gant refresh ticket succ"));
}

TEST_F(GuestTest, ExpiredIdentityRefreshesThenBinds) {
  // 2419201 is one second past 28 days. At that age the old ticket is not used, so the bind waits
  // for the refresh to succeed.
  auto& p = startGuest(2419201);
  EXPECT_EQ(ticketGant_->calls.all(), std::vector<std::string>{"refresh:alice"});
  EXPECT_FALSE(p.isBinding("1001"));
  EXPECT_EQ(p.connDic().objectForKey("alice"), nullptr);
  IGantHelper::Result ok;
  ok.kind = IGantHelper::Result::kSuccess;
  ok.identifier = "alice";
  ticketGant_->complete(ok);
  EXPECT_TRUE(logListener_->contains("gant refresh ticket succ,identifier:alice"));
  EXPECT_TRUE(p.isBinding("1001"));
}

// With needsLogin set, the stored identity alice is passed over; the guest login supplies bob, who
// becomes the current identifier and is bound as 1002.
TEST_F(GuestTest, NoIdentityStartsAGuestLogin) {
  ticketGant_->needsLogin = true;
  auto& p = startGuest(0);
  EXPECT_EQ(ticketGant_->calls.all(), std::vector<std::string>{"guestLogin"});
  IGantHelper::Result ok;
  ok.kind = IGantHelper::Result::kSuccess;
  ok.identifier = "bob";
  ticketGant_->complete(ok);
  EXPECT_EQ(p.getIdentifier(), std::optional<std::string>("bob"));
  EXPECT_TRUE(p.isBinding("1002"));
}

}  // namespace
}  // namespace harl

namespace harl {
namespace {

// Unlike startGuest, the test here does not install the status operations itself, so initWithAppid
// has to provide them.
class DefaultStatusTest : public testing::StatusFixture {};

TEST_F(DefaultStatusTest, InitialisationInstallsTheStatusAdapter) {
  auto& p = proxy();
  p.setLogListener(logListener_);
  p.initWithAppid(0, 1400001, 1);
  EXPECT_NE(std::dynamic_pointer_cast<OmbraStatusOps>(p.statusOps()), nullptr);
  auto cb = std::make_shared<testing::RecordingBind>();
  p.bindID("alice", cb);
  EXPECT_TRUE(p.isBinding("1001"));
}

}  // namespace
}  // namespace harl
