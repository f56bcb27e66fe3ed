/*
 * Turns a session's periodic audio, video, room and CPU figures into statistics samples, hello
 * flags and report fields. Two stores are fed side by side: the AVGQualityStatistics record that
 * the caller passes in, changed through Modify, and the object's own four histograms, CPU sums and
 * hello count, which m_mutex guards. Update calls add samples over the session; GetAudioQuality
 * and FillCpuInfo later read the object's own figures back as averages and packed shares. The two
 * stores are never changed under one another's hold: m_mutex is not held across a Modify call. The
 * other methods only convert or copy figures from one structure to another.
 */
#include "av/engine/Session/SessionQualityStats.h"

#include <algorithm>
#include <cstring>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/RoomLogic/HelloData.h"
#include "av/engine/RoomLogic/RoomStatistics.h"
#include "av/engine/VideoLogic/AVGVideoLogic.h"
#include "proto/mediaengine/quality_report_VER195.pb.h"

namespace morvane::av {
namespace {

constexpr const char* kStatsModule = "CmdCode";
// Does two jobs: it closes the bound list of each histogram, and UpdateAudioStat adds it as the
// sample for a direction that is switched off. Both uses have to keep the same value.
constexpr std::uint32_t kSessionMinus1 = 0xFFFFFFFF;
namespace rpt = brisa::quality::report_VER195;

// ORs `byte` into bits 8 to 15 and leaves the other three bytes as they were. Bits already set
// there stay set: word 0x0201 with byte 0x04 gives 0x0601.
std::uint32_t SecondByte(std::uint32_t word, std::uint32_t byte) {
  return (word & ~0xFF00u) | ((((word >> 8) & 0xFF) | byte) & 0xFF) << 8;
}

// Takes the histogram's two packed words, the first as the upper half of the result. Widening
// comes before the shift, since shifting a 32-bit value by 32 is undefined. It takes no lock, so
// the caller must hold m_mutex, as GetAudioQuality does.
std::uint64_t PackedShares(CValueHistogram& h) {
  std::uint32_t words[2] = {0, 0};
  h.GetPackedShares(words, 2, 255, 0);
  return std::uint64_t{words[0]} << 32 | words[1];
}

}  // namespace

CSessionQualityStats::CSessionQualityStats() {
  // The first argument equals the number of bounds after it, so adding or removing a bound means
  // changing both.
  m_hist[kSendBr].SetBounds(8, 0u, 10u, 30u, 50u, 100u, 150u, 32767u, kSessionMinus1);
  m_hist[kRecvBr].SetBounds(8, 0u, 10u, 30u, 50u, 100u, 150u, 32767u, kSessionMinus1);
  m_hist[kJitter].SetBounds(8, 50u, 100u, 200u, 400u, 600u, 1000u, 20000u, kSessionMinus1);
  m_hist[kQuality].SetBounds(7, 0u, 10u, 20u, 30u, 40u, 50u, kSessionMinus1);
}

// Adds bits to what the caller already put in `send`; cFlag is never cleared here. The result
// describes the audio side alone: 0 without audio logic (or with a null `send`), 1 while
// recording, 3 with audio logic that is not recording.
std::uint32_t CSessionQualityStats::FillHelloFlags(tagHelloSend* send,
                                                   const tagHelloFlagInputs& in) {
  if (send == nullptr) return 0;
  if (in.bVideoLogic) {
    send->cFlag |= 0x01;
    if (!in.bEncStarted) send->cFlag |= 0x02;
    std::uint32_t byte = 0;
    switch (in.nSrcType) {
      case 2: byte = 0x02; break;
      case 3: byte = 0x04; break;
      case 4: byte = 0x10; break;
      case 1:
      case 5: byte = 0x08; break;
      default: break;
    }
    // The source bits are merged first and the whole second byte is cleared afterwards when the
    // encoder has not started, so bits the caller had set there go too. Source type 2 with a
    // running encoder adds 0x0200; with a stopped one the byte ends as 0.
    send->dwAVFlag = SecondByte(send->dwAVFlag, byte);
    if (!in.bEncStarted) send->dwAVFlag &= ~0xFF00u;
    if (in.bRoomLogic) {
      // The sub stream uses the same bit for each type as the main switch, but has no case for 5.
      // Without the share right only dwScreenShareStat is reset; dwSubAVFlag keeps the value it
      // came with.
      if (in.bShareRight) {
        std::uint32_t sub = 0;
        switch (in.nSubEncEnabled) {
          case 1: sub = 0x08; break;
          case 2: sub = 0x02; break;
          case 3: sub = 0x04; break;
          case 4: sub = 0x10; break;
          default: break;
        }
        send->dwSubAVFlag = SecondByte(send->dwSubAVFlag, sub);
        send->dwScreenShareStat = static_cast<std::uint32_t>(in.nSubFlowCtrlState);
      } else {
        send->dwScreenShareStat = 0;
      }
    }
  }
  // Bit 0x04 is set both when audio logic is missing and when it is not recording; the return
  // value, 0 or 3, tells the two apart.
  if (!in.bAudioLogic) {
    send->cFlag |= 0x04;
    return 0;
  }
  if (in.bRecording) return 1;
  send->cFlag |= 0x04;
  return 3;
}

// Finds the first class in which both sides fit, whichever way the picture is turned. 720x1280
// gives class 5, the same as 1280x720. A square 640x640 also gives 5, because its short side
// exceeds the 480 and 540 limits of classes 3 and 4. Anything larger than 1920x1200 gives -1.
std::int32_t CSessionQualityStats::SizeClass(std::uint32_t width, std::uint32_t height) {
  static constexpr std::uint32_t kLarge[7] = {192, 320, 480, 640, 960, 1280, 1920};
  static constexpr std::uint32_t kSmall[7] = {144, 240, 360, 480, 540, 720, 1200};
  const std::uint32_t large = std::max(width, height);
  const std::uint32_t small = std::min(width, height);
  for (std::int32_t c = 0; c < 7; ++c) {
    if (large <= kLarge[c] && small <= kSmall[c]) return c;
  }
  return -1;
}

// Pairs the low seven bytes of the two words, highest first: `first` supplies the upper half of
// each entry and `second` the lower. With first 0x01020304050607 and second 0x11121314151617,
// out[0] is 0x0111 and out[6] is 0x0717. The top byte of each word is ignored.
void CSessionQualityStats::UnpackQualityLevels(std::uint64_t first, std::uint64_t second,
                                               std::uint16_t out[7]) {
  for (int k = 0; k < 7; ++k) {
    const int shift = 8 * (6 - k);
    out[k] = static_cast<std::uint16_t>(((first >> shift) & 0xFF) << 8 | ((second >> shift) & 0xFF));
  }
}

void CSessionQualityStats::EndReportVideoStat(const tagVideoReportState& state,
                                              IEncodeReportSink* report) {
  if (report == nullptr) return;
  // Streams are reported by their position in vecEncStates, not by stream type, so the order in
  // which FillVideoReportState filled the vector decides the index.
  for (std::uint32_t i = 0; i < state.vecEncStates.size(); ++i) {
    const tagVideoEncState& e = state.vecEncStates[i];
    report->SetEncodeItem(i, 0, e.capture_fps);
    report->SetEncodeItem(i, 2, e.enc_fps);
    AVLOG(3, kStatsModule, "EndReportVideoStat Encode VideoSrc:%u EncBR:%u", i, e.enc_br);
    const std::int32_t cls = SizeClass(e.enc_width, e.enc_height);
    // A picture beyond the largest class is left out, since -1 cast to unsigned would be sent as a
    // huge class number.
    if (cls >= 0) report->SetEncodeSizeClass(i, static_cast<std::uint32_t>(cls));
  }
}

// Adds to the sums without counting a hello. The divisor in FillCpuInfo comes from CountHello, so
// each pair added here needs one CountHello call for the averages to hold.
void CSessionQualityStats::AddHelloCpu(std::uint16_t app, std::uint16_t sys) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_ullCpuApp += app;
  m_ullCpuSys += sys;
}

void CSessionQualityStats::CountHello() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_dwHelloCount;
}

bool CSessionQualityStats::FillCpuInfo(rpt::CPUInfo* info) {
  if (info == nullptr) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Averages are whole numbers, rounded down: app values 10 and 25 over two hellos give 17. Before
  // the first hello both are reported as 0, and the call still succeeds.
  const std::uint64_t n = m_dwHelloCount;
  info->set_value1(n == 0 ? 0 : static_cast<std::uint32_t>(m_ullCpuApp / n));
  info->set_value2(n == 0 ? 0 : static_cast<std::uint32_t>(m_ullCpuSys / n));
  return true;
}

void CSessionQualityStats::UpdateAudioStat(AVGQualityStatistics* stats, std::uint32_t sendBr,
                                           std::uint32_t recvBr, std::uint32_t jitter,
                                           std::uint32_t quality, std::uint32_t delay,
                                           bool selfMicOn, bool otherMicOn) {
  if (stats == nullptr) {
    AVLOG(1, kStatsModule, "AVGQualityStatistics::GetInstance fialed");
    return;
  }
  stats->Modify([&](tagQualityStatRecord& r) {
    ++r.audio.sumCount;
    r.audio.LinkDelay.Add(delay);
    r.audio.Jitter.Add(jitter);
  });
  // A nonzero receive bitrate shows that somebody is sending, whatever the caller's flag says.
  // This corrects the logged state; the histogram sample below would be the same without it.
  otherMicOn = otherMicOn || recvBr != 0;
  AVLOG(2, kStatsModule, "UpdateAudioStat, bSelfMicOn = %d, bOtherMicOn = %d. ", selfMicOn ? 1 : 0,
        otherMicOn ? 1 : 0);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A zero bitrate counts as a real zero only while the microphone is on. With it off, 0 is
    // added as kSessionMinus1, so silence by choice is kept apart from a stalled stream; a nonzero
    // bitrate is added unchanged in either case.
    m_hist[kSendBr].Add(!selfMicOn && sendBr == 0 ? kSessionMinus1 : sendBr);
    m_hist[kRecvBr].Add(!otherMicOn && recvBr == 0 ? kSessionMinus1 : recvBr);
    m_hist[kJitter].Add(jitter);
    m_hist[kQuality].Add(quality);
  }
  AVLOG(2, kStatsModule, "UpdateAudioStat:: Send Br: %d, Recv Br: %d, Jitter: %d, Pesq: %d. ",
        static_cast<int>(sendBr), static_cast<int>(recvBr), static_cast<int>(jitter),
        static_cast<int>(quality));
}

void CSessionQualityStats::UpdateRoomStat(AVGQualityStatistics* stats, std::uint32_t memberCount,
                                          const tagAVGRoomStat* room) {
  // Comes before the null check, so the hello is counted for the CPU averages even when there is
  // no statistics object.
  CountHello();
  if (stats == nullptr) {
    AVLOG(1, kStatsModule, "AVGQualityStatistics::GetInstance fialed");
    return;
  }
  stats->Modify([&](tagQualityStatRecord& r) {
    r.VoCPUUsagRate.Add(0);
    r.SysCPUUsageRate.Add(0);
    r.RoomMemberCount.Add(memberCount);
    // Without room figures the CPU and member samples above still count, but the link sums and
    // their sample count stay untouched.
    if (room == nullptr) return;
    r.IntServerDelay.Add(room->dwRTT);
    // The link loss weighted by the packet rates of each direction.
    const std::uint64_t rates = std::uint64_t{room->dwSendPacketRate} + room->dwRecvPacketRate;
    // With up loss 10 at 30 packets and down loss 40 at 10 packets the result is (300 + 400) / 40
    // = 17. An idle link, with both rates 0, counts as no loss instead of dividing by zero.
    const std::uint64_t weighted = rates == 0
                                       ? 0
                                       : (std::uint64_t{room->wUpLoss} * room->dwSendPacketRate +
                                          std::uint64_t{room->wDownLoss} * room->dwRecvPacketRate) /
                                             rates;
    // ddwDelaySum collects the weighted loss, while the round trip goes to ddwRttSum.
    // dwRoomSamples counts the samples in both, so the three must change together.
    r.session.ddwDelaySum += weighted;
    r.session.ddwRttSum += room->dwRTT;
    ++r.session.dwRoomSamples;
  });
}

void CSessionQualityStats::UpdateAVStat(AVGQualityStatistics* stats, const tagAVGRoomStat& room) {
  if (stats == nullptr) {
    AVLOG(1, kStatsModule, "AVGQualityStatistics::GetInstance fialed");
    return;
  }
  // Each direction chooses its source by itself: one may use the UDT figures while the other falls
  // back to the room's own.
  const bool udtSend = room.cHasUDTSend != 0;
  const bool udtRecv = room.cHasUDTRecv != 0;
  stats->Modify([&](tagQualityStatRecord& r) {
    r.av.SendLossPackRate.Add(udtSend ? room.wUDTSendInfo1 : room.wUpLoss);
    r.av.RecvLossPackRate.Add(udtRecv ? room.wUDTRecvInfo1 : room.wDownLoss);
    r.av.SendLossPackMode.Add(udtSend ? room.wUDTSendInfo4 : room.wReplyValue2);
    r.av.RecvLossPackMode.Add(udtRecv ? room.wUDTRecvInfo4 : room.wRecvLossAvg);
  });
}

// `stats` only decides whether the call goes ahead; the figures come from m_hist. A null argument
// gives false before any output field is written.
bool CSessionQualityStats::GetAudioQuality(AVGQualityStatistics* stats, rpt::AudioQuality* quality,
                                           rpt::AudioStutter* stutter, std::uint32_t bigBreaks,
                                           std::uint32_t smallBreaks) {
  if (quality == nullptr || stutter == nullptr) return false;
  if (stats == nullptr) {
    AVLOG(1, kStatsModule, "AVGQualityStatistics::GetInstance fialed");
    return false;
  }
  std::uint32_t avg[4];
  {
    // Shares and averages are read under one hold of the lock, so they describe the same set of
    // samples.
    std::lock_guard<std::mutex> lock(m_mutex);
    quality->set_value5(PackedShares(m_hist[kSendBr]));
    quality->set_value6(PackedShares(m_hist[kRecvBr]));
    quality->set_value7(PackedShares(m_hist[kJitter]));
    quality->set_value8(PackedShares(m_hist[kQuality]));
    // Reads the histograms by number, so the index constants must run send, receive, jitter,
    // quality from 0 to 3 for value1 to value4 to carry the right averages.
    for (int i = 0; i < 4; ++i) avg[i] = m_hist[i].GetAverage();
  }
  quality->set_value1(avg[0]);
  quality->set_value2(avg[1]);
  quality->set_value3(avg[2]);
  quality->set_value4(avg[3]);
  AVLOG(2, kStatsModule,
        "GetAudioQuality:: Avg Send Br: %d, Avg Recv Br: %d, Avg Jitter: %d, Avg Pesq: %d. ",
        static_cast<int>(avg[0]), static_cast<int>(avg[1]), static_cast<int>(avg[2]),
        static_cast<int>(avg[3]));
  stutter->set_value1(bigBreaks);
  stutter->set_value2(smallBreaks);
  AVLOG(2, kStatsModule, "GetAudioBreakNum, dwBigBreak = %lu, dwSmallBreak = %lu",
        static_cast<unsigned long>(bigBreaks), static_cast<unsigned long>(smallBreaks));
  return true;
}

void CSessionQualityStats::UpdateVideoStat(AVGQualityStatistics* stats,
                                           const tagSessionVideoFigures& v) {
  if (stats == nullptr) {
    AVLOG(1, kStatsModule, "AVGQualityStatistics::GetInstance fialed");
    return;
  }
  stats->Modify([&](tagQualityStatRecord& r) {
    tagQualityStatRecord::Video& video = r.video;
    // 1. The send side.
    video.SendMainBigViewBitRate.AddWithOff(v.big.bitrate, v.bEncStarted);
    video.SendMainSmallViewBitRate.AddWithOff(v.small.bitrate, v.bEncStarted);
    // Encoder frame rates are added times ten, so 15 frames go in as 150; the decoder rates
    // further down are added as they come.
    video.SendBigViewEncodeFrameRate.Add(v.big.fps * 10);
    video.SendSmallViewEncodeFrameRate.Add(v.small.fps * 10);
    r.av.SendBitRate.Add(v.send.bitrate);
    video.SendLossPackRate.Add(v.send.upLoss);
    // The on/off pair: (big off, small off), (off, on), (on, off), (on, on).
    const int pair = (v.big.width != 0 ? 2 : 0) + (v.small.width != 0 ? 1 : 0);
    // A stream counts as on when its width is not 0. Small alone gives index 1, big alone 2 and
    // both 3.
    ++video.SendMainViewCount.count[pair];
    ++video.SendMainViewCount.total;
    // One sample per call: the big picture's width when it is on, otherwise the small one's, which
    // is 0 when both are off.
    video.EncodeResolution.Add(v.big.width != 0 ? v.big.width : v.small.width);
    tagQualityStatRecord::Session::FixedTens& tens = r.session.VideoQuality;
    // Rounds up to the next ten: 0 falls in slot 0, 1 to 10 in slot 1, 41 to 50 in slot 5. A value
    // above 50 has no slot but still enters the sum and the sample count, so the slots can add up
    // to less than `samples`.
    if (v.send.quality <= 50) ++tens.count[(v.send.quality + 9) / 10];
    tens.sum += v.send.quality;
    ++tens.samples;
    // 2. The averaged receive summary.
    video.RecvMainViewBitRate.Add(v.recvSummary.bitrate);
    video.RecvMainViewDecodeBitRate.Add(v.recvSummary.counter4);
    video.RecvMainViewDecodeFrameRate.Add(v.recvSummary.fps);
    // A loss of 0.25 goes in as 25; the cast drops any remaining fraction.
    video.RecvLossPackRate.Add(static_cast<std::uint32_t>(v.recvSummary.loss * 100));
    video.Jitter.Add(v.recvSummary.lossRate);
    // 3. The sub video.
    video.SendSubViewBitRate.AddWithOff(v.subSend.bitrate, v.bEncStarted);
    video.RecvSubViewBitRate.Add(v.subRecv.bitrate);
    video.RecvDecodeSubViewBitRate.Add(v.subRecv.counter4);
    video.SendSubViewEncodeFrameRate.Add(v.subSend.fps * 10);
    video.RecvSubViewDecodeFrameRate.Add(v.subRecv.fps);
  });
  // 4. The averages of the end report.
  stats->AddVideoSample(v.send.bitrate, v.recvSummary.bitrate, false);
  // Runs after Modify has returned, not inside its callback. The last argument is true for the sub
  // video and false for the main one.
  stats->AddVideoSample(v.subSend.bitrate, v.subRecv.bitrate, true);
}

void CSessionQualityStats::UpdateDurations(AVGQualityStatistics* stats,
                                           const tagDurationInputs& in) {
  if (stats == nullptr) {
    AVLOG(1, kStatsModule, "AVGQualityStatistics::GetInstance fialed");
    return;
  }
  // Every call credits a full two seconds without reading a clock, so the totals are right only if
  // the caller runs this once per 2000 ms.
  constexpr std::uint32_t kCycleMs = 2000;
  // Source types 1 and 5 share a counter; 2, 3 and 4 have one each.
  const auto slot = [](std::int32_t type) -> int {
    switch (type) {
      case 1:
      case 5:
        return 0;
      case 2:
        return 1;
      case 3:
        return 2;
      case 4:
        return 3;
      default:
        return -1;
    }
  };
  stats->Modify([&](tagQualityStatRecord& r) {
    tagQualityStatRecord::Session& s = r.session;
    if (in.bRecording) s.dwMicDurationMs += kCycleMs;
    if (in.bPlaying) s.dwSpeakerDurationMs += kCycleMs;
    // Microphone and speaker time is already credited by now; only the video counters depend on a
    // started encoder.
    if (!in.bEncStarted) return;
    const int src = slot(in.nSrcType);
    if (src >= 0) s.dwVideoSrcDurationMs[src] += kCycleMs;
    const int sub = slot(in.nSubEncEnabled);
    // A sub stream of the same type as the main source adds nothing more. Main 2 with sub 3
    // credits slots 1 and 2; main 2 with sub 2 credits slot 1 once. Types without a slot give -1
    // and are skipped.
    if (sub >= 0 && in.nSubEncEnabled != in.nSrcType) s.dwVideoSrcDurationMs[sub] += kCycleMs;
  });
}

// The positions in `values` are a fixed layout shared with whoever fills MEAudioStat. Index 4 is
// not copied, and the packet bitrate and second quality figure come from named fields instead.
void CSessionQualityStats::FillAudioReportState(const MEAudioStat& stat, std::uint32_t micState,
                                                tagAudioReportState* out) {
  if (out == nullptr) return;
  out->dwRecvExpect = stat.values[0];
  out->dwRecved = stat.values[1];
  out->dwLossTime = stat.values[2];
  out->dwLossModel = stat.lossModel;
  out->dwBytes = stat.values[3];
  out->dwEncPktBr = stat.sendPacketKbps;
  out->dwJitter = stat.values[5];
  out->dwEncBr = stat.values[6];
  out->dwQuality0 = stat.values[7];
  out->dwQuality1 = stat.qualityEva;
  out->dwMicStatus = micState;
  // Each user entry is one channel record, word for word.
  static_assert(sizeof(tagChannelInfoState) == sizeof(std::int32_t) * MEAudioStat::kMemberWords);
  out->vecChannels.clear();
  for (const auto& member : stat.members) {
    tagChannelInfoState channel;
    // The assertion above checks only the total size. Reordering the fields of tagChannelInfoState
    // would still compile but put the words in the wrong fields, and the type must stay trivially
    // copyable.
    std::memcpy(static_cast<void*>(&channel), member.data(), sizeof channel);
    out->vecChannels.push_back(channel);
  }
}

void CSessionQualityStats::FillVideoReportState(const tagVideoStatEx& stat,
                                                tagVideoReportState* out) {
  if (out == nullptr) return;
  out->uint32_video_total_br = stat.sendBitrateTotal;
  out->uint32_up_lost = stat.upLoss;
  // Both lists are emptied before they are filled, so an `out` used for an earlier report keeps no
  // old streams.
  out->vecEncStates.clear();
  for (const tagVideoStatEx::Send& s : stat.send) {
    tagVideoEncState e;
    e.video_strtype = s.streamType;
    e.enc_width = s.stat.width;
    e.enc_height = s.stat.height;
    e.enc_fps = s.stat.fps;
    e.enc_br = s.stat.bitrate;
    out->vecEncStates.push_back(e);
  }
  out->vecDecStates.clear();
  for (const tagVideoStatEx::Recv& r : stat.recv) {
    tagVideoDecState d;
    d.ddwUin = r.tinyId;
    d.uint32_video_strtype = r.streamType;
    d.uint32_dec_width = r.stat.width;
    d.uint32_dec_height = r.stat.height;
    d.uint32_video_recv_br = r.stat.bitrate;
    d.uint32_video_recv_fps = r.stat.fps;
    // The decoder's own figures are its output's.
    d.uint32_video_aftdec_br = r.stat.bitrate;
    d.uint32_video_aftdec_fps = r.stat.fps;
    out->vecDecStates.push_back(d);
  }
}

// `levels` may be null; otherwise it must point to two words. The break counts replace the stored
// ones rather than adding to them.
void CSessionQualityStats::SetAudioStat(AVGQualityStatistics* stats, std::uint32_t bigBreaks,
                                        std::uint32_t smallBreaks, const std::uint64_t* levels) {
  if (stats == nullptr) {
    AVLOG(1, kStatsModule, "AVGQualityStatistics::GetInstance fialed");
    return;
  }
  std::uint16_t unpacked[7] = {};
  if (levels != nullptr) UnpackQualityLevels(levels[0], levels[1], unpacked);
  stats->Modify([&](tagQualityStatRecord& r) {
    r.session.dwBigBreaks = bigBreaks;
    r.session.dwSmallBreaks = smallBreaks;
    // Without levels the quality entries of an earlier call stay in the record.
    if (levels != nullptr) {
      for (int k = 0; k < 7; ++k) r.audio.QualityRate[k] = unpacked[k];
    }
  });
  if (levels != nullptr) {
    AVLOG(2, kStatsModule, "CSReport-Multi Audio Stat[%d %d %d %d %d %d] AvgQuality:%d\n",
          unpacked[0] >> 8, unpacked[1] >> 8, unpacked[2] >> 8, unpacked[3] >> 8, unpacked[4] >> 8,
          unpacked[5] >> 8, unpacked[6] >> 8);
  }
}

void CSessionQualityStats::SetVideoStat(AVGQualityStatistics* stats, std::uint64_t first,
                                        std::uint64_t second, std::uint64_t blockA,
                                        std::uint64_t blockB) {
  if (stats == nullptr) {
    AVLOG(1, kStatsModule, "AVGQualityStatistics::GetInstance fialed");
    return;
  }
  std::uint16_t unpacked[7] = {};
  UnpackQualityLevels(first, second, unpacked);
  std::uint8_t bytes[7];
  // Keeps just the upper half of each entry, the byte UnpackQualityLevels took from `first`,
  // whereas SetAudioStat stores all 16 bits.
  for (int k = 0; k < 7; ++k) bytes[k] = static_cast<std::uint8_t>(unpacked[k] >> 8);
  stats->Modify([&](tagQualityStatRecord& r) {
    for (int k = 0; k < 7; ++k) r.session.cVideoSendLevels[k] = bytes[k];
    r.session.ddwVideoFigure1 = blockA;
    r.session.ddwVideoFigure2 = blockB;
  });
  AVLOG(2, kStatsModule, "CSReport-Multi Video Stat[%d %d %d %d %d %d] AvgQuality:%d\n", bytes[0],
        bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6]);
}

// Returns a copy made under the lock, so later samples do not change it. `index` is not checked
// and must be a valid position in m_hist.
CValueHistogram CSessionQualityStats::GetHistogramForTesting(int index) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_hist[index];
}

}  // namespace morvane::av
