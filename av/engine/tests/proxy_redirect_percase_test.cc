// The room logic proxy's IP redirect against scripted room logics on the manual clock: which
// room answers meanwhile, media out to both rooms, the swap after the first video-state
// notification, failures ending as errors 2 and 3, the member list handed over, the merged
// receive stream, and the closes; notifications delivered outside the sink lock, the sink's
// clearing, and every Close made during a quit answered.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "av/engine/Include/ICoreCsProcessor.h"
#include "av/engine/RoomLogic/AVGAbilityOption.h"
#include "av/engine/RoomLogic/AVGRoomLogicProxy.h"
#include "av/engine/RoomLogic/Network/PacketRecords.h"
#include "av/engine/RoomLogic/ServerPushes.h"
#include "av/engine/tests/support/SessionFixture.h"
#include "avbase/common/BIBundle.h"

namespace {

using namespace avengine_test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// What the proxy passes on to the session.
class RedirectRecordingSink final : public IAVGRoomSink {
 public:
  void RoomLogic_OnStateChanged(ICoreRoomLogic*, std::uint32_t o, std::uint32_t n) override {
    Add("State " + std::to_string(o) + ">" + std::to_string(n));
  }
  void RoomLogic_OnIpRedirectStatus(ICoreRoomLogic*, std::uint32_t error,
                                    std::uint32_t status) override {
    Add("Status " + std::to_string(error) + " " + std::to_string(status));
  }
  void RoomLogic_OnRecvIpRedirectScPush(ICoreRoomLogic*, std::uint64_t, const std::u16string&,
                                        std::uint32_t, std::uint32_t) override {
    Add("RedirectPush");
  }
  void RoomLogic_OnRecvStream(ICoreRoomLogic*, tagStreamPacket* packet, void* context) override {
    const auto* adjust = static_cast<const std::uint32_t*>(context);
    Add("Stream " + std::to_string(packet->dwSeq) +
        (adjust != nullptr && *adjust == 0 ? " v0" : ""));
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(mutex_);
    return events_;
  }

 private:
  void Add(std::string e) {
    std::lock_guard<std::mutex> g(mutex_);
    events_.push_back(std::move(e));
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

class ProxyRedirectTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    session_->InitAV();
    sinkRec_ = new RedirectRecordingSink;
    proxy_ = new CAVGRoomLogicProxy;
    tagCsServerEntry servers[1] = {{0x0100007F, 18600, 1, 0}};
    const std::uint8_t auth[2] = {1, 2};
    ASSERT_TRUE(
        proxy_->Create(7, servers, 1, auth, 2, session_->GetSessionProxyForTesting(), sinkRec_));
    origin_ = logics_->Made().at(0);
    origin_->SetRoomState(3);
    proxy_->SetUserListParam(20000, 3);
    TagObjPtr<tagAVGAbilityOption> saved;
    saved.Adopt(new tagAVGAbilityOption());
    saved->dwFlags = 0x400;
    ASSERT_TRUE(proxy_->SaveAVGAbilityOption(saved.Get()));
  }
  void TearDown() override {
    proxy_->Destroy();
    proxy_->Release();
    sinkRec_->Release();
    SessionFixture::TearDown();
  }

  // Starts a redirect; the request has run on the task thread when it returns.
  bool StartRedirect() {
    tagCsServerEntry servers[1] = {{0x0100007F, 18700, 1, 0}};
    const std::uint8_t auth[2] = {1, 2};
    TagObjPtr<tagAVGAbilityOption> option;
    option.Adopt(new tagAVGAbilityOption());
    const bool ok = proxy_->RoomRedirect(8, servers, 1, option.Get(), auth, 2);
    Settle();
    if (ok && logics_->Made().size() > 1) redirect_ = logics_->Made().back();
    return ok;
  }
  // The redirect room in room, as its request success and state change make it.
  void RedirectInRoom() {
    redirect_->AnswerRequest(0, 0);
    redirect_->SetRoomState(3);
    redirect_->Sink()->RoomLogic_OnStateChanged(redirect_, 1, 3);
    Settle();
  }
  // Advances the manual clock and lets the proxy's timers run.
  void Advance(std::int64_t ms) {
    main_->clock().advanceMs(ms);
    Settle();
    main_->runUntil([] { return true; });
    Settle();
  }
  void RaiseVideoState(SessionRoomLogic* from) {
    pt_ar<tagUserInfo> members;
    auto* m = new tagUserInfo;
    m->u64Uin = 5;
    m->cFlag = 1;  // camera video
    members.Append(m);
    bi_array* users = nullptr;
    ASSERT_TRUE(MakeUserInfoArray(members, false, &users));
    from->Sink()->RoomLogic_OnUserVideoStateChanged(from, users);
    users->Release();
  }
  void ReceiveFrom(SessionRoomLogic* from, std::uint32_t seq, std::uint8_t kind,
                   std::uint8_t frameFlag) {
    auto* packet = new tagStreamPacket();
    packet->dwSeq = seq;
    std::uint8_t body[8] = {0, 0, 0, 0, kind, frameFlag, 0, 0};
    packet->bufPayload.SetData(body, 8);
    std::uint32_t adjust = 9;
    from->Sink()->RoomLogic_OnRecvStream(from, packet, &adjust);
    packet->Release();
  }
  std::uint32_t ProxyCurrentRoomId() {
    ICoreRoomLogic* logic = nullptr;
    if (!proxy_->QueryCoreRoomLogic(&logic)) return 0;
    const std::uint32_t id = logic->GetRoomID();
    logic->Release();
    return id;
  }

  RedirectRecordingSink* sinkRec_ = nullptr;
  CAVGRoomLogicProxy* proxy_ = nullptr;
  SessionRoomLogic* origin_ = nullptr;
  SessionRoomLogic* redirect_ = nullptr;
};

TEST_F(ProxyRedirectTest, SuccessfulRedirectSwapsAfterTheFirstVideoStateAndTheOriginsQuit) {
  origin_->Sink()->RoomLogic_OnRecvIpRedirectScPush(origin_, 1, u"host", 1, 2);
  EXPECT_THAT(sinkRec_->Events(), ElementsAre("RedirectPush"));
  ASSERT_TRUE(StartRedirect());
  ASSERT_NE(redirect_, nullptr);
  redirect_->roomId = 8;
  EXPECT_FALSE(StartRedirect());  // one at a time
  EXPECT_THAT(redirect_->Calls(),
              ElementsAre("Create 8 1 2", "SetUserListParam 0 0", "SetRoomState 1",
                          "Request pb=1 v=0,0 extra=-1 os=Windows flags=0x1401 role=4294967295"));
  // Meanwhile the proxy answers for neither room's state, and the origin stays current.
  EXPECT_EQ(proxy_->GetRoomState(), 0u);
  EXPECT_EQ(proxy_->SetRoomState(2), 0u);
  EXPECT_EQ(origin_->GetRoomState(), 3u);
  EXPECT_EQ(ProxyCurrentRoomId(), 7u);

  RedirectInRoom();
  EXPECT_THAT(redirect_->CallsOf("ChangeAVState"), ElementsAre("ChangeAVState 0"));
  EXPECT_THAT(redirect_->CallsOf("SetUDTVersion"), ElementsAre("SetUDTVersion 1"));
  EXPECT_THAT(redirect_->CallsOf("AsynStartHello"), ElementsAre("AsynStartHello"));
  EXPECT_EQ(ProxyCurrentRoomId(), 8u);
  // Media out go to both rooms while the redirect room is in room.
  const std::uint8_t packet[8] = {0, 0, 0, 0, 2, 0, 0, 0};
  proxy_->SendStream(packet, 8, 0, 2, 0);
  EXPECT_EQ(origin_->SentStreams().size(), 1u);
  EXPECT_EQ(redirect_->SentStreams().size(), 1u);
  // The origin leaving is not the session's business.
  origin_->Sink()->RoomLogic_OnStateChanged(origin_, 3, 4);
  EXPECT_THAT(sinkRec_->Events(), Not(Contains("State 3>4")));

  // The first video state of the new room: no saved views, receive mode 0 → success, the
  // origin (in room) quits 100 ms later, the swap 100 ms after its quit.
  RaiseVideoState(redirect_);
  Settle();
  EXPECT_THAT(sinkRec_->Events(), Contains("Status 0 0"));
  EXPECT_THAT(origin_->CallsOf("Quit"), IsEmpty());
  Advance(100);
  EXPECT_THAT(origin_->CallsOf("Quit"), ElementsAre("Quit 0"));
  origin_->AnswerQuit(0);
  Settle();
  EXPECT_THAT(origin_->CallsOf("Destroy"), IsEmpty());
  Advance(100);
  EXPECT_THAT(origin_->CallsOf("Destroy"), ElementsAre("Destroy"));
  // The new room keeps fetching members as the origin did.
  EXPECT_THAT(redirect_->CallsOf("SetUserListParam"),
              ElementsAre("SetUserListParam 0 0", "SetUserListParam 20000 3"));
  proxy_->SendStream(packet, 8, 0, 2, 0);
  EXPECT_EQ(origin_->SentStreams().size(), 1u);
  EXPECT_EQ(redirect_->SentStreams().size(), 2u);
  EXPECT_EQ(proxy_->GetRoomState(), 3u);
  EXPECT_EQ(proxy_->GetRedirectStatusForTesting(), 0u);
}

TEST_F(ProxyRedirectTest, SavedViewsAreRequestedAgainOnTheNewRoom) {
  tagRequestViewInfo main;
  main.dwFlags = 1;
  main.items.push_back({5, 320, 240, 0});
  main.items.push_back({6, 320, 240, 0});
  origin_->viewInfo = {main};
  ASSERT_TRUE(StartRedirect());
  RedirectInRoom();
  RaiseVideoState(redirect_);
  Settle();
  // Only the members sending camera video that had views get them again.
  EXPECT_THAT(redirect_->CallsOf("RequestView"), ElementsAre("RequestView flags=1 5"));
  Advance(4999);
  EXPECT_THAT(origin_->CallsOf("Quit"), IsEmpty());
  Advance(1);
  EXPECT_THAT(origin_->CallsOf("Quit"), ElementsAre("Quit 0"));
}

TEST_F(ProxyRedirectTest, FailedRequestsEndAsErrorsAndDropTheNewRoom) {
  struct Row {
    std::int32_t result, retCode;
    std::string status;
  };
  // -2 is a time-out (3); -1, any other result and a server refusal are errors (2).
  const Row rows[] = {
      {-2, 1, "Status 3 1"}, {-1, 1, "Status 2 1"}, {5, 1, "Status 2 1"}, {0, 7, "Status 2 1"}};
  for (const Row& r : rows) {
    const size_t before = sinkRec_->Events().size();
    ASSERT_TRUE(StartRedirect()) << r.result;
    SessionRoomLogic* redirect = redirect_;
    redirect->AnswerRequest(r.result, r.retCode);
    Settle();
    EXPECT_EQ(redirect->GetRoomState(), 0u);
    EXPECT_THAT(redirect->CallsOf("Destroy"), IsEmpty());
    Advance(100);
    EXPECT_THAT(redirect->CallsOf("Destroy"), ElementsAre("Destroy")) << r.result;
    const auto events = sinkRec_->Events();
    ASSERT_GT(events.size(), before);
    EXPECT_EQ(events.back(), r.status) << r.result << " " << r.retCode;
    EXPECT_EQ(ProxyCurrentRoomId(), 7u);
  }
}

TEST_F(ProxyRedirectTest, ReceivedVideoSwitchesToTheNewRoomAtItsFirstFrameStart) {
  ASSERT_TRUE(StartRedirect());
  RedirectInRoom();
  ReceiveFrom(origin_, 1, 2, 1);    // origin video before the switch: passed, value 0
  ReceiveFrom(redirect_, 2, 2, 1);  // new room, not a frame start: dropped
  ReceiveFrom(redirect_, 3, 1, 1);  // audio from either passes unchanged
  ReceiveFrom(redirect_, 4, 3, 0);  // frame start: the switch
  ReceiveFrom(origin_, 5, 2, 0);    // origin video after the switch: dropped
  ReceiveFrom(origin_, 6, 1, 0);
  EXPECT_THAT(sinkRec_->Events(),
              ElementsAre("Stream 1 v0", "Stream 3", "Stream 4 v0", "Stream 6"));
}

TEST_F(ProxyRedirectTest, CloseDuringRedirectQuitsBothAndAnswersOnce) {
  ASSERT_TRUE(StartRedirect());
  RedirectInRoom();
  auto* quit = new RecordingQuitCallback;
  proxy_->Close(0, quit);
  EXPECT_THAT(redirect_->CallsOf("Quit"), ElementsAre("Quit 0"));
  EXPECT_THAT(origin_->CallsOf("Quit"), ElementsAre("Quit 0"));
  origin_->AnswerQuit(0);
  Settle();
  EXPECT_THAT(quit->answers, ElementsAre(ElementsAre(0, 7)));
  quit->Release();
}

// Every Close made while the quit is under way waits for it and is answered once with its own
// reason; those still waiting when the proxy is destroyed are answered then, with room 0.
TEST_F(ProxyRedirectTest, EveryCloseDuringTheQuitIsAnsweredOnce) {
  auto* first = new RecordingQuitCallback;
  auto* second = new RecordingQuitCallback;
  auto* third = new RecordingQuitCallback;
  proxy_->Close(0, first);
  ASSERT_EQ(origin_->GetRoomState(), 4u);
  proxy_->Close(5, second);
  proxy_->Close(6, third);
  Settle();
  EXPECT_THAT(second->answers, IsEmpty());
  origin_->AnswerQuit(0);
  Settle();
  EXPECT_THAT(first->answers, ElementsAre(ElementsAre(0, 7)));
  EXPECT_THAT(second->answers, ElementsAre(ElementsAre(5, 7)));
  EXPECT_THAT(third->answers, ElementsAre(ElementsAre(6, 7)));

  auto* late = new RecordingQuitCallback;
  auto* later = new RecordingQuitCallback;
  origin_->SetRoomState(4);
  proxy_->Close(7, late);
  proxy_->Close(8, later);
  proxy_->Destroy();
  Settle();
  EXPECT_THAT(late->answers, ElementsAre(ElementsAre(7, 0)));
  EXPECT_THAT(later->answers, ElementsAre(ElementsAre(8, 0)));
  EXPECT_THAT(second->answers, ElementsAre(ElementsAre(5, 7)));
  for (auto* q : {first, second, third, late, later}) q->Release();
}

// A session sink for the delivery tests: refusals run `whileRefused` inside the notification,
// kick-outs are recorded ("kickout <type>") and run `onKickOut`.
class GateSink final : public IAVGRoomSink {
 public:
  void RoomLogic_OnServerRefused(ICoreRoomLogic*, std::uint16_t, std::int32_t) override {
    Add("refused");
    if (whileRefused) whileRefused();
  }
  void RoomLogic_OnServerKickOut(ICoreRoomLogic*, std::uint8_t type) override {
    Add("kickout " + std::to_string(type));
    if (onKickOut) onKickOut(type);
  }
  void Add(std::string e) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      events_.push_back(std::move(e));
    }
    changed_.notify_all();
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(mutex_);
    return events_;
  }
  size_t Count(const std::string& e) {
    std::lock_guard<std::mutex> g(mutex_);
    return static_cast<size_t>(std::count(events_.begin(), events_.end(), e));
  }
  // A bounded real-time wait for event `e`, raised on another thread.
  bool WaitFor(const std::string& e) {
    std::unique_lock<std::mutex> g(mutex_);
    return changed_.wait_for(g, std::chrono::seconds(5), [&] {
      return std::find(events_.begin(), events_.end(), e) != events_.end();
    });
  }
  std::function<void()> whileRefused;
  std::function<void(std::uint8_t)> onKickOut;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

class ProxyDeliveryTest : public ProxyRedirectTest {
 protected:
  void SetUp() override {
    ProxyRedirectTest::SetUp();
    gate_ = new GateSink;
    other_ = new CAVGRoomLogicProxy;
    tagCsServerEntry servers[1] = {{0x0100007F, 18600, 1, 0}};
    const std::uint8_t auth[2] = {1, 2};
    ASSERT_TRUE(
        other_->Create(9, servers, 1, auth, 2, session_->GetSessionProxyForTesting(), gate_));
    room_ = logics_->Made().back();
  }
  void TearDown() override {
    other_->Destroy();
    other_->Release();
    gate_->Release();
    ProxyRedirectTest::TearDown();
  }
  // A refusal raised on a thread of its own, as the network thread raises it.
  std::thread RefuseOnAnotherThread() {
    return std::thread([this] { room_->Sink()->RoomLogic_OnServerRefused(room_, 1, 2); });
  }

  GateSink* gate_ = nullptr;
  CAVGRoomLogicProxy* other_ = nullptr;
  SessionRoomLogic* room_ = nullptr;
};

// A notification in delivery on one thread (its sink waiting for the main thread) does not hold
// up one raised on the main thread meanwhile.
TEST_F(ProxyDeliveryTest, NotificationsOnTwoThreadsDoNotWaitForEachOther) {
  std::atomic<bool> sawKickOut{false};
  gate_->whileRefused = [&] { sawKickOut = gate_->WaitFor("kickout 1"); };
  std::thread network = RefuseOnAnotherThread();
  ASSERT_TRUE(gate_->WaitFor("refused"));
  room_->Sink()->RoomLogic_OnServerKickOut(room_, 1);
  network.join();
  EXPECT_TRUE(sawKickOut) << "the main thread's notification waited for the other delivery";
  EXPECT_THAT(gate_->Events(), ElementsAre("refused", "kickout 1"));
}

// Clearing the sink from another thread waits until the delivery in progress has returned, and
// nothing reaches the sink after it; a sink that clears itself from inside a notification on its
// own thread is not waited for.
TEST_F(ProxyDeliveryTest, ClearRoomSinkWaitsOnlyForDeliveriesOnOtherThreads) {
  std::atomic<bool> clearing{false}, probesStopped{false}, cleared{false}, clearedTooEarly{false};
  gate_->whileRefused = [&] {
    // Probes from inside the delivery reach the sink until the clear has begun.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      const size_t before = gate_->Count("kickout 9");
      room_->Sink()->RoomLogic_OnServerKickOut(room_, 9);
      if (clearing && gate_->Count("kickout 9") == before) {
        probesStopped = true;
        break;
      }
      std::this_thread::yield();
    }
    clearedTooEarly = cleared.load();
  };
  std::thread network = RefuseOnAnotherThread();
  ASSERT_TRUE(gate_->WaitFor("refused"));
  std::thread clearer([&] {
    clearing = true;
    other_->ClearRoomSink();
    cleared = true;
  });
  clearer.join();
  network.join();
  EXPECT_TRUE(probesStopped);
  EXPECT_FALSE(clearedTooEarly) << "the clear returned while a delivery was in progress";
  room_->Sink()->RoomLogic_OnServerKickOut(room_, 3);
  EXPECT_EQ(gate_->Count("kickout 3"), 0u);

  // The session clearing its sink from inside a notification.
  auto* self = new GateSink;
  auto* proxy = new CAVGRoomLogicProxy;
  tagCsServerEntry servers[1] = {{0x0100007F, 18600, 1, 0}};
  const std::uint8_t auth[2] = {1, 2};
  ASSERT_TRUE(proxy->Create(10, servers, 1, auth, 2, session_->GetSessionProxyForTesting(), self));
  SessionRoomLogic* room = logics_->Made().back();
  self->onKickOut = [&](std::uint8_t) { proxy->ClearRoomSink(); };
  room->Sink()->RoomLogic_OnServerKickOut(room, 1);
  room->Sink()->RoomLogic_OnServerKickOut(room, 2);
  EXPECT_THAT(self->Events(), ElementsAre("kickout 1"));
  proxy->Destroy();
  proxy->Release();
  self->Release();
}

}  // namespace
