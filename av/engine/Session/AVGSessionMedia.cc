// CAVGSession's media link: the logics' and the media engine's calls, the hello and the quality
// report.
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

#include "MediaEngine/include/CNetTrafficStatistics.h"
#include "MediaEngine/include/LogWriter.h"
#include "MediaEngine/include/StatRecords.h"
#include "av/engine/AvengineSettings.h"
#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/Include/HandOutRef.h"
#include "av/engine/Include/IAVNodeRecord.h"
#include "av/engine/Include/IAVNodeReportStats.h"
#include "av/engine/Include/IAVQualityReport.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/RoomLogic/AVGAbilityOption.h"
#include "av/engine/RoomLogic/Cs0x701_0x702/VideoFastCtrlBody.h"
#include "av/engine/RoomLogic/HelloData.h"
#include "av/engine/RoomLogic/Network/PacketRecords.h"
#include "av/engine/RoomLogic/RoomStatistics.h"
#include "av/engine/RoomLogic/ServerPushes.h"
#include "av/engine/Session/AVGSession.h"
#include "av/engine/Session/AVGSessionDetail.h"
#include "avbase/common/BIBundle.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/Clock.h"
#include "proto/mediaengine/quality_report_VER195.pb.h"

namespace morvane::av {

namespace {

// The quality report's per-source encode figures, as the hello's end-report step hands them.
class SessionEncodeReportSink final : public IEncodeReportSink {
 public:
  // The report must not be null, since `SetEncodeItem` uses it unchecked; `RoomLogic_OnHelloBegin`
  // makes the sink only after testing for one.
  explicit SessionEncodeReportSink(std::shared_ptr<IAVReportCallback> report)
      : m_report(std::move(report)) {}
  void SetEncodeItem(std::uint32_t source, std::uint32_t item, std::uint32_t value) override {
    m_report->SetEncodeReportValue(source, item, value);
  }
  void SetEncodeSizeClass(std::uint32_t source, std::uint32_t sizeClass) override {
    // Size classes go to the room's report instead of the held one. It is looked up on each call,
    // and the value is dropped when there is none.
    if (auto report = GetAVRoomQualityReport()) report->SetEncodeResolution(source, sizeClass);
  }

 private:
  std::shared_ptr<IAVReportCallback> m_report;
};

}  // namespace

// ---- logics ----

void CAVGSession::AudioLogic_OnDeviceStart(const std::string& deviceId, std::uint32_t code) {
  // The closure holds its own copy of the device id, because the caller's string is only lent for
  // the call.
  OnMain("AudioLogic_OnDeviceStart_SafeNotify",
         [this, deviceId, code] { session_sink::AudioDeviceStart(m_sink, deviceId, code); });
}

void CAVGSession::AudioLogic_OnDeviceStop(const std::string& deviceId, std::uint32_t code) {
  OnMain("AudioLogic_OnDeviceStop_SafeNotify",
         [this, deviceId, code] { session_sink::AudioDeviceStop(m_sink, deviceId, code); });
}

void CAVGSession::AudioLogic_OnUserSwitch(const std::vector<std::uint64_t>& a,
                                          const std::vector<std::uint64_t>& b,
                                          const std::vector<std::uint64_t>& c,
                                          const std::vector<std::uint64_t>& d) {
  // All four lists are copied into the closure, so the audio logic may change its own as soon as
  // this returns.
  OnMain("AudioLogic_OnUserSwitch_SafeNotify",
         [this, a, b, c, d] { session_sink::AudioUserSwitch(m_sink, a, b, c, d); });
}

void CAVGSession::AudioLogic_OnDetectAudioDataIssue(std::uint32_t kind) {
  OnMain("AudioLogic_OnDetectAudioDataIssue_SafeNotify",
         [this, kind] { session_sink::AudioDataIssue(m_sink, kind); });
}

void CAVGSession::VideoLogic_SendStream(const std::uint8_t* packet, std::uint32_t length) {
  // The minimum of 6 bytes covers the kind in byte 4, which is read for the send below.
  if (packet == nullptr || length < 6) return;
  // Marked before the send and whatever its outcome, unlike in `OnMESendData`, which reports only
  // what the proxy accepted.
  if (auto report = GetAVRoomQualityReport()) report->SetSendPkgStatus(2, 3);
  if (auto proxy = RoomProxy()) proxy->SendStream(packet, length, 0, packet[4], 0);
}

// ---- IMediaEngineSink ----

int CAVGSession::OnMESendData(const std::uint8_t* packet, std::uint32_t length,
                              std::uint32_t value1, std::uint32_t value2) {
  if (packet == nullptr || length < 6) return 0;
  AVObjectPtr<CAVGRoomLogicProxy> proxy = RoomProxy();
  // 0 tells the engine that nothing went out. Returning here also keeps an unsent packet out of
  // the report figures below.
  if (!proxy || !proxy->SendStream(packet, length, value1, packet[4], value2)) return 0;
  // What went out, for the quality report: camera channel 0 (kind 2) or 1 (kind 3), any video
  // as the send direction, audio as sent.
  const std::uint8_t kind = packet[4];
  std::shared_ptr<IAVRoomQualityReport> report = GetAVRoomQualityReport();
  // The packet is already out, so a missing report still counts as success.
  if (!report) return 1;
  if (kind == 2 || kind == 3) report->SetSendPkgStatus(kind == 3 ? 1 : 0, 3);
  // Kind 3, for example, sets both channel 1's status and the send direction; kinds 4 to 7 set
  // only the direction, and kind 1 only the audio flag.
  if (kind >= 2 && kind <= 7) report->SetAVDirection(1);
  if (kind == 1) report->SetAudioSendFlag(1);
  return 1;
}

int CAVGSession::OnMEEvent(std::int32_t, std::int32_t code, std::int32_t, const void* payload,
                           void*) {
  // The result is 0 for each code, handled or not.
  switch (code) {
    case 13:
      if (payload != nullptr) {
        std::uint64_t id;
        // The payload must hold an 8-byte id. It is copied out because an untyped pointer promises
        // no alignment.
        std::memcpy(&id, payload, sizeof id);
        AVLOG(4, session_detail::kSessionModule, "MediaEngine MEEvt_MemberSpeeking. uin = %llu.",
              static_cast<unsigned long long>(id));
        AsynCheckUserAudio(id);
      }
      break;
    case 14: {
      // This event's payload is not read; the member is the local user, so the id comes from the
      // SDK.
      const std::uint64_t self = AVGAPI_GetSDKUin();
      AVLOG(4, session_detail::kSessionModule, "MediaEngine MEEvt_SelfSpeeking. uin = %llu.",
            static_cast<unsigned long long>(self));
      AsynCheckUserAudio(self);
      break;
    }
    case 19:
      AVLOG(4, session_detail::kSessionModule, "MEEvt_AudioDataNull");
      // 0 stands for no audio data and 1, in the next case, for too little.
      if (auto audio = AudioLogic()) audio->OnDetectAudioDataIssue(0);
      break;
    case 20:
      AVLOG(4, session_detail::kSessionModule, "MEEvt_AudioDataLess");
      if (auto audio = AudioLogic()) audio->OnDetectAudioDataIssue(1);
      break;
    default:
      break;
  }
  return 0;
}

void CAVGSession::AsynCheckUserAudio(std::uint64_t tinyId) {
  // Runs on the session's own task instead of the main thread. The audio logic is fetched there,
  // so one that has gone by then makes this a no-op.
  PostAsynCall(m_task.get(), "AsynCheckUserAudio", [this, tinyId] {
    if (auto audio = AudioLogic()) audio->CheckUserAudio(tinyId);
  });
}

int CAVGSession::OnMERecvVideoFrame(std::uint32_t index, std::int32_t format,
                                    const std::uint8_t* data, std::uint32_t width,
                                    std::uint32_t height, std::uint32_t a, std::uint32_t b,
                                    std::uint32_t c) {
  AVObjectPtr<CAVGVideoLogic> video = VideoLogic();
  if (!video) return 0;
  // A decoded picture: the first one's time, channel 0 for 320 x 240 or more (either way up),
  // else channel 1, and the receive direction.
  if (std::shared_ptr<IAVRoomQualityReport> report = GetAVRoomQualityReport()) {
    // This runs for each decoded picture, not just the first, so keeping the earliest time is left
    // to the report. The value is in whole seconds.
    report->SetFirstVideoTime(static_cast<std::uint32_t>(std::time(nullptr)));
    // 320 x 240 and 240 x 320 both count as big. 640 x 200 does not: neither way up do both sides
    // reach their minimum.
    const bool big = (width > 319 && height > 239) || (width > 239 && height > 319);
    report->SetRecvPkgStatus(big ? 0 : 1, 3);
    report->SetAVDirection(2);
  }
  // The renderer reads the engine's frame in place; it never writes it.
  return video->OnVideoFrameDecoded(index, static_cast<std::uint32_t>(format),
                                    const_cast<std::uint8_t*>(data), width, height,
                                    static_cast<std::int32_t>(a), b, c)
             ? 1
             : 0;
}

bool CAVGSession::OnMEQueryParam(std::int32_t* format, std::int32_t*, std::int32_t*) {
  // The result is false only when there is nowhere to write the format. The two size pointers are
  // not touched.
  if (format == nullptr) return false;
  *format = 0;  // I420; the size stays the decoder's
  return true;
}

int CAVGSession::OnMEPullMediaPCM(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t) {
  AVObjectPtr<CAVGVideoLogic> video = VideoLogic();
  return video ? video->PullMediaPCM() : 0;
}

void CAVGSession::OnSendFirstVideoPkgToDec(std::int32_t, std::int32_t, const std::uint8_t*,
                                           std::uint32_t, std::int32_t dataType) {
  if (auto node = GetAVNodeRecord()) {
    // The cast goes from a signed 32-bit value to 64 unsigned bits, so a negative type would be
    // recorded as a very large number.
    node->RecordNodeInfo(20000, 20200, static_cast<std::uint64_t>(dataType), 0);
  }
}

void CAVGSession::OnDecodeFirstVideoFrame(std::int32_t, std::int32_t result) {
  if (auto node = GetAVNodeRecord()) {
    // As above, the sign is extended: a result of -1 is recorded with all 64 bits set.
    node->RecordNodeInfo(20000, 20300, static_cast<std::uint64_t>(result), 0);
  }
}

bool CAVGSession::OnMEVideoFastCtrl(std::uint32_t index, std::uint32_t value, const void* report) {
  // The request is an array of 32-bit words: word 0 the type, words 2 to 4 the figures of type 1,
  // word 5 the entry count of type 2 and its entries from word 6 on.
  const auto* request = static_cast<const std::uint32_t*>(report);
  // False means the request was not taken, for want of data or outside scene 4. From here on the
  // answer is true, even when there is no room logic to send through.
  if (request == nullptr || m_scene.load() != 4) return false;
  std::uint64_t tinyId = 0;
  // Without a video logic the id stays 0, and the request still goes out with it.
  if (auto video = VideoLogic()) tinyId = video->GetTinyIdByIndex(index);
  ICoreRoomLogic* raw = nullptr;
  if (!QueryCoreRoomLogic(&raw)) return true;
  AVObjectPtr<ICoreRoomLogic> logic;
  // `QueryCoreRoomLogic` handed out a reference; adopting it adds none and releases it on each way
  // out.
  logic.Adopt(raw);
  tagVideoFastCtrl record;
  record.optType = request[0];
  if (record.optType == 1) {
    record.vfuCnt = 1;
    // Type 1 carries exactly one entry, and word 1 of the request is not used.
    record.vfu[0] = {tinyId, value, request[2], request[3], request[4]};
  } else if (record.optType == 2) {
    std::uint32_t count = request[5];
    // `dpbs` has a fixed size, so a larger count would write past its end. The surplus entries are
    // dropped and logged.
    if (count > tagVideoFastCtrl::kMaxDpb) {
      AVLOG(1, session_detail::kSessionModule, "OnMEVideoFastCtrl: %u buffer entries, %u kept",
            count, tagVideoFastCtrl::kMaxDpb);
      count = tagVideoFastCtrl::kMaxDpb;
    }
    record.dpbCount = count;
    for (std::uint32_t i = 0; i < count; ++i) {
      // Each entry takes three words after the six of the head: entry 0 is words 6 to 8, entry 2
      // words 12 to 14. The engine's array must be that long for the count it gives.
      const std::uint32_t* e = request + 6 + 3 * i;
      record.dpbs[i] = {tinyId, value, e[0], e[1], e[2]};
    }
  }
  // A type other than 1 or 2 is sent as well, with only the type filled in.
  logic->SendVideoFastCtrl(record);
  return true;
}

void CAVGSession::RoomLogic_OnHelloBegin(ICoreRoomLogic* logic, tagHelloSend* send) {
  if (send == nullptr) return;
  AVObjectPtr<CAVGSession> keep;
  // A reference on the session itself, so it cannot be destroyed while the steps below call into
  // the sink and the logics.
  keep.Assign(this);
  // 1. Time and CPU from the SDK (all 0 without a sink).
  std::uint32_t timeMs = 0;
  std::uint16_t app = 0, sys = 0;
  session_sink::QueryCpuRate(m_sink, &timeMs, &app, &sys);
  send->dwTimeEnd = timeMs;
  send->dwReservedA0 = 0;
  send->wExeCpuRate = app;
  send->wSysCpuRate = sys;
  // Each reading is added here, zeros included; the shared statistics below are stricter.
  m_qualityStats.AddHelloCpu(app, sys);
  AVGQualityStatistics* stats = nullptr;
  // A successful call hands out a reference that the end of this method releases. On failure the
  // pointer is forced to null, which the code below tests for.
  if (!AVGQualityStatistics::GetInstance(&stats)) stats = nullptr;
  // A zero rate counts as no reading, and one zero drops the pair. The sums grow together with the
  // sample count, so the average stays right: 10 and 20 give 30 over 2 samples.
  if (stats != nullptr && app != 0 && sys != 0 && stats->GetRoomState() >= 2) {
    stats->Modify([&](tagQualityStatRecord& r) {
      r.session.ddwCpuAppSum += app;
      r.session.ddwCpuSysSum += sys;
      ++r.session.dwCpuSamples;
    });
  }
  // 2, 3. The flag part from the logics.
  tagHelloFlagInputs in;
  // The two input records keep their defaults for any logic that is missing, so the steps below
  // need no tests of their own for that.
  tagDurationInputs durations;
  AVObjectPtr<CAVGVideoLogic> video = VideoLogic();
  if (video) {
    in.bVideoLogic = true;
    in.bEncStarted = video->IsVideoEncStarted();
    in.nSrcType = video->GetVideoSrcType();
    in.nSubEncEnabled = video->GetSubEncodeEnabled();
    video->GetSubFlowCtrlState(&in.nSubFlowCtrlState);
  }
  if (logic != nullptr) {
    in.bRoomLogic = true;
    in.bShareRight = logic->IsShareRight();
  }
  AVObjectPtr<CAVGAudioLogic> audio = AudioLogic();
  if (audio) {
    in.bAudioLogic = true;
    in.bRecording = audio->IsRecording();
    durations.bPlaying = audio->IsPlaying();
  }
  // Must come after all three logics have been asked, as it turns their answers into the flags.
  // The microphone state it returns is used twice: on the next line, which also runs without an
  // audio logic, and in the audio report state.
  const std::uint32_t micState = CSessionQualityStats::FillHelloFlags(send, in);
  send->stAudioReportState.dwMicStatus = micState;
  // 2d, 2e. The video report state and the decoders' average frame rates.
  if (video) {
    tagVideoStatEx statEx;
    video->GetStatEx(&statEx);
    // Fills the video part of the hello first; `EndReportVideoStat` then reads that part to feed
    // the encode figures to the report.
    CSessionQualityStats::FillVideoReportState(statEx, &send->stVideoReportState);
    if (auto report = GetAVQualityReport()) {
      SessionEncodeReportSink sink(std::move(report));
      CSessionQualityStats::EndReportVideoStat(send->stVideoReportState, &sink);
    }
    MEVideoRecvSummary detail;
    std::uint32_t bigFps = 0, smallFps = 0;
    // Only the two average frame rates are used here; `detail` is there because the call fills it.
    video->GetRecvVideoStatDetail(&detail, &bigFps, &smallFps);
    send->dwAvgBigFrameRate = bigFps;
    send->dwAvgSmallFrameRate = smallFps;
  }
  // 3. The audio record: the hello's audio report state, the cycle's bits and histograms.
  tagAVGRoomStat room;
  // `room` is meaningful only when this is true, so the later uses test it or pass null.
  const bool haveRoom = logic != nullptr && logic->GetRoomStat(&room);
  if (audio) {
    MEAudioStat stat;
    audio->GetAudioStat(&stat, true);
    CSessionQualityStats::FillAudioReportState(stat, micState, &send->stAudioReportState);
    const tagAudioReportState& a = send->stAudioReportState;
    // Widened before the multiplication: a rate of 40 gives 80000, but any rate above 2147483
    // would overflow 32 bits.
    const std::uint64_t encodeBits = std::uint64_t{a.dwEncBr} * 2000;
    const std::uint64_t recvBits = std::uint64_t{a.dwBytes} * 2000;
    auto node = GetAVNodeReportStats();
    if (node) node->AddAudioBits(encodeBits, recvBits);
    if (stats != nullptr) {
      stats->AddAudioSample(static_cast<std::int64_t>(encodeBits),
                            static_cast<std::int64_t>(recvBits));
      AVLOG(2, session_detail::kSessionModule, "endreport:m_audioAvgencBitrate+%llu",
            static_cast<unsigned long long>(a.dwEncBr));
    }
    // Without the node statistics, both microphones count as off.
    const bool selfMicOn = node && node->GetMediaFlag(0);
    const bool otherMicOn = node && node->GetMediaFlag(2);
    // Works on the figures `FillAudioReportState` has just put in the hello, so it cannot move
    // ahead of that step.
    m_qualityStats.UpdateAudioStat(stats, a.dwEncPktBr, a.dwBytes, a.dwJitter, a.dwQuality0,
                                   a.dwDelay, selfMicOn, otherMicOn);
    // Needs the audio logic, the video logic and a filled room record together.
    if (haveRoom && in.bVideoLogic) CSessionQualityStats::UpdateAVStat(stats, room);
  }
  // 4. Durations, video and room.
  durations.bRecording = in.bRecording;
  // Copied from the flag inputs, so the durations and the flags of one hello describe the same
  // moment.
  durations.bEncStarted = in.bEncStarted;
  durations.nSrcType = in.nSrcType;
  durations.nSubEncEnabled = in.nSubEncEnabled;
  CSessionQualityStats::UpdateDurations(stats, durations);
  // Hands on the pointer already held, so that this hello needs no second reference on the
  // statistics.
  AVGQuality_UpdateVideoStat(stats);
  // Without a room logic the user count is 0, and without room figures the record is null.
  m_qualityStats.UpdateRoomStat(stats, logic != nullptr ? logic->GetUserCount() : 0,
                                haveRoom ? &room : nullptr);
  // The one release for the reference taken near the top. A return added in between would have to
  // release it too.
  if (stats != nullptr) stats->Release();
}

void CAVGSession::AVGQuality_UpdateVideoStat() {
  AVGQualityStatistics* stats = nullptr;
  if (!AVGQualityStatistics::GetInstance(&stats)) stats = nullptr;
  AVGQuality_UpdateVideoStat(stats);
  // This form only borrows the shared statistics around the call; the overload that does the work
  // neither takes nor releases a reference.
  if (stats != nullptr) stats->Release();
}

void CAVGSession::AVGQuality_UpdateVideoStat(AVGQualityStatistics* stats) {
  AVObjectPtr<CAVGVideoLogic> video = VideoLogic();
  if (!video) {
    AVLOG(1, session_detail::kSessionModule, "failed to get videoLogic");
    return;
  }
  tagSessionVideoFigures v;
  v.bEncStarted = video->IsVideoEncStarted();
  video->GetVideoStat(&v.send, nullptr, nullptr);
  tagVideoStatEx statEx;
  video->GetStatEx(&statEx);
  // Send entry 0 is the big picture and entry 1 the small one.
  v.big = statEx.send[0].stat;
  v.small = statEx.send[1].stat;
  std::uint32_t fps = 0, size2 = 0, size1 = 0, count = 0;
  // Only the summary is passed on; the four counters are needed by the call but not used
  // afterwards.
  video->GetRecvVideoStatSummary(&v.recvSummary, &fps, &size2, &size1, &count);
  video->GetSubVideoStat(&v.subSend, &v.subRecv);
  CSessionQualityStats::UpdateVideoStat(stats, v);
}

void CAVGSession::AVGQuality_SetAudioStat() {
  AVGQualityStatistics* stats = nullptr;
  if (!AVGQualityStatistics::GetInstance(&stats)) stats = nullptr;
  std::uint32_t big = 0, small = 0;
  GetAudioBreakNum(&big, &small);
  std::uint64_t words[3] = {0, 0, 0};
  AVObjectPtr<IMultiMediaEngine> engine = Engine();
  const bool levels =
      engine && engine->GetQualityLevelWords(false, &words[0], &words[1], &words[2]);
  // Null instead of three zeros when there is no engine or it has no levels, so that missing
  // figures are not taken for measured ones.
  CSessionQualityStats::SetAudioStat(stats, big, small, levels ? words : nullptr);
  if (stats != nullptr) stats->Release();
}

void CAVGSession::AVGQuality_SetVideoStat() {
  AVObjectPtr<IMultiMediaEngine> engine = Engine();
  // Tested before the statistics are fetched, so this return has no reference to give back.
  if (!engine) return;
  std::uint64_t words[3] = {0, 0, 0};
  std::uint64_t block[4] = {0, 0, 0, 0};
  // The result is not checked: the arrays start at 0, and what the engine does not write stays so.
  engine->GetQualityLevelWords(true, &words[0], &words[1], &words[2]);
  engine->GetVideoQualityBlock(&block[0], &block[1], &block[2], &block[3]);
  AVGQualityStatistics* stats = nullptr;
  if (!AVGQualityStatistics::GetInstance(&stats)) stats = nullptr;
  // Only the first two words of each array go into the statistics.
  CSessionQualityStats::SetVideoStat(stats, words[0], words[1], block[0], block[1]);
  if (stats != nullptr) stats->Release();
}

bool CAVGSession::GetQualityReport(brisa::quality::report_VER195::main_quality_report* report,
                                   const std::uint32_t values[4]) {
  AVObjectPtr<IMultiMediaEngine> engine = Engine();
  // The video logic is required but not used further; without one there is no report at all.
  if (report == nullptr || !VideoLogic() || !engine) return false;
  const std::uint32_t zero[4] = {0, 0, 0, 0};
  // `zero` lives until the end of the method, long enough for both passes of the engine.
  if (values == nullptr) values = zero;
  // The engine fills the report in two passes, 0 here and 1 after the room's own video details,
  // with the same four values each time.
  engine->FillQualityReport(0, report, values);
  if (std::shared_ptr<IAVRoomQualityReport> quality = GetAVRoomQualityReport()) {
    quality->GetQualityReportVideoSendDetail(report->mutable_avg_video_send_detail());
    quality->GetQualityReportAvgVideoEncInfo(report->mutable_avg_video_enc_info());
    quality->GetQualityReportRecvNodeReport(report);
  }
  engine->FillQualityReport(1, report, values);
  // Its result is ignored: a report without complete audio figures still counts as delivered.
  GetAudioQuality(report);
  return true;
}

bool CAVGSession::GetAudioQuality(brisa::quality::report_VER195::main_quality_report* report) {
  if (report == nullptr || !Engine()) return false;
  // Asking for the mutable parts creates them in the report, so both are present even if the
  // method returns false further down.
  auto* quality = report->mutable_audio_quality();
  auto* stutter = report->mutable_audio_stutter();
  AVGQualityStatistics* stats = nullptr;
  if (!AVGQualityStatistics::GetInstance(&stats)) stats = nullptr;
  std::uint32_t big = 0, small = 0;
  GetAudioBreakNum(&big, &small);
  if (stats != nullptr) {
    // The break counts go into the shared record before `GetAudioQuality` is handed that record.
    // They are also passed on directly, so they arrive even without shared statistics.
    stats->Modify([&](tagQualityStatRecord& r) {
      r.session.dwBigBreaks = big;
      r.session.dwSmallBreaks = small;
    });
  }
  const bool done = m_qualityStats.GetAudioQuality(stats, quality, stutter, big, small);
  // Released ahead of the test, so that the failing return does not leak the reference.
  if (stats != nullptr) stats->Release();
  if (!done) return false;
  if (auto node = GetAVNodeReportStats()) {
    std::int64_t encodeMs = 0, decodeMs = 0;
    node->GetAudioTime(&encodeMs, &decodeMs);
    // The encode time goes into `value3` and the decode time into `value4`, in milliseconds.
    // Narrowing to 32 bits makes them wrap after about 49.7 days of audio, while the log line
    // shows the full numbers.
    stutter->set_value3(static_cast<std::uint32_t>(encodeMs));
    stutter->set_value4(static_cast<std::uint32_t>(decodeMs));
    AVLOG(2, session_detail::kSessionModule,
          "GetAudioTime, ddwAudioTrueEncodeTime = %lld, ddwAudioTrueDecodeTime = %lld. ",
          static_cast<long long>(encodeMs), static_cast<long long>(decodeMs));
  }
  return true;
}

}  // namespace morvane::av
