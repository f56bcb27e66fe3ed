// The ticket exchange end to end through the transport, the socket adapter and the stand-in
// access layer against the login peer.
#include <gtest/gtest.h>

#include <thread>

#include "login/Tessel64_OstrelWording.h"
#include "login/tests/GantWorld.h"

namespace gant {
namespace {

using peer::login::LoginPayloads;
using testing::GantWorld;
using testing::ListenerEvent;
using testing::PeerSsoSender;
using testing::RecordingListener;
using Bytes = std::vector<std::uint8_t>;

class LoginExchange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GantWorld::prepareProcess("login_exchange"); }
  void SetUp() override { world_ = std::make_unique<GantWorld>(); }
  void TearDown() override { world_.reset(); }

  // Starts one exchange on a thread of its own and returns what its listener heard, once it has
  // answered and the sender's callbacks have drained. `holdReply` keeps the peer's reply until
  // the call has returned.
  std::vector<ListenerEvent> exchangeAndWait(const std::string& id, const std::string& sig,
                                             bool holdReply = false) {
    if (holdReply) world_->sender->setFault(PeerSsoSender::Fault::kHold, 1);
    auto listener = std::make_shared<RecordingListener>();
    std::int32_t rc = -1;
    std::thread t([&] { rc = world_->helper->GantExchangeTicket(id, sig, listener); });
    t.join();
    if (holdReply) world_->sender->release();
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(listener->waitFor(1));
    world_->sender->flush();
    return listener->events();
  }

  std::unique_ptr<GantWorld> world_;
};

TEST_F(LoginExchange, ExchangeLeavesAsTransEmpWithKeyAgreementAndStoresThePeersTickets) {
  auto [id, sig] = world_->student();
  // Held until the call has returned, the reply is delivered on the access layer's callback
  // thread; the listener hears it on the helper's run queue.
  auto events = exchangeAndWait(id, sig, /*holdReply=*/true);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "OnExchangeTicketSuccess");
  EXPECT_EQ(events[0].thread, world_->helper->runQueueThreadForTesting());

  auto sent = world_->sender->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].cmd, "tessel64.trans_emp");
  EXPECT_EQ(sent[0].identifier, "");
  ASSERT_GE(sent[0].body.size(), 4u);
  std::uint32_t prefix =
      (sent[0].body[0] << 24) | (sent[0].body[1] << 16) | (sent[0].body[2] << 8) | sent[0].body[3];
  EXPECT_EQ(prefix, sent[0].body.size());
  auto requests = world_->peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].error, "");
  EXPECT_TRUE(requests[0].ecdhForm);
  EXPECT_EQ(requests[0].encType, 1);
  EXPECT_EQ(requests[0].role, 6269u);
  EXPECT_EQ(requests[0].clientPub, platform_info_shared().ecdhCliPubKey());

  auto expected = LoginPayloads::accountFor(id);
  platform::ValueMap tickets = world_->helper->getSSOTicket(id);
  EXPECT_EQ(testing::TicketText(tickets["A2"]), std::string(expected.a2.begin(), expected.a2.end()));
  EXPECT_EQ(testing::TicketText(tickets["D2"]), std::string(expected.d2.begin(), expected.d2.end()));
  EXPECT_EQ(*tickets["D2Key"].asBytes(), expected.d2Key);
  EXPECT_EQ(testing::TicketText(tickets["tinyID"]), std::to_string(expected.tinyId));
  EXPECT_EQ(world_->helper->getGantUserSig(id), expected.gantTicket);
  EXPECT_FALSE(world_->helper->inProgressForTesting());
}

TEST_F(LoginExchange, KeyAgreementRefusedGoesOutAgainInKcFormAndReportsOnlyThatOutcome) {
  world_->payloads.setRefuseKeyAgreement(true);
  auto [id, sig] = world_->student();
  auto events = exchangeAndWait(id, sig);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "OnExchangeTicketSuccess");
  auto requests = world_->peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].ecdhForm);
  EXPECT_EQ(requests[0].encType, 1);
  EXPECT_FALSE(requests[1].ecdhForm && requests[1].encType == 1) << "second try without agreement";
  EXPECT_EQ(requests[1].data, requests[0].data) << "the same Kesdor frame";
}

TEST_F(LoginExchange, TwoNetworkFailuresGiveOneTimeout) {
  world_->sender->setFault(PeerSsoSender::Fault::kFail, 2, -3);
  auto [id, sig] = world_->student();
  auto events = exchangeAndWait(id, sig);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "OnExchangeTicketTimeout");
  EXPECT_EQ(events[0].err.dwErrorCode, 1);
  EXPECT_EQ(events[0].err.sErrorMsg,
            Tessel64_OstrelWording::singleton().wording(kWordingNetTimeOutAndTry));
  EXPECT_EQ(world_->sender->sent().size(), 2u);
  EXPECT_FALSE(world_->helper->inProgressForTesting());
}

TEST_F(LoginExchange, BadPublicKeyCode) {
  world_->payloads.setForcedResult(70009);
  auto [id, sig] = world_->student();
  auto events = exchangeAndWait(id, sig);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "OnExchangeTicketFail");
  EXPECT_EQ(events[0].err.dwErrorCode, 70009);
  EXPECT_EQ(events[0].err.sErrorMsg,
            Tessel64_OstrelWording::singleton().wording("Tessel64_kWordingBadPublicKey"));
}

TEST_F(LoginExchange, AnUnknownSignatureIsRefused) {
  auto events = exchangeAndWait("10086", "not-a-signature");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "OnExchangeTicketFail");
  EXPECT_EQ(events[0].err.dwErrorCode, 70001);
  EXPECT_TRUE(world_->helper->getSSOTicket("unknown-id").empty());
}

// Holds each message until the test has seen the request call return, and records whether it
// had: a message sent from inside the call would wait in vain.
class GateListener final : public GantExchangeTicketListener {
 public:
  bool OnExchangeTicketSuccess() override { return add("OnExchangeTicketSuccess"); }
  bool OnExchangeTicketFail(const GantErrInfo&) override { return add("OnExchangeTicketFail"); }
  bool OnExchangeTicketTimeout(const GantErrInfo&) override {
    return add("OnExchangeTicketTimeout");
  }

  void callReturned() {
    waiter_.notify([&] { returned_ = true; });
  }
  bool waitFor(std::size_t n) {
    return waiter_.waitUntil([&] { return events_.size() >= n; }, std::chrono::seconds(20));
  }
  struct Event {
    std::string message;
    std::thread::id thread;
    bool afterReturn = false;
  };
  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(waiter_.mutex());
    return events_;
  }

 private:
  bool add(const char* message) {
    Event ev{message, std::this_thread::get_id(), false};
    // Bounded: if the message came from inside the call, the call cannot return meanwhile.
    ev.afterReturn = waiter_.waitUntil([&] { return returned_; }, std::chrono::seconds(2));
    waiter_.notify([&] { events_.push_back(ev); });
    return true;
  }
  testing::Waiter waiter_;
  bool returned_ = false;
  std::vector<Event> events_;
};

TEST_F(LoginExchange, ReplyInsideTheSendReachesTheListenerOnceAfterTheCallReturned) {
  auto [id, sig] = world_->student();
  world_->sender->setFault(PeerSsoSender::Fault::kReplyInline, 1);
  auto listener = std::make_shared<GateListener>();
  EXPECT_EQ(world_->helper->GantExchangeTicket(id, sig, listener), 0);
  listener->callReturned();
  ASSERT_TRUE(listener->waitFor(1));
  EXPECT_FALSE(world_->helper->inProgressForTesting());  // drains the run queue
  world_->sender->flush();

  auto events = listener->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "OnExchangeTicketSuccess");
  EXPECT_TRUE(events[0].afterReturn);
  EXPECT_EQ(events[0].thread, world_->helper->runQueueThreadForTesting());
  EXPECT_EQ(world_->sender->sent().size(), 1u);
  auto expected = LoginPayloads::accountFor(id);
  EXPECT_EQ(testing::TicketText(world_->helper->getSSOTicket(id)["tinyID"]), std::to_string(expected.tinyId));
}

}  // namespace
}  // namespace gant
