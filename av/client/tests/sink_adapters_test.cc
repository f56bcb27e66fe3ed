// The engine session's sink fan-out and the adapters that carry events, room completions and the
// server list's answer to their hosts: places and order, hosts without a handler, hosts that are
// gone, out values, a sink removed while an engine-thread event uses it, and the room delegate's
// mapping onto the context.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "av/client/AVGSessionSink.h"

namespace {

using morvane::av::AVGUserInfoList;
using morvane::av::CAVGSessionSinkAdapter;
using morvane::av::CAVGSessionSinkAdapterMgr;

std::vector<std::string>* g_saLog = nullptr;

// Holds the engine thread once at a chosen point until the main thread opens it. The waits are
// bounded only so that a wrong order fails the test instead of hanging it.
class SaGate {
 public:
  // On the engine thread: the first call waits; later ones pass.
  void Hold() {
    std::unique_lock<std::mutex> lock(m_);
    if (held_) return;
    held_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, kBound, [this] { return open_; });
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, kBound, [this] { return held_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  static constexpr std::chrono::seconds kBound{20};
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
  bool open_ = false;
};
SaGate* g_saGate = nullptr;
thread_local bool tl_saEngineThread = false;
std::atomic<int> g_saHeldSinksGone{0};

// The room's side: takes state changes and the CPU query.
class SaRoomHost : public morvane::av::AVObject {
 public:
  void RoomLogic_OnStateChanged(std::uint32_t o, std::uint32_t n) {
    g_saLog->push_back("room state " + std::to_string(o) + ">" + std::to_string(n));
  }
  void RoomLogic_QueryCpuRate(std::uint32_t* t, std::uint16_t* a, std::uint16_t* s) {
    *t = 1000;
    *a = 250;
    *s = 900;
  }
  void RoomLogic_OnRoomEvent(std::uint32_t type, std::uint32_t, const void*) {
    g_saLog->push_back("room event " + std::to_string(type));
  }
  void RoomLogic_OnRecvCustomData(const morvane::av::AVRoomCustomData& d) {
    g_saLog->push_back("room custom " + std::to_string(d.data));
  }
};

// The context's side: room events and device starts only.
class SaContextHost : public morvane::av::AVObject {
 public:
  void RoomLogic_OnRoomEvent(std::uint32_t type, std::uint32_t, const void*) {
    g_saLog->push_back("context event " + std::to_string(type));
  }
  void AudioLogic_OnDeviceStart(const std::string& id, std::uint32_t r) {
    g_saLog->push_back("context device " + id + " " + std::to_string(r));
  }
  // On the engine thread the event is held here, once the sinks to call are known.
  void RoomLogic_OnRecvCustomData(const morvane::av::AVRoomCustomData& d) {
    if (tl_saEngineThread) g_saGate->Hold();
    g_saLog->push_back("context custom " + std::to_string(d.data));
  }
  // Room-delegate side.
  void OnEnterRoomComplete(std::int32_t r, const std::string& m) {
    g_saLog->push_back("enter " + std::to_string(r) + " " + m);
  }
  void OnExitRoomComplete() { g_saLog->push_back("exit"); }
  void OnExitRoomComplete(std::int32_t r, const std::string& m) {
    g_saLog->push_back("exit " + std::to_string(r) + " " + m);
  }
  void RelayCameraSettingNotify(std::int32_t w, std::int32_t h, std::int32_t f) {
    g_saLog->push_back("camera " + std::to_string(w) + "x" + std::to_string(h) + "@" +
                       std::to_string(f));
  }
  void OnDisableAudioIssue() { g_saLog->push_back("audio issue"); }
  void EnterRoom_OnSuccess(std::uint32_t r, const std::vector<std::uint8_t>&,
                           const morvane::av::AVServerEntry*, std::uint32_t n) {
    g_saLog->push_back("list " + std::to_string(r) + " " + std::to_string(n));
  }
  void EnterRoom_OnError(std::int32_t r, const std::string& t) {
    g_saLog->push_back("list error " + std::to_string(r) + " " + t);
  }
};

// The room's sink, held on the engine thread when that thread adds a reference to it (before
// the count is touched), and counted when it goes.
class SaHeldRoomSink : public CAVGSessionSinkAdapter<SaRoomHost> {
 public:
  using CAVGSessionSinkAdapter<SaRoomHost>::CAVGSessionSinkAdapter;
  ~SaHeldRoomSink() override { g_saHeldSinksGone.fetch_add(1); }
  std::int32_t AddRef() override {
    if (tl_saEngineThread) g_saGate->Hold();
    return CAVGSessionSinkAdapter<SaRoomHost>::AddRef();
  }
};

class SinkAdapters : public ::testing::Test {
 protected:
  void SetUp() override { g_saLog = &log_; }
  void TearDown() override { g_saLog = nullptr; }
  std::vector<std::string> log_;
};

TEST_F(SinkAdapters, ManagerKeepsThreePlacesAndCallsThemInOrder) {
  auto* mgr = new CAVGSessionSinkAdapterMgr;
  auto* contextHost = new SaContextHost;
  auto* roomHost = new SaRoomHost;
  auto* contextSink = new CAVGSessionSinkAdapter<SaContextHost>(contextHost);
  auto* roomSink = new CAVGSessionSinkAdapter<SaRoomHost>(roomHost);
  auto* third = new CAVGSessionSinkAdapter<SaContextHost>(contextHost);
  auto* fourth = new CAVGSessionSinkAdapter<SaRoomHost>(roomHost);

  mgr->AddSink(contextSink);
  mgr->RoomLogic_OnRoomEvent(1, 0, nullptr);
  mgr->RoomLogic_OnStateChanged(1, 3);  // the context has no handler: nothing
  EXPECT_EQ(log_, std::vector<std::string>{"context event 1"});

  mgr->AddSink(roomSink);
  mgr->AddSink(roomSink);  // already held
  mgr->AddSink(third);
  mgr->AddSink(fourth);  // no place left
  EXPECT_EQ(mgr->GetSinkForTesting(1), roomSink);
  EXPECT_EQ(mgr->GetSinkForTesting(2), third);
  log_.clear();
  mgr->RoomLogic_OnRoomEvent(1, 0, nullptr);
  EXPECT_EQ(log_, (std::vector<std::string>{"context event 1", "room event 1", "context event 1"}));
  mgr->RemoveSink(third);

  // Out values: the room's figures stand, the context leaves them alone.
  std::uint32_t t = 0;
  std::uint16_t a = 0, s = 0;
  mgr->RoomLogic_QueryCpuRate(&t, &a, &s);
  EXPECT_EQ(t, 1000u);
  EXPECT_EQ(a, 250);
  EXPECT_EQ(s, 900);

  // Removing the first keeps the second in its place; a later add fills the first again.
  mgr->RemoveSink(contextSink);
  mgr->RemoveSink(contextSink);  // not held: nothing
  mgr->RemoveSink(nullptr);
  EXPECT_EQ(mgr->GetSinkForTesting(0), nullptr);
  EXPECT_EQ(mgr->GetSinkForTesting(1), roomSink);
  mgr->AddSink(contextSink);
  EXPECT_EQ(mgr->GetSinkForTesting(0), contextSink);

  // A host that is gone gets nothing; the other still does.
  roomHost->Release();
  log_.clear();
  mgr->RoomLogic_OnRoomEvent(1, 0, nullptr);
  mgr->AudioLogic_OnDeviceStart("mic", 0);
  EXPECT_EQ(log_, (std::vector<std::string>{"context event 1", "context device mic 0"}));

  third->Release();
  fourth->Release();
  mgr->Release();  // releases both sinks
  EXPECT_EQ(contextSink->GetRefCountForTesting(), 1);
  contextSink->Release();
  roomSink->Release();
  contextHost->Release();
}

// An engine-thread event is held once it has found the room's sink, while the main thread
// removes that sink and drops the last reference outside the manager: the sink must live until
// the event is done with it, and go then.
TEST_F(SinkAdapters, SinkRemovedDuringAnEngineEventLivesUntilTheEventIsDone) {
  g_saHeldSinksGone = 0;
  auto* mgr = new CAVGSessionSinkAdapterMgr;
  auto* contextHost = new SaContextHost;
  auto* roomHost = new SaRoomHost;
  auto* contextSink = new CAVGSessionSinkAdapter<SaContextHost>(contextHost);
  auto* roomSink = new SaHeldRoomSink(roomHost);
  mgr->AddSink(contextSink);
  mgr->AddSink(roomSink);

  SaGate gate;
  g_saGate = &gate;
  std::thread engine([mgr] {
    tl_saEngineThread = true;
    mgr->RoomLogic_OnRecvCustomData({42});
  });
  EXPECT_TRUE(gate.WaitHeld());
  mgr->RemoveSink(roomSink);
  EXPECT_EQ(mgr->GetSinkForTesting(1), nullptr);
  roomSink->Release();
  EXPECT_EQ(g_saHeldSinksGone.load(), 0) << "the event in flight still uses the room's sink";
  gate.Open();
  engine.join();
  g_saGate = nullptr;
  EXPECT_EQ(log_, (std::vector<std::string>{"context custom 42", "room custom 42"}));
  EXPECT_EQ(g_saHeldSinksGone.load(), 1);

  // Later events reach the context alone.
  log_.clear();
  mgr->RoomLogic_OnRecvCustomData({43});
  EXPECT_EQ(log_, std::vector<std::string>{"context custom 43"});
  mgr->Release();
  contextSink->Release();
  contextHost->Release();
  roomHost->Release();
}

TEST_F(SinkAdapters, RoomDelegateAdapterMapsTheRoomsEventsOntoTheContext) {
  auto* host = new SaContextHost;
  auto* adapter = new morvane::av::AVCoreRoomMultiDelegateAdapter<SaContextHost>(host);
  adapter->OnEnterRoomComplete(10005, "send request failed");
  adapter->OnExitRoomComplete();
  adapter->OnRoomDisconnect(1005, "late");
  adapter->OnCameraSettingNotify(640, 480, 15);
  adapter->OnRoomEvent(1, 0, nullptr);  // the context takes these from the session sink
  adapter->OnDisableAudioIssue();
  EXPECT_EQ(log_, (std::vector<std::string>{"enter 10005 send request failed", "exit",
                                            "exit 1005 late", "camera 640x480@15", "audio issue"}));
  host->Release();
  log_.clear();
  adapter->OnEnterRoomComplete(0, "");  // the host is gone
  EXPECT_TRUE(log_.empty());
  adapter->Release();
}

TEST_F(SinkAdapters, EnterRoomCallbackReachesOnlyALiveHost) {
  auto* host = new SaContextHost;
  auto* callback = new morvane::av::CEnterRoomCallback<SaContextHost>(host);
  morvane::av::AVServerEntry servers[2];
  callback->OnSuccess(0, {1, 2}, servers, 2);
  callback->OnError(76, "nope");
  EXPECT_EQ(log_, (std::vector<std::string>{"list 0 2", "list error 76 nope"}));
  host->Release();
  callback->OnError(1, "late");
  EXPECT_EQ(log_.size(), 2u);
  callback->Release();
}

}  // namespace
