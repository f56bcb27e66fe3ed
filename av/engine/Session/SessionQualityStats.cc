#include "av/engine/Session/SessionQualityStats.h"

#include <algorithm>

#include "MediaEngine/LogWriter/LogWriter.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/RoomLogic/HelloData.h"
#include "av/engine/RoomLogic/RoomStatistics.h"
#include "proto/avclient/quality_report_VER195.pb.h"

namespace morvane::av {
namespace {

constexpr const char* kStatsModule = "CmdCode";
constexpr std::uint32_t kSessionMinus1 = 0xFFFFFFFF;
namespace rpt = brisa::quality::report_VER195;

std::uint32_t SecondByte(std::uint32_t word, std::uint32_t byte) {
  return (word & ~0xFF00u) | ((((word >> 8) & 0xFF) | byte) & 0xFF) << 8;
}

std::uint64_t PackedShares(CValueHistogram& h) {
  std::uint32_t words[2] = {0, 0};
  h.GetPackedShares(words, 2, 255, 0);
  return std::uint64_t{words[0]} << 32 | words[1];
}

}  // namespace

CSessionQualityStats::CSessionQualityStats() {
  m_hist[kSendBr].SetBounds(8, 0u, 10u, 30u, 50u, 100u, 150u, 32767u, kSessionMinus1);
  m_hist[kRecvBr].SetBounds(8, 0u, 10u, 30u, 50u, 100u, 150u, 32767u, kSessionMinus1);
  m_hist[kJitter].SetBounds(8, 50u, 100u, 200u, 400u, 600u, 1000u, 20000u, kSessionMinus1);
  m_hist[kQuality].SetBounds(7, 0u, 10u, 20u, 30u, 40u, 50u, kSessionMinus1);
}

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
    send->dwAVFlag = SecondByte(send->dwAVFlag, byte);
    if (!in.bEncStarted) send->dwAVFlag &= ~0xFF00u;
    if (in.bRoomLogic) {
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
  if (!in.bAudioLogic) {
    send->cFlag |= 0x04;
    return 0;
  }
  if (in.bRecording) return 1;
  send->cFlag |= 0x04;
  return 3;
}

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
  for (std::uint32_t i = 0; i < state.vecEncStates.size(); ++i) {
    const tagVideoEncState& e = state.vecEncStates[i];
    report->SetEncodeItem(i, 0, e.capture_fps);
    report->SetEncodeItem(i, 2, e.enc_fps);
    AVLOG(3, kStatsModule, "EndReportVideoStat Encode VideoSrc:%u EncBR:%u", i, e.enc_br);
    const std::int32_t cls = SizeClass(e.enc_width, e.enc_height);
    if (cls >= 0) report->SetEncodeSizeClass(i, static_cast<std::uint32_t>(cls));
  }
}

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
  otherMicOn = otherMicOn || recvBr != 0;
  AVLOG(2, kStatsModule, "UpdateAudioStat, bSelfMicOn = %d, bOtherMicOn = %d. ", selfMicOn ? 1 : 0,
        otherMicOn ? 1 : 0);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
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
  CountHello();
  if (stats == nullptr) {
    AVLOG(1, kStatsModule, "AVGQualityStatistics::GetInstance fialed");
    return;
  }
  stats->Modify([&](tagQualityStatRecord& r) {
    r.VoCPUUsagRate.Add(0);
    r.SysCPUUsageRate.Add(0);
    r.RoomMemberCount.Add(memberCount);
    if (room != nullptr) r.IntServerDelay.Add(room->dwRTT);
  });
}

void CSessionQualityStats::UpdateAVStat(AVGQualityStatistics* stats, const tagAVGRoomStat& room) {
  if (stats == nullptr) {
    AVLOG(1, kStatsModule, "AVGQualityStatistics::GetInstance fialed");
    return;
  }
  const bool udtSend = room.cHasUDTSend != 0;
  const bool udtRecv = room.cHasUDTRecv != 0;
  stats->Modify([&](tagQualityStatRecord& r) {
    r.av.SendLossPackRate.Add(udtSend ? room.wUDTSendInfo1 : room.wUpLoss);
    r.av.RecvLossPackRate.Add(udtRecv ? room.wUDTRecvInfo1 : room.wDownLoss);
    r.av.SendLossPackMode.Add(udtSend ? room.wUDTSendInfo4 : room.wReplyValue2);
    r.av.RecvLossPackMode.Add(udtRecv ? room.wUDTRecvInfo4 : room.wRecvLossAvg);
  });
}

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
    std::lock_guard<std::mutex> lock(m_mutex);
    quality->set_value5(PackedShares(m_hist[kSendBr]));
    quality->set_value6(PackedShares(m_hist[kRecvBr]));
    quality->set_value7(PackedShares(m_hist[kJitter]));
    quality->set_value8(PackedShares(m_hist[kQuality]));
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

CValueHistogram CSessionQualityStats::GetHistogramForTesting(int index) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_hist[index];
}

}  // namespace morvane::av
