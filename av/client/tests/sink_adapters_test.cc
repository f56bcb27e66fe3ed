// The engine session's sink fan-out and the adapters that carry events, room completions and the
// server list's answer to their hosts: places and order, hosts without a handler, hosts that are
// gone, out values, and the room delegate's mapping onto the context.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "av/client/AVGSessionSink.h"

namespace {

using morvane::av::AVGUserInfoList;
using morvane::av::CAVGSessionSinkAdapter;
using morvane::av::CAVGSessionSinkAdapterMgr;

std::vector<std::string>* g_saLog = nullptr;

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
