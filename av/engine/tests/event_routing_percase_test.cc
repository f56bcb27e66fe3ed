// The session's routing of what reaches it from below: room notifications posted to the main
// thread in order (or dropped once the session is gone), received media by kind, the audio
// stamps of senders that leave and of rooms that end, the engine's events and fast-control
// requests, the room-event record and push replies.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MediaEngine/include/IAVReportCallback.h"
#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/Include/IAVQualityReport.h"
#include "av/engine/RoomLogic/Network/PacketRecords.h"
#include "av/engine/RoomLogic/ServerPushes.h"
#include "av/engine/tests/support/RecordingQualityReport.h"
#include "av/engine/tests/support/SessionFixture.h"
#include "platform/ComponentRegistry.h"

namespace {

using namespace avengine_test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// The words of a decoder's fast-control request: type, count, three update words, the entry
// count, 16 entries of three words.
constexpr std::size_t kFastCtrlRequestWords = 6 + 16 * 3;

class EventRoutingTest : public SessionFixture {
 protected:
  // A session with engine and logics, in a room (state 3) of one scripted room logic.
  void InRoom() {
    session_->InitAV();
    request_ = new RecordingRequestCallback;
    ASSERT_TRUE(Enter(session_, request_));
    logic_ = logics_->Made().back();
    logic_->SetRoomState(3);
    room_ = logic_->Sink();
    ASSERT_NE(room_, nullptr);
    Engine()->ClearCalls();
  }
  void TearDown() override {
    if (request_ != nullptr) request_->Release();
    SessionFixture::TearDown();
  }
  // Runs `fn` on a thread of its own and waits for it.
  static void Elsewhere(const std::function<void()>& fn) { std::thread(fn).join(); }

  // Raises a received stream packet of `body` from `sender`.
  void Receive(std::uint64_t sender, std::vector<std::uint8_t> body,
               std::uint32_t* adjust = nullptr) {
    auto* packet = new tagStreamPacket();
    packet->ddwUin = sender;
    packet->dwSeq = 9;
    packet->bufPayload.SetData(body.data(), static_cast<std::uint32_t>(body.size()));
    room_->RoomLogic_OnRecvStream(logic_, packet, adjust);
    packet->Release();
  }
  static std::vector<std::uint8_t> Body(std::uint8_t kind, std::size_t length,
                                        std::uint32_t stamp = 0) {
    std::vector<std::uint8_t> body(length, 0);
    std::memcpy(body.data(), &stamp, 4);
    body[4] = kind;
    return body;
  }

  // Raises a member notification (`raise` on the room sink) of (tiny id, flags) records.
  template <typename Raise>
  void Members(Raise raise, const std::vector<std::pair<std::uint64_t, std::uint8_t>>& members) {
    pt_ar<tagUserInfo> list;
    for (const auto& [id, flag] : members) {
      auto* m = new tagUserInfo;
      m->u64Uin = id;
      m->cFlag = flag;
      list.Append(m);
    }
    bi_array* users = nullptr;
    ASSERT_TRUE(MakeUserInfoArray(list, false, &users));
    (room_->*raise)(logic_, users);
    users->Release();
  }
  AVObjectPtr<CAVGAudioLogic> AudioLogic() {
    AVObjectPtr<CAVGAudioLogic> audio;
    CAVGAudioLogic* raw = nullptr;
    if (session_->QueryCoreAudioLogic(&raw)) audio.Adopt(raw);
    return audio;
  }
  AVObjectPtr<CAVGVideoLogic> VideoLogic() {
    AVObjectPtr<CAVGVideoLogic> video;
    CAVGVideoLogic* raw = nullptr;
    if (session_->QueryCoreVideoLogic(&raw)) video.Adopt(raw);
    return video;
  }
  // The senders of `ids` the video logic holds a receive time of.
  static std::vector<std::uint64_t> Timed(CAVGVideoLogic* video,
                                          const std::vector<std::uint64_t>& ids) {
    std::vector<std::uint64_t> timed;
    for (std::uint64_t id : ids) {
      std::uint64_t time = 0;
      if (video->GetRecvTime(id, &time, true)) timed.push_back(id);
    }
    return timed;
  }
  // The senders of `ids` the audio logic holds an audio stamp of.
  static std::vector<std::uint64_t> Stamped(CAVGAudioLogic* audio,
                                            const std::vector<std::uint64_t>& ids) {
    std::vector<std::uint64_t> stamped;
    for (std::uint64_t id : ids) {
      std::uint64_t stamp = 0;
      if (audio->GetUserAudioStamp(id, &stamp, true)) stamped.push_back(id);
    }
    return stamped;
  }

  RecordingRequestCallback* request_ = nullptr;
  SessionRoomLogic* logic_ = nullptr;
  IAVGRoomSink* room_ = nullptr;
};

TEST_F(EventRoutingTest, NotificationsReachTheSinkOnTheMainThreadInRaisingOrder) {
  InRoom();
  room_->RoomLogic_OnServerRefused(logic_, 8, 1);  // main thread: at once
  EXPECT_THAT(log_->Texts(), Contains("ServerRefused 8 1"));
  Elsewhere([&] {
    room_->RoomLogic_OnStateChanged(logic_, 1, 3);
    room_->RoomLogic_OnConnectBreakup(logic_);
    room_->RoomLogic_OnServerKickOut(logic_, 2);
    room_->RoomLogic_OnSelfAudioBeSelected(logic_, true);
    room_->RoomLogic_OnGroupVideoSecuritySet(logic_, 1);
    room_->RoomLogic_OnRecvIpRedirectScPush(logic_, 1, u"10.0.0.1", 2, 3);
    room_->RoomLogic_OnIpRedirectStatus(logic_, 5, 5);  // the proxy raises its own
    session_->RoomLogic_OnIpRedirectStatus(nullptr, 0, 0);
  });
  EXPECT_THAT(log_->Texts(), Not(Contains("ConnectBreakup")));
  Settle();
  const auto entries = log_->Entries();
  std::vector<std::string> texts;
  for (const auto& e : entries) {
    EXPECT_TRUE(e.onMain) << e.text;
    texts.push_back(e.text);
  }
  EXPECT_THAT(texts,
              ElementsAre("ServerRefused 8 1", "StateChanged 1 3", "ConnectBreakup",
                          "ServerKickOut 2", "SelfAudioBeSelected 1", "GroupVideoSecuritySet 1",
                          "IpRedirectPush 10.0.0.1 2 3", "IpRedirectStatus 0 0"));
  // Entering state 3 starts the hello.
  EXPECT_THAT(logic_->CallsOf("AsynStartHello"), ElementsAre("AsynStartHello"));
}

TEST_F(EventRoutingTest, NothingIsDeliveredOnceTheSessionIsGone) {
  InRoom();
  Elsewhere([&] { room_->RoomLogic_OnConnectBreakup(logic_); });
  session_->Release();
  session_ = nullptr;
  Settle();
  EXPECT_THAT(log_->Texts(), Not(Contains("ConnectBreakup")));
}

TEST_F(EventRoutingTest, ReceivedStreamsGoByKind) {
  InRoom();
  Engine()->figures = {4, 5};
  // Too short, and the dropped kinds.
  Receive(5, Body(1, 6));
  Receive(5, Body(5, 7));
  Receive(5, Body(8, 7));
  Receive(5, Body(10, 7));
  EXPECT_THAT(Engine()->CallsOf("Receive"), IsEmpty());
  // Audio: the engine (decoder 0) and the member's figures to the room.
  Receive(5, Body(1, 20));
  EXPECT_THAT(Engine()->CallsOf("Receive"), ElementsAre("ReceiveNetData(0,5,9,20)"));
  EXPECT_THAT(logic_->CallsOf("SetUserQuality"), ElementsAre("SetUserQuality 5 4 5"));
  // Camera video: a decoder index is made on first sight; kinds 6 and 9 go to the SDK at once,
  // on the receiving thread.
  Elsewhere([&] {
    Receive(6, Body(2, 30));
    Receive(6, Body(6, 11));
    Receive(6, Body(9, 12));
  });
  EXPECT_THAT(Engine()->CallsOf("Receive"),
              ElementsAre("ReceiveNetData(0,5,9,20)", "ReceiveNetData(1,6,9,30)"));
  const auto entries = log_->Entries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[entries.size() - 2].text, "StreamData 6 9 11");
  EXPECT_FALSE(entries[entries.size() - 2].onMain);
  EXPECT_EQ(entries.back().text, "StreamData2 6 9 12");
  // Screen share: the video logic and the engine's sub-video receive.
  Receive(8, Body(7, 15));
  EXPECT_THAT(Engine()->CallsOf("ReceiveSub"), ElementsAre("ReceiveSubVideoData(8,9,15)"));
  // Delivery off: camera packets stop after the index.
  session_->SetVideoDeliver(false);
  Engine()->ClearCalls();
  Receive(6, Body(2, 30));
  EXPECT_THAT(Engine()->CallsOf("Receive"), IsEmpty());
}

TEST_F(EventRoutingTest, AudioFromOutsideTheWhitelistIsDropped) {
  InRoom();
  CAVGAudioLogic* audio = nullptr;
  ASSERT_TRUE(session_->QueryCoreAudioLogic(&audio));
  audio->Whitelist_Add({5});
  audio->EnableWhitelist(true);
  Receive(6, Body(1, 20));
  Receive(5, Body(1, 20));
  EXPECT_THAT(Engine()->CallsOf("Receive"), ElementsAre("ReceiveNetData(0,5,9,20)"));
  audio->Release();
}

TEST_F(EventRoutingTest, SenderTablesGoWithTheSendersThatLeave) {
  InRoom();
  AVObjectPtr<CAVGAudioLogic> audio = AudioLogic();
  AVObjectPtr<CAVGVideoLogic> video = VideoLogic();
  ASSERT_TRUE(audio);
  ASSERT_TRUE(video);
  const std::vector<std::uint64_t> senders = {5, 6, 7, 8, 9};
  for (std::uint64_t id : senders) {
    Receive(id, Body(1, 20, 100));
    Receive(id, Body(2, 30, 100));
  }
  EXPECT_THAT(Stamped(audio.Get(), senders), ElementsAre(5, 6, 7, 8, 9));
  EXPECT_THAT(Timed(video.Get(), senders), ElementsAre(5, 6, 7, 8, 9));

  Members(&IAVGRoomSink::RoomLogic_OnUserDelete, {{5, 1}, {9, 0}});
  EXPECT_THAT(Stamped(audio.Get(), senders), ElementsAre(6, 7, 8));
  EXPECT_THAT(Timed(video.Get(), senders), ElementsAre(6, 7, 8));
  // An update: 6 has quit (state 5, kept by the room), 7 only changed its video.
  Members(&IAVGRoomSink::RoomLogic_OnUserInfoUpdate, {{6, 0x15}, {7, 1}});
  EXPECT_THAT(Stamped(audio.Get(), senders), ElementsAre(7, 8));
  EXPECT_THAT(Timed(video.Get(), senders), ElementsAre(7, 8));
  // The SDK still hears of every change.
  Settle();
  EXPECT_THAT(log_->Texts(), Contains("UserDelete 5,9"));
  EXPECT_THAT(log_->Texts(), Contains("UserInfoUpdate 6,7"));
  // One who comes back is stamped again by its next packet.
  Receive(5, Body(1, 20, 200));
  Receive(5, Body(7, 20, 200));
  EXPECT_THAT(Stamped(audio.Get(), senders), ElementsAre(5, 7, 8));
  EXPECT_THAT(Timed(video.Get(), senders), ElementsAre(5, 7, 8));
}

TEST_F(EventRoutingTest, SenderTablesGoWithTheRoom) {
  InRoom();
  AVObjectPtr<CAVGAudioLogic> audio = AudioLogic();
  AVObjectPtr<CAVGVideoLogic> video = VideoLogic();
  ASSERT_TRUE(audio);
  ASSERT_TRUE(video);
  const std::vector<std::uint64_t> senders = {5, 6};
  for (std::uint64_t id : senders) {
    Receive(id, Body(1, 20, 100));
    Receive(id, Body(2, 30, 100));
  }
  ASSERT_THAT(Stamped(audio.Get(), senders), ElementsAre(5, 6));
  ASSERT_THAT(Timed(video.Get(), senders), ElementsAre(5, 6));

  // Left for another room.
  SessionRoomLogic* old = logic_;
  ASSERT_TRUE(Switch(session_, request_));
  EXPECT_THAT(Stamped(audio.Get(), senders), IsEmpty());
  EXPECT_THAT(Timed(video.Get(), senders), IsEmpty());
  logic_ = logics_->Made().back();
  ASSERT_NE(logic_, old);
  logic_->SetRoomState(3);
  room_ = logic_->Sink();
  Receive(6, Body(1, 20, 300));
  Receive(6, Body(2, 30, 300));
  EXPECT_THAT(Stamped(audio.Get(), senders), ElementsAre(6));
  EXPECT_THAT(Timed(video.Get(), senders), ElementsAre(6));

  // Left for good: the logic's teardown (after the close returns) empties it.
  auto* quit = new RecordingQuitCallback;
  EXPECT_TRUE(session_->Close(0, quit));
  Settle();
  EXPECT_THAT(Stamped(audio.Get(), senders), IsEmpty());
  EXPECT_THAT(Timed(video.Get(), senders), IsEmpty());
  old->AnswerQuit(0);
  logic_->AnswerQuit(0);
  Settle();
  EXPECT_THAT(quit->answers, ElementsAre(ElementsAre(0, 7)));
  quit->Release();
}

TEST_F(EventRoutingTest, EngineSendsGoToTheRoomByKind) {
  InRoom();
  std::uint8_t packet[8] = {0, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(session_->OnMESendData(packet, 5, 0, 0), 0);
  EXPECT_THAT(logic_->CallsOf("SendStream"), IsEmpty());
  EXPECT_EQ(session_->OnMESendData(packet, 8, 3, 4), 1);
  EXPECT_THAT(logic_->CallsOf("SendStream"), ElementsAre("SendStream 8 kind=2 v=3,4"));
  std::int32_t format = 9, width = 640, height = 480;
  EXPECT_TRUE(session_->OnMEQueryParam(&format, &width, &height));
  EXPECT_EQ(format, 0);
  EXPECT_EQ(width, 640);  // the size stays the decoder's
  EXPECT_FALSE(session_->OnMEQueryParam(nullptr, nullptr, nullptr));
}

// The quality report hears the traffic: what went out (camera channels by kind, the sub stream,
// the send direction, audio), what came in (audio, camera channels by kind, the sub stream), and
// decoded pictures by size, 320 x 240 or more either way up on channel 0.
TEST_F(EventRoutingTest, TrafficMarksTheQualityReportByKindAndPictureSize) {
  InRoom();
  auto report = std::make_shared<avengine_test::RecordingQualityReport>();
  platform::ComponentRegistry::instance().put<IAVRoomQualityReport>(kAVQualityReportName, report);
  using Lines = std::vector<std::string>;
  std::uint8_t audio[8] = {0, 0, 0, 0, 1, 0, 0, 0};
  std::uint8_t small[8] = {0, 0, 0, 0, 3, 0, 0, 0};
  std::uint8_t sub[8] = {0, 0, 0, 0, 7, 0, 0, 0};
  ASSERT_EQ(session_->OnMESendData(audio, 8, 0, 0), 1);
  EXPECT_EQ(report->Take(), Lines{"AudioSendFlag 1"}) << "audio is no video direction";
  ASSERT_EQ(session_->OnMESendData(small, 8, 0, 0), 1);
  EXPECT_EQ(report->Take(), (Lines{"SendPkgStatus 1 3", "AVDirection 1"}));
  session_->VideoLogic_SendStream(sub, 5);  // too short
  EXPECT_EQ(report->Take(), Lines{});
  session_->VideoLogic_SendStream(sub, 8);
  EXPECT_EQ(report->Take(), Lines{"SendPkgStatus 2 3"});

  Receive(5, Body(1, 20));
  EXPECT_EQ(report->Take(), Lines{"AudioRecvFlag 1"});
  Receive(6, Body(3, 30));
  EXPECT_EQ(report->Take(), Lines{"RecvPkgStatus 1 2"});
  Receive(6, Body(7, 30));
  EXPECT_EQ(report->Take(), Lines{"RecvPkgStatus 2 2"});

  struct Row {
    std::uint32_t width, height;
    const char* status;
  };
  const Row rows[] = {{320, 240, "RecvPkgStatus 0 3"},
                      {240, 320, "RecvPkgStatus 0 3"},
                      {320, 200, "RecvPkgStatus 1 3"},
                      {239, 320, "RecvPkgStatus 1 3"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
    session_->OnMERecvVideoFrame(1, 0, nullptr, row.width, row.height, 0, 0, 0);
    EXPECT_EQ(report->Take(), (Lines{"FirstVideoTime", row.status, "AVDirection 2"}));
  }
  platform::ComponentRegistry::instance().put<IAVRoomQualityReport>(kAVQualityReportName, nullptr);
}

// Counts the received-audio marks; everything else is ignored.
class AudioMarkReport final : public IAVRoomQualityReport {
 public:
  void SetDecodeReportValue(std::uint64_t, std::int32_t, std::int32_t, std::uint32_t) override {}
  void SetDecodeTimer(std::uint64_t, std::int32_t, std::int32_t, bool) override {}
  void SetDecodeResolution(std::uint64_t, std::int32_t, std::uint32_t) override {}
  void SetEncodeTimer(std::uint32_t, std::uint32_t, bool) override {}
  void SetEncodeReportValue(std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void SetRecvReportValue(std::uint64_t, std::int32_t, std::int32_t, std::uint32_t) override {}
  void SetEnterReportValue(std::uint64_t, std::int32_t, std::int32_t, std::uint32_t) override {}
  void SetUDTSendValue(std::uint32_t, std::uint32_t) override {}
  void SetEncodeResolution(std::uint32_t, std::uint32_t) override {}
  void SetSendPkgStatus(std::uint32_t, std::int32_t) override {}
  void SetAVDirection(std::int32_t) override {}
  void SetAudioSendFlag(std::int32_t) override {}
  void SetAudioRecvFlag(std::int32_t) override { ++marks; }
  void SetFirstVideoTime(std::uint32_t) override {}
  void GetQualityReportUDTSendInfo(brisa::quality::report_VER195::UDTSendInfo*) override {}
  void GetQualityReportVideoSendDetail(
      brisa::quality::report_VER195::AvgVideoSendDetail*) override {}
  void GetQualityReportAvgVideoEncInfo(brisa::quality::report_VER195::AvgVideoEncInfo*) override {}
  void GetQualityReportRecvNodeReport(
      brisa::quality::report_VER195::main_quality_report*) override {}
  std::atomic<int> marks{0};
};

// Each audio packet marks the report registered when it arrives, on any thread: a report
// replaced or taken out gets no more marks, and nothing on the receive path keeps it alive.
TEST_F(EventRoutingTest, AudioMarksTheReportRegisteredWhenItArrives) {
  InRoom();
  auto& registry = platform::ComponentRegistry::instance();
  auto first = std::make_shared<AudioMarkReport>();
  auto second = std::make_shared<AudioMarkReport>();
  registry.put<IAVRoomQualityReport>(kAVQualityReportName, first);
  Receive(5, Body(1, 20));
  Elsewhere([&] { Receive(5, Body(1, 20)); });
  EXPECT_EQ(first->marks.load(), 2);

  registry.put<IAVRoomQualityReport>(kAVQualityReportName, second);
  std::weak_ptr<AudioMarkReport> firstGone = first;
  first.reset();
  EXPECT_TRUE(firstGone.expired()) << "the replaced report was kept";
  Receive(5, Body(1, 20));
  Elsewhere([&] { Receive(5, Body(1, 20)); });
  EXPECT_EQ(second->marks.load(), 2);

  registry.put<IAVRoomQualityReport>(kAVQualityReportName, nullptr);
  Receive(5, Body(1, 20));
  Elsewhere([&] { Receive(5, Body(1, 20)); });
  EXPECT_EQ(second->marks.load(), 2);
  EXPECT_EQ(Engine()->CallsOf("Receive").size(), 6u) << "the engine heard every packet";
}

TEST_F(EventRoutingTest, FastControlRequestsBecomeRecordsOnlyInScene4) {
  InRoom();
  std::uint32_t request[kFastCtrlRequestWords] = {1, 1, 30, 40, 2};
  EXPECT_FALSE(session_->OnMEVideoFastCtrl(1, 1, request));
  session_->SetTorvelScene(4);
  EXPECT_FALSE(session_->OnMEVideoFastCtrl(1, 1, nullptr));
  EXPECT_TRUE(session_->OnMEVideoFastCtrl(1, 1, request));
  // A buffer report of 20 entries keeps the first 16.
  std::uint32_t report[kFastCtrlRequestWords + 12] = {2};
  report[5] = 20;
  for (std::uint32_t i = 0; i < 16; ++i) report[6 + 3 * i] = i;
  EXPECT_TRUE(session_->OnMEVideoFastCtrl(1, 2, report));
  const auto records = logic_->FastCtrls();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].optType, 1u);
  EXPECT_EQ(records[0].vfuCnt, 1u);
  EXPECT_EQ(records[0].vfu[0].uint32_stream_type, 1u);
  EXPECT_EQ(records[0].vfu[0].uint32_gop_index, 30u);
  EXPECT_EQ(records[0].vfu[0].uint32_frame, 40u);
  EXPECT_EQ(records[0].vfu[0].uint32_reason_or_status, 2u);
  EXPECT_EQ(records[1].dpbCount, 16u);
  EXPECT_EQ(records[1].dpbs[15].uint32_gop_index, 15u);
}

TEST_F(EventRoutingTest, EngineEventsReachTheAudioLogic) {
  InRoom();
  const std::uint64_t member = 77;
  EXPECT_EQ(session_->OnMEEvent(0, 13, 0, &member, nullptr), 0);
  EXPECT_EQ(session_->OnMEEvent(0, 19, 0, nullptr, nullptr), 0);
  Settle();
  EXPECT_THAT(log_->Texts(), Contains("AudioDataIssue 0"));
}

TEST_F(EventRoutingTest, RoomEventRecordIsTheSessionsOwnCopy) {
  InRoom();
  Elsewhere([&] {
    std::uint32_t raised[2] = {1, 2};  // gone before the main thread runs
    room_->RoomLogic_OnRoomEvent(logic_, 1, 5, raised);
    room_->RoomLogic_OnRoomEvent(logic_, 2, 5, raised);  // other events reach nobody
  });
  Settle();
  EXPECT_THAT(log_->Texts(), Contains("RoomEvent 1 5 2130706433:18600"));
  EXPECT_THAT(logic_->CallsOf("GetRoomEventData"), ElementsAre("GetRoomEventData 1 5"));
}

TEST_F(EventRoutingTest, OtherPushesReachTheSinkInRoomAndItsReplyGoesOut) {
  InRoom();
  log_->pushReply = {1, 2, 3};
  auto* push = new tagScPushPacketRecv();
  push->wSubCmd = 0x64;
  const std::uint8_t body[4] = {9, 9, 9, 9};
  push->bufBody.SetData(body, 4);
  Elsewhere([&] { room_->RoomLogic_OnRecvOtherScPush(logic_, push); });
  Settle();
  EXPECT_THAT(log_->Texts(), Contains("OtherScPush 100 4"));
  EXPECT_THAT(logic_->CallsOf("SendScPushReply"), ElementsAre("SendScPushReply 3"));
  // Outside room state 3 nobody hears it.
  logic_->SetRoomState(1);
  room_->RoomLogic_OnRecvOtherScPush(logic_, push);
  Settle();
  EXPECT_EQ(logic_->CallsOf("SendScPushReply").size(), 1u);
  push->Release();
}

TEST_F(EventRoutingTest, LogicNotificationsArePostedAndCustomDataIsNot) {
  InRoom();
  Elsewhere([&] {
    const std::uint64_t value = 42;
    room_->RoomLogic_OnRecvCustomData(logic_, &value);
  });
  auto entries = log_->Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().text, "CustomData 42");
  EXPECT_FALSE(entries.back().onMain);
  session_->AudioLogic_OnUserSwitch({1}, {2}, {}, {3});
  Elsewhere([&] { session_->AudioLogic_OnDeviceStart("mic", 0); });
  Settle();
  EXPECT_THAT(log_->Texts(), Contains("UserSwitch 1|2||3"));
  EXPECT_THAT(log_->Texts(), Contains("AudioDeviceStart mic 0"));
}

}  // namespace

namespace {

// The quality report's per-member video events.
class RoutingReportRecorder final : public IAVReportCallback {
 public:
  void SetDecodeReportValue(std::uint64_t tinyId, std::int32_t channel, std::int32_t dataType,
                            std::uint32_t value) override {
    events.push_back(
        {static_cast<std::int64_t>(tinyId), channel, dataType, static_cast<std::int64_t>(value)});
  }
  void SetDecodeTimer(std::uint64_t, std::int32_t, std::int32_t, bool) override {}
  void SetDecodeResolution(std::uint64_t, std::int32_t, std::uint32_t) override {}
  void SetEncodeTimer(std::uint32_t, std::uint32_t, bool) override {}
  void SetEncodeReportValue(std::uint32_t, std::uint32_t, std::uint32_t) override {}
  std::vector<std::vector<std::int64_t>> events;
};

TEST_F(EventRoutingTest, StreamTimeoutsStopTheDecoderAndReportByKind) {
  InRoom();
  auto report = std::make_shared<RoutingReportRecorder>();
  platform::ComponentRegistry::instance().put<IAVReportCallback>(kAVQualityReportName, report);
  for (std::uint8_t kind : {2, 3, 4, 7, 1, 9}) room_->RoomLogic_OnStreamTimeout(logic_, 5, kind);
  platform::ComponentRegistry::instance().put<IAVReportCallback>(kAVQualityReportName, nullptr);
  // Kind 4 stops the decoder without a report; other kinds stop here.
  EXPECT_THAT(report->events, ElementsAre(ElementsAre(5, 0, 4, 0), ElementsAre(5, 1, 4, 0),
                                          ElementsAre(5, 2, 4, 0)));
}

}  // namespace
