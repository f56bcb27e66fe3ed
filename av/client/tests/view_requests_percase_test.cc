// The room's view requests over the room-engine double (which answers on a thread of its own):
// what the room logic is asked, how the remote video devices follow the engine's answer, the
// refusals, the waiting request that a newer one replaces, and the cancel.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "MediaEngine/MediaEngine/MediaEngineModule.h"
#include "MediaEngine/include/IMultiMediaEngine.h"
#include "av/client/AVUtil.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/Proxy/AVContextParts.h"
#include "av/client/Proxy/AVServices.h"
#include "av/client/data_report/node_report/AVQualityReport.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "av/client/tests/support/RoomFixture.h"
#include "av/engine/Include/AVGSessionBridge.h"
#include "av/engine/RoomLogic/Network/multi_room_network_impl.h"
#include "platform/ComponentRegistry.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using avclient_test::FakeRoomLogic;
using avclient_test::RoomFixture;
using morvane::av::AVGReplyRecord;
using morvane::av::AVGUserInfo;
using morvane::av::AVViewInfo;

class VrDone : public morvane::av::IAVRequestViewCallback {
 public:
  void OnComplete(const std::vector<std::string>& ids, const std::vector<AVViewInfo>& views,
                  std::int32_t code, const std::string& message) override {
    std::string line = std::to_string(code) + (message.empty() ? "" : " " + message) + " [";
    for (std::size_t i = 0; i < ids.size(); ++i) {
      line += (i ? "," : "") + ids[i] + ":" + std::to_string(views[i].video_src_type) + "/" +
              std::to_string(views[i].size_type);
    }
    lines.push_back(line + "]");
  }
  std::vector<std::string> lines;
};

class VrCancelDone : public morvane::av::AVCallback {
 public:
  void OnComplete(std::int32_t code, const std::string&) override { codes.push_back(code); }
  std::vector<std::int32_t> codes;
};

// The quality statistics' view records: the first views written and the member records.
class VrStats : public morvane::av::AVQualityStatistics {
 public:
  void SetReportMode(std::int32_t) override {}
  void SetFirstView(std::uint32_t kind, const std::string& id, std::uint64_t ms) override {
    firstViews.push_back(std::to_string(kind) + " " + id);
    firstMs = ms;
  }
  void ModifyViewRecords(
      const std::function<void(std::vector<morvane::av::AVQualityViewRecord>&)>& w) override {
    w(records);
  }
  // "<identifier>/<kind>=<value>,<requested>" per record.
  std::vector<std::string> Marks() const {
    std::vector<std::string> out;
    for (const auto& r : records) {
      out.push_back(r.identifier + "/" + std::to_string(r.kind) + "=" + std::to_string(r.value) +
                    "," + std::to_string(r.requested));
    }
    return out;
  }
  std::vector<std::string> firstViews;
  std::uint64_t firstMs = 0;
  std::vector<morvane::av::AVQualityViewRecord> records;
};

class VrNodeReport : public morvane::av::AVNodeReport {
 public:
  void SetAppVersion(const std::string&) override {}
  void SetNodeInfo(const morvane::av::AVNodePathInfo& info) override { paths.push_back(info.path); }
  std::vector<std::uint32_t> paths;
};

class ViewRequests : public RoomFixture {
 protected:
  void SetUp() override {
    RoomFixture::SetUp();
    morvane::av::OpenIdManager* ids = nullptr;
    ASSERT_TRUE(morvane::av::OpenIdManager::GetInstance(&ids));
    ids->AddIdList({{11, "A"}, {12, "B"}, {13, "S"}, {14, "M"}, {15, "Q"}});
    ids->Release();
    ASSERT_EQ(Enter(Param()), "enter 0");
    auto user = [](std::uint64_t t, std::uint8_t f) {
      AVGUserInfo u;
      u.tinyId = t;
      u.cFlag = f;
      return u;
    };
    // A, B: camera; S: screen; M: media file; Q: no video.
    engine_.sessions->last->sink()->RoomLogic_OnUserJoin(
        {user(11, 0x01), user(12, 0x01), user(13, 0x10), user(14, 0x30)});
    engine_.sessions->last->sink()->AudioLogic_OnUserSwitch({15}, {}, {}, {});
    views_ = ctx_->GetRoomMultiForTesting()->GetRequestViewLogic();
    logic_ = engine_.sessions->last->room;
    done_ = new VrDone;
    engine_.log->Clear();
  }
  void TearDown() override {
    done_->Release();
    RoomFixture::TearDown();
  }
  // Asks for `ids` with `views`; answers with `result` unless `answer` is false.
  void Ask(std::vector<std::string> ids, std::vector<AVViewInfo> views, bool answer = true,
           std::int32_t result = 0, std::optional<AVGReplyRecord> record = AVGReplyRecord{}) {
    views_->RequestViewList(ids, views, done_);
    if (answer) logic_->AnswerView(result, record);
    Settle();
  }
  std::vector<std::string> Render() { return engine_.log->Starting("render"); }

  morvane::av::AVRequestViewImpl* views_ = nullptr;
  FakeRoomLogic* logic_ = nullptr;
  VrDone* done_ = nullptr;
};

TEST_F(ViewRequests, TheGrantedSetMovesTheDevicesAndDropsWhatIsNoLongerWanted) {
  Ask({"A"}, {{1, 1}});
  EXPECT_EQ(logic_->views, std::vector<std::string>{"view 1: 11 240 320 0 0;"});
  EXPECT_EQ(done_->lines.back(), "0 [A:1/1]");
  EXPECT_EQ(Render(), std::vector<std::string>{"render remote_video add 11"});

  engine_.log->Clear();
  Ask({"B"}, {{1, 0}});
  EXPECT_EQ(logic_->views.back(), "clear 11 2");
  EXPECT_EQ(logic_->views[1], "view 1: 12 144 192 0 0;");
  EXPECT_EQ(Render(), (std::vector<std::string>{"render remote_video add 12",
                                                 "render remote_video remove 11"}));
  std::vector<std::string> ids;
  std::vector<AVViewInfo> granted;
  views_->GetRequestViewList(&ids, &granted);
  EXPECT_EQ(ids, std::vector<std::string>{"B"});

  // Screen only: flags 7 without entries; then camera only while the screen is granted: 3.
  Ask({"S"}, {{2, 1}});
  EXPECT_EQ(logic_->views[logic_->views.size() - 2], "view 7:");
  EXPECT_EQ(logic_->views.back(), "clear 12 2");  // B is no longer wanted
  EXPECT_EQ(Render().back(), "render remote_screen_video set 13");
  Ask({"A", "A"}, {{1, 2}, {1, 0}});  // one entry for a repeated camera identifier
  EXPECT_EQ(logic_->views[logic_->views.size() - 2], "view 3: 11 144 192 0 0;");
  EXPECT_EQ(logic_->views.back(), "clear 13 7");
  EXPECT_EQ(done_->lines.back(), "0 [A:1/2]");
  // Camera with a media view: 7.
  Ask({"A", "M"}, {{1, 1}, {3, 1}});
  EXPECT_EQ(logic_->views.back(), "view 7: 11 240 320 0 0;");
  EXPECT_EQ(Render().back(), "render remote_media_file_video set 14");
  EXPECT_EQ(done_->lines.back(), "0 [A:1/1,M:3/1]");

  // The cancel clears every device and channel.
  engine_.log->Clear();
  auto* cancel = new VrCancelDone;
  views_->CancelAllView(cancel);
  EXPECT_EQ(logic_->views.back(), "view 3:");
  logic_->AnswerView(0, AVGReplyRecord{});
  Settle();
  EXPECT_EQ(cancel->codes, std::vector<std::int32_t>{0});
  EXPECT_EQ(logic_->views.back(), "clear 0 255");
  EXPECT_EQ(Render(), (std::vector<std::string>{"render remote_video clear",
                                                 "render remote_screen_video remove 0",
                                                 "render remote_media_file_video remove 14"}));
  views_->GetRequestViewList(&ids, &granted);
  EXPECT_TRUE(ids.empty());
  cancel->Release();
  // The view path is recorded once.
  EXPECT_EQ(NodesOf(22000), (std::vector<std::uint32_t>{22000, 22999}));
}

// The statistics' first view is written by the first request only; the member records are
// marked by what each request asks (camera records by identifier, the screen record by the
// flags); the receive channels the views open are raised; the view path goes to the node
// report once; a cancel clears every record.
TEST_F(ViewRequests, StatisticsRecordTheFirstViewOnceAndMarkTheRequestedMembers) {
  auto& registry = platform::ComponentRegistry::instance();
  auto stats = std::make_shared<VrStats>();
  stats->records = {{"A", 1, 5, 0}, {"B", 1, 5, 1}, {"S", 3, 5, 0}, {"S", 3, 5, 0}};
  auto report = std::make_shared<VrNodeReport>();
  registry.put<morvane::av::AVQualityStatistics>(morvane::av::kAVQualityStatisticsName, stats);
  registry.put<morvane::av::AVNodeReport>(morvane::av::kAVNodeReportName, report);
  auto* quality = morvane::av::AVQualityReport::GetInstance();

  const std::uint64_t before = morvane::av::GetCurrentTimeMs();
  Ask({"S"}, {{2, 1}});  // flags 7: the first screen record is marked, camera records left
  EXPECT_EQ(stats->firstViews, std::vector<std::string>{"3 S"});
  EXPECT_GE(stats->firstMs, before);
  EXPECT_EQ(stats->Marks(),
            (std::vector<std::string>{"A/1=5,0", "B/1=5,1", "S/3=5,1", "S/3=5,0"}));
  EXPECT_EQ(quality->GetRecvPkgStatus(2), 1);
  EXPECT_EQ(quality->GetRecvPkgStatus(0), 0);

  Ask({"A"}, {{1, 1}});  // flags 3: B dropped, A and the rest marked, the granted screen cleared
  EXPECT_EQ(logic_->views[logic_->views.size() - 2], "view 3: 11 240 320 0 0;");
  EXPECT_EQ(stats->firstViews, std::vector<std::string>{"3 S"}) << "written once";
  EXPECT_EQ(stats->Marks(),
            (std::vector<std::string>{"A/1=5,1", "B/1=0,0", "S/3=0,0", "S/3=5,1"}));
  EXPECT_EQ(quality->GetRecvPkgStatus(0), 1);
  EXPECT_EQ(quality->GetRecvPkgStatus(1), 1);
  EXPECT_EQ(report->paths, std::vector<std::uint32_t>{22000}) << "the view path, once";

  auto* cancel = new VrCancelDone;
  views_->CancelAllView(cancel);
  logic_->AnswerView(0, AVGReplyRecord{});
  Settle();
  EXPECT_EQ(stats->Marks(),
            (std::vector<std::string>{"A/1=0,0", "B/1=0,0", "S/3=0,0", "S/3=0,0"}));
  cancel->Release();
  registry.remove(morvane::av::kAVQualityStatisticsName);
  registry.remove(morvane::av::kAVNodeReportName);
  morvane::av::AVQualityReport::DestroyInstance();
}

TEST_F(ViewRequests, FailuresLeaveTheDevicesAndTheGrantedSetAlone) {
  Ask({"A"}, {{1, 1}});
  engine_.log->Clear();
  std::string serverError;
  morvane::av::ErrorBase::ServerErrorToSdkError(5, "(0x13_0x14)", "busy", &serverError);
  struct Row {
    const char* name;
    std::vector<std::string> ids;
    std::vector<AVViewInfo> views;
    bool send;
    std::int32_t result;
    std::optional<AVGReplyRecord> record;
    std::string line;
  };
  const Row rows[] = {
      {"nobody publishes", {"Q", "S"}, {{1, 1}, {1, 1}}, false, 0, {},
       "1004 invalid argument [Q:1/1,S:1/1]"},
      {"empty list", {}, {}, false, 0, {}, "1004 invalid argument []"},
      {"engine refuses", {"B"}, {{1, 1}}, false, 0, {}, "1 unknown error [B:1/1]"},
      {"time-out", {"B"}, {{1, 1}}, true, -2, std::nullopt,
       "1005 waiting timeout, please check your network [B:1/1]"},
      {"server error", {"B"}, {{1, 1}}, true, -1, AVGReplyRecord{5, "busy"},
       "10001 " + serverError + " [B:1/1]"},
      {"undecodable reply", {"B"}, {{1, 1}}, true, -1, std::nullopt,
       "10001 server response error [B:1/1]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    logic_->sendView = row.name != std::string("engine refuses");
    Ask(row.ids, row.views, row.send, row.result, row.record);
    EXPECT_EQ(done_->lines.back(), row.line);
  }
  EXPECT_TRUE(Render().empty());
  std::vector<std::string> ids;
  views_->GetRequestViewList(&ids, nullptr);
  EXPECT_EQ(ids, std::vector<std::string>{"A"});
  // A missing camera device.
  logic_->sendView = true;
  engine_.devices->missingDevices->push_back("\\video\\remote_video");
  Ask({"B"}, {{1, 1}});
  EXPECT_EQ(done_->lines.back(), "1301 device not exist [B:1/1]");
}

TEST_F(ViewRequests, ANewerWaitingRequestReplacesTheOlderWhichHearsItOnTheMainLoop) {
  views_->RequestViewList({"A"}, {{1, 1}}, done_);
  auto* second = new VrDone;
  auto* third = new VrDone;
  views_->RequestViewList({"B"}, {{1, 1}}, second);
  views_->RequestViewList({"M"}, {{3, 1}}, third);
  EXPECT_TRUE(second->lines.empty());  // not inside the call
  Settle();
  EXPECT_EQ(second->lines, std::vector<std::string>{"1001 repetitive operation [B:1/1]"});
  EXPECT_EQ(logic_->views.size(), 1u);
  logic_->AnswerView(0, AVGReplyRecord{});  // the first's answer starts the third
  Settle();
  EXPECT_EQ(done_->lines, std::vector<std::string>{"0 [A:1/1]"});
  EXPECT_EQ(logic_->views.back(), "view 7:");
  logic_->AnswerView(0, AVGReplyRecord{});
  Settle();
  EXPECT_EQ(third->lines, std::vector<std::string>{"0 [M:3/1]"});
  second->Release();
  third->Release();
}

TEST_F(ViewRequests, ARequestWhoseRoomWentStillHearsAndTheWaitingOneRuns) {
  // The session's video logic is gone when the engine's answer comes: the request is answered
  // with the room's absence, and the one waiting behind it is started, so its caller hears too.
  views_->RequestViewList({"A"}, {{1, 1}}, done_);
  auto* second = new VrDone;
  views_->RequestViewList({"A"}, {{1, 0}}, second);
  auto* session = engine_.sessions->last;
  auto* video = std::exchange(session->video, nullptr);
  logic_->AnswerView(0, AVGReplyRecord{});
  Settle();
  EXPECT_EQ(done_->lines, std::vector<std::string>{"1201 room not exist [A:1/1]"});
  EXPECT_EQ(second->lines.size(), 1u) << "the waiting request ran and was answered";
  EXPECT_TRUE(Render().empty());
  session->video = video;
  second->Release();
}

// Leaving the room takes the view with it: the request with the engine and the cancel waiting
// behind it each hear 1201 once, after the view went (not inside the exit's teardown); the
// engine's answer that comes later reaches nobody.
TEST_F(ViewRequests, RequestsHeldWhenTheRoomIsLeftHearTheRoomWentOnce) {
  views_->RequestViewList({"A"}, {{1, 1}}, done_);
  auto* cancel = new VrCancelDone;
  views_->CancelAllView(cancel);
  logic_->AddRef();  // the engine's side of the request outlives the room
  ASSERT_EQ(ctx_->ExitRoom(), 0);
  ASSERT_TRUE(main_->runUntil([&] { return delegate_->calls.back() == "exit"; }));
  Settle();
  EXPECT_EQ(done_->lines, std::vector<std::string>{"1201 room not exist [A:1/1]"});
  EXPECT_EQ(cancel->codes, std::vector<std::int32_t>{1201});
  logic_->AnswerView(0, AVGReplyRecord{});
  Settle();
  EXPECT_EQ(done_->lines.size(), 1u);
  EXPECT_TRUE(Render().empty());
  logic_->Release();
  cancel->Release();
}

// A view released in the very turn its requests were made: the running request and the newest
// waiting one hear 1201, the one pushed out 1001, each once and only after the release.
TEST_F(ViewRequests, AViewReleasedWithRequestsHeldAnswersEachOnALaterTurn) {
  auto* view = new morvane::av::AVRequestViewImpl;
  auto* second = new VrDone;
  auto* third = new VrDone;
  view->RequestViewList({"A"}, {{1, 1}}, done_);
  view->RequestViewList({"B"}, {{1, 1}}, second);
  view->RequestViewList({"M"}, {{3, 1}}, third);
  view->Release();
  EXPECT_TRUE(done_->lines.empty() && second->lines.empty() && third->lines.empty());
  Settle();
  EXPECT_EQ(done_->lines, std::vector<std::string>{"1201 room not exist [A:1/1]"});
  EXPECT_EQ(second->lines, std::vector<std::string>{"1001 repetitive operation [B:1/1]"});
  EXPECT_EQ(third->lines, std::vector<std::string>{"1201 room not exist [M:3/1]"});
  logic_->AnswerView(0, AVGReplyRecord{});
  Settle();
  EXPECT_EQ(done_->lines.size(), 1u);
  second->Release();
  third->Release();
}

// The same requests through the room engine's own session against the loopback room server:
// the entries and flags on the wire (0x13), the server's grant moving the camera device, and a
// server error in the 0x14 reply. Time-outs, refusals and device failures stay on the double,
// where they can be scripted.
class ViewRequestsOnTheWire : public RoomFixture {
 protected:
  // Enters through the engine's own session at `server` (its room model on, room 5678), with
  // camera members A (11) and B (12) known to the room.
  void EnterAt(peer::room::RoomServer& server) {
    ASSERT_TRUE(server.ok());
    UseRealSessionAt(server);
    morvane::av::OpenIdManager* ids = nullptr;
    ASSERT_TRUE(morvane::av::OpenIdManager::GetInstance(&ids));
    ids->AddIdList({{11, "A"}, {12, "B"}});
    ids->Release();
    ASSERT_EQ(Enter(Param()), "enter 0");
    server.addMember(5678, 11, 1);  // camera members
    server.addMember(5678, 12, 1);
    auto* room = ctx_->GetRoomMultiForTesting();
    ASSERT_TRUE(main_->runUntil([&] {
      return room->GetEndpointById("A") != nullptr && room->GetEndpointById("B") != nullptr;
    }));
  }
  void ExitFrom(peer::room::RoomServer& server) {
    ctx_->ExitRoom();
    ASSERT_TRUE(main_->runUntil([&] { return delegate_->calls.back() == "exit"; }));
    EXPECT_TRUE(main_->runUntil([&] { return server.roomMembers(5678).size() == 2; }))
        << "the server heard the quit";
    Settle();
    platform::ComponentRegistry::instance().put<morvane::av::IMultiMediaEngineFactory>(
        morvane::av::kMultiMediaEngineFactoryName, nullptr);
  }
};

TEST_F(ViewRequestsOnTheWire, TheServerSeesTheEntriesAndItsGrantMovesTheDevices) {
  peer::room::RoomServer server;
  ASSERT_NO_FATAL_FAILURE(EnterAt(server));
  auto* views = ctx_->GetRoomMultiForTesting()->GetRequestViewLogic();
  auto* done = new VrDone;
  engine_.log->Clear();

  auto viewBodies = [&] {
    std::vector<std::string> bodies;
    for (const auto& r : server.requests())
      if (r.sub == 0x13) bodies.push_back(r.body);
    return bodies;
  };
  views->RequestViewList({"A"}, {{1, 1}}, done);
  ASSERT_TRUE(main_->runUntil([&] { return done->lines.size() == 1; }));
  EXPECT_EQ(done->lines[0], "0 [A:1/1]");
  // Count, then (tiny id, 240, 320, 0, 0) per entry, then the flags.
  const std::string entryA = std::string("\0\x01", 2) + std::string(7, '\0') + "\x0b" +
                             std::string("\0\xF0\x01\x40\0\0\0\0\0", 9) +
                             std::string("\0\0\0\x01", 4);
  EXPECT_EQ(viewBodies(), std::vector<std::string>{entryA});
  EXPECT_EQ(engine_.log->Starting("render"),
            std::vector<std::string>{"render remote_video add 11"});

  // A server error in the reply: the devices and the granted set stay.
  peer::room::RoomServer::Script refused;
  refused.result = 5;
  refused.message = "busy";
  refused.body = std::string(4, '\0');
  server.setScript(0x13, refused);
  views->RequestViewList({"B"}, {{1, 0}}, done);
  ASSERT_TRUE(main_->runUntil([&] { return done->lines.size() == 2; }));
  std::string serverError;
  const std::int32_t code =
      morvane::av::ErrorBase::ServerErrorToSdkError(5, "(0x13_0x14)", "busy", &serverError);
  EXPECT_EQ(done->lines[1], std::to_string(code) + " " + serverError + " [B:1/0]");
  EXPECT_EQ(viewBodies().size(), 2u);
  EXPECT_EQ(engine_.log->Starting("render").size(), 1u);
  std::vector<std::string> granted;
  views->GetRequestViewList(&granted, nullptr);
  EXPECT_EQ(granted, std::vector<std::string>{"A"});

  // The cancel: no entries, flags 1 (nothing but cameras was granted).
  server.setScript(0x13, peer::room::RoomServer::Script{.body = std::string(4, '\0')});
  auto* cancel = new VrCancelDone;
  views->CancelAllView(cancel);
  ASSERT_TRUE(main_->runUntil([&] { return cancel->codes.size() == 1; }));
  EXPECT_EQ(cancel->codes[0], 0);
  EXPECT_EQ(viewBodies().back(), std::string("\0\0\0\0\0\x01", 6));
  const std::vector<std::string> render = engine_.log->Starting("render");
  ASSERT_GE(render.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(render.end() - 3, render.end()),
            (std::vector<std::string>{"render remote_video clear",
                                      "render remote_screen_video remove 0",
                                      "render remote_media_file_video remove 0"}));
  cancel->Release();

  done->Release();
  ExitFrom(server);
}

// The network processor's UDT receiver in the view test: it records the receive channels the
// room logic clears and takes no media.
struct VrClearedChannels {
  std::mutex mu;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> cleared;  // (tiny id, value)
  std::atomic<bool> made{false};
};
VrClearedChannels& VrChannels() {
  static VrClearedChannels channels;
  return channels;
}
class VrRecordingRecv final : public morvane::av::udtns::IUDTRecv {
 public:
  void Stop() override {}
  void Start() override {}
  void UDTSetRecvRTT(std::uint32_t) override {}
  void UDTSetRecvParams(const morvane::av::udtns::tagUDTRecvParam&) override {}
  void GetRecvLossInfo(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c,
                       std::uint32_t* d) override {
    for (std::uint32_t* p : {a, b, c, d})
      if (p != nullptr) *p = 0;
  }
  void GetDownPacketRecvInfo(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c,
                             std::uint32_t* d) override {
    GetRecvLossInfo(a, b, c, d);
  }
  void UDTEnableReGetPkg(bool) override {}
  void SetRoomState(std::uint32_t) override {}
  bool UDTReceiveNetData(std::uint32_t, std::uint64_t, std::uint32_t, std::uint16_t, std::uint8_t,
                         morvane::av::udtns::IUDTRawData*, std::uint32_t) override {
    return true;
  }
  void ClearRecvChn(std::uint64_t tinyId, std::uint32_t value) override {
    std::lock_guard<std::mutex> g(VrChannels().mu);
    VrChannels().cleared.emplace_back(tinyId, value);
  }
  void GetRecvStatInfo(morvane::av::udtns::UDTRecvStatInfo*) override {}
  std::uint32_t GetStreamStatInfo(morvane::av::udtns::UDTStreamStatInfo*, std::uint32_t) override {
    return 0;
  }
  void SetSyncDiff(std::uint64_t, std::int32_t, std::int32_t, std::int32_t) override {}
  void SetRecvObject(std::uint64_t) override {}
};

// A granted camera the next request leaves out has its receive channel cleared (value 2) in the
// session's UDT receiver, and the cancel's answer clears them all (tiny id 0, value 255).
TEST_F(ViewRequestsOnTheWire, AViewLeftOutClearsItsReceiveChannelInTheSession) {
  using morvane::av::multi::room::NetworkImpl;
  struct FactoryReset {
    ~FactoryReset() { NetworkImpl::SetUDTRecvFactoryForTesting({}); }
  } factoryReset;
  NetworkImpl::SetUDTRecvFactoryForTesting(
      [](morvane::av::udtns::IUDTRecvEventCallBack*) -> morvane::av::udtns::IUDTRecv* {
        VrChannels().made = true;
        return new VrRecordingRecv;
      });
  auto cleared = [] {
    std::lock_guard<std::mutex> g(VrChannels().mu);
    return VrChannels().cleared;
  };
  peer::room::RoomServer server;
  ASSERT_NO_FATAL_FAILURE(EnterAt(server));
  // The first media from the relay starts the receiver: a v2 data-in of A's camera (a 13-byte
  // media packet with a video head).
  server.sendDataIn(11, 2, 1, 100, std::string{1, 2, 3, 4, 2, 0, 7, 1, 0, 0, 3, 4, 'p'});
  ASSERT_TRUE(main_->runUntil([] { return VrChannels().made.load(); }));
  auto* views = ctx_->GetRoomMultiForTesting()->GetRequestViewLogic();
  auto* done = new VrDone;

  views->RequestViewList({"A"}, {{1, 1}}, done);
  ASSERT_TRUE(main_->runUntil([&] { return done->lines.size() == 1; }));
  EXPECT_EQ(done->lines[0], "0 [A:1/1]");
  EXPECT_TRUE(cleared().empty());
  views->RequestViewList({"B"}, {{1, 1}}, done);
  ASSERT_TRUE(main_->runUntil([&] { return done->lines.size() == 2; }));
  EXPECT_EQ(done->lines[1], "0 [B:1/1]");
  using Cleared = std::vector<std::pair<std::uint64_t, std::uint32_t>>;
  EXPECT_EQ(cleared(), (Cleared{{11, 2}}));

  auto* cancel = new VrCancelDone;
  views->CancelAllView(cancel);
  ASSERT_TRUE(main_->runUntil([&] { return cancel->codes.size() == 1; }));
  EXPECT_EQ(cancel->codes[0], 0);
  EXPECT_EQ(cleared(), (Cleared{{11, 2}, {0, 255}}));
  cancel->Release();
  done->Release();
  ExitFrom(server);
}

}  // namespace
