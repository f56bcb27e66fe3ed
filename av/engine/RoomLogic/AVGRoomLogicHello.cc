// The room logic's hello cycle: one hello every 2000 ms in the room, its answer's RTT, loss and
// new room key, the silence check and the network-type watch.

#include <algorithm>
#include <cstdio>

#include "MediaEngine/include/CNetTrafficStatistics.h"
#include "MediaEngine/include/LogWriter.h"
#include "av/engine/Common/AVGInsideParam.h"
#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/Include/IAVNodeReportStats.h"
#include "av/engine/Include/IAVQualityReport.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/RoomLogic/AVGRoomLogic.h"
#include "av/engine/RoomLogic/Cs0x115_0x116.h"
#include "av/engine/RoomLogic/Cs0x15_0x16.h"
#include "av/engine/UDT/udt/IUDTRecv.h"
#include "avbase/arch/xpthread.h"
#include "platform/Clock.h"
#include "proto/mediaengine/quality_report_VER195.pb.h"

namespace morvane::av {

namespace {

constexpr const char* kHelloLogModule = "CAVGRoomLogic";
constexpr std::uint32_t kHelloAuthKeyMax = 255;
constexpr std::uint32_t kTrafficIntervalMs = 10000;
constexpr std::uint32_t kDelayIntervalMs = 500;

// Cuts the process clock to 32 bits, so it starts again from zero after about 49.7 days. Unsigned
// differences stay right across that point: 0x00000700 minus 0xFFFFFF00 gives 0x800, or 2048 ms.
// Compare two readings by their difference, not by which is larger.
std::uint32_t HelloNowMs() {
  return static_cast<std::uint32_t>(platform::Clock::process().nowMs());
}

// Rounds up, so a little traffic does not vanish: 3 packets in 2000 ms give (3000 + 1999) / 2000 =
// 2 per second. A zero divisor, such as a hello period without length, gives 0. The 64-bit
// numerator leaves room for bytes times 8.
std::uint32_t CeilDiv(std::uint64_t a, std::uint32_t b) {
  return b == 0 ? 0 : static_cast<std::uint32_t>((a + b - 1) / b);
}

}  // namespace

// Moves itself to the task thread, builds the hello job for the room's protocol mode and starts
// the three timers. The timers start even when no job could be set up; HelloCycle checks for the
// job itself and returns until there is one.
void CAVGRoomLogic::AsynStartHello() {
  if (!OnTaskThread()) {
    PostAsynCall(m_task.get(), "AsynStartHello", [this] { AsynStartHello(); });
    return;
  }
  AVObjectPtr<IHelloJob> job;
  if (m_bProtobuf.load()) {
    job.Adopt(new Cs0x115_0x116::CCsCmdJob);
  } else {
    job.Adopt(new Cs0x15_0x16::CCsCmdJob);
  }
  if (GetRoomSink() && job->SetHelloInfo(m_pHelloInfo.Get())) {
    AVObjectPtr<ICoreCsProcessor> processor = GetProcessor();
    if (processor) {
      // The processor is set before the job is stored, so whoever copies m_pHelloJob finds this
      // step done. The setter is called on the concrete types, hence the casts.
      if (auto* pb = dynamic_cast<Cs0x115_0x116::CCsCmdJob*>(job.Get())) {
        pb->SetCsProcessor(processor.Get());
      } else if (auto* bin = dynamic_cast<Cs0x15_0x16::CCsCmdJob*>(job.Get())) {
        bin->SetCsProcessor(processor.Get());
      }
    }
    std::lock_guard<std::mutex> lock(m_linkMutex);
    m_pHelloJob = job;
  }
  SetTimer(kDelayIntervalMs, kTimerDelay, /*once=*/false);
  SetTimer(kHelloIntervalMs, kTimerHello, /*once=*/false);
  SetTimer(kTrafficIntervalMs, kTimerTraffic, /*once=*/false);
}

void CAVGRoomLogic::OnTimer(std::uint32_t timerId) {
  // Processors replaced meanwhile go here, on the task thread, never on their own thread.
  ReleaseRetiredProcessors();
  if (timerId == kTimerHello) HelloCycle();
  if (timerId == kTimerTraffic) LogTraffic();
  if (timerId == kTimerDelay) SampleDelays();
}

void CAVGRoomLogic::LogTraffic() {
  const std::string text = m_roomStats.TakeTrafficText();
  if (!text.empty()) AVLOG(2, kHelloLogModule, "AVDATA in 10 secs. %s.", text.c_str());
}

// m_roomStats does the work through two functions handed to it: one reads a user's pair of times,
// the other passes the sync differences on. The first holds stats as a bare pointer, so it must
// not be kept beyond the call. The node report gets its buckets even if the quality statistics
// could not be reached.
void CAVGRoomLogic::SampleDelays() {
  if (GetRoomState() != 3) return;
  AVGQualityStatistics* stats = nullptr;
  if (AVGQualityStatistics::GetInstance(&stats) && stats != nullptr) {
    m_roomStats.SampleDelays(
        [stats](std::uint64_t tinyId, int pair, std::uint64_t* first, std::uint64_t* second) {
          return stats->GetUserTimes(tinyId, pair, first, second);
        },
        [](std::uint64_t tinyId, std::int32_t main, std::int32_t min, std::int32_t sub) {
          CAVGInsideParam::GetInstance()->SetSyncDiff(tinyId, main, min, sub);
        });
    stats->Release();
  }
  if (auto report = GetAVNodeReportStats()) {
    std::uint32_t buckets[6], maxima[3], total = 0;
    m_roomStats.GetDelayBuckets(buckets, maxima, &total);
    report->SetDelayBuckets(buckets, maxima, total);
  }
}

// Builds the answer in a local record from the current server, the figures the hellos left in
// m_helloStat and, while UDT is sending, the live send speed. Without a current server the server
// fields keep their defaults.
bool CAVGRoomLogic::GetRoomStat(tagAVGRoomStat* out) {
  if (out == nullptr) return false;
  tagAVGRoomStat stat;
  tagCsServerEntry server;
  if (GetCurrentServer(&server)) {
    stat.dwServerIP = server.dwIP;
    stat.wServerPort = server.wPort;
    stat.cServerTCP = server.cTCP != 0 ? 1 : 0;
  }
  stat.dwReplyValue = GetReplyValue();
  const bool udtSending = m_bUDTStarted.load();
  std::uint32_t udtSpeed = 0, udtPackets = 0;
  if (udtSending) CAVGInsideParam::GetInstance()->GetTotalSendSpeed(&udtSpeed, &udtPackets);
  // Taken after the calls into other objects, so the lock covers plain copying. Callers must not
  // hold m_statMutex, which is not recursive.
  std::lock_guard<std::mutex> lock(m_statMutex);
  // While UDT sends, Hello_OnCallback stops updating these two rates in m_helloStat, so the live
  // values take their place.
  stat.dwSendRate = udtSending ? udtSpeed : m_helloStat.dwSendRate;
  stat.dwSendPacketRate = udtSending ? udtPackets : m_helloStat.dwSendPacketRate;
  stat.dwUDTSendRate = udtSending ? udtSpeed : 0;
  stat.dwUDTSendPacketRate = udtSending ? udtPackets : 0;
  stat.wUpLoss = m_helloStat.wUpLoss;
  stat.wReplyValue2 = m_helloStat.wReplyValue2;
  stat.dwRecvRate = m_helloStat.dwRecvRate;
  stat.dwRecvPacketRate = m_helloStat.dwRecvPacketRate;
  stat.wDownLoss = m_helloStat.wDownLoss;
  stat.wRecvLossAvg = m_helloStat.wRecvLossAvg;
  stat.wExeCpuRate = m_helloStat.wExeCpuRate;
  stat.wSysCpuRate = m_helloStat.wSysCpuRate;
  stat.dwRTT = m_helloStat.dwRTT;
  stat.dwPeriodRecvFlag0 = m_helloStat.dwPeriodRecvFlag0;
  stat.dwPeriodRecvFlag1 = m_helloStat.dwPeriodRecvFlag1;
  stat.cHasUDTSend = m_helloStat.cHasUDTSend;
  stat.cHasUDTRecv = m_helloStat.cHasUDTRecv;
  stat.wUDTSendInfo1 = m_helloStat.wUDTSendInfo1;
  stat.wUDTSendInfo4 = m_helloStat.wUDTSendInfo4;
  stat.wUDTRecvInfo1 = m_helloStat.wUDTRecvInfo1;
  stat.wUDTRecvInfo4 = m_helloStat.wUDTRecvInfo4;
  stat.dwRecvKindWords[0] = m_helloStat.dwRecvKindWords[0];
  stat.dwRecvKindWords[1] = m_helloStat.dwRecvKindWords[1];
  stat.dwSmallestKeyValue = m_helloStat.dwSmallestKeyValue;
  stat.cUDTEnable = m_helloStat.cUDTEnable;
  if (udtSending) {
    stat.dwUnsendTick = m_helloStat.dwUnsendTick;
    stat.dwSendCwnd = m_helloStat.dwSendCwnd;
  }
  *out = stat;
  return true;
}

bool CAVGRoomLogic::GetQualityStat(tagAVGQualityStatAll* out) {
  if (out == nullptr) return false;
  std::lock_guard<std::mutex> lock(m_qualityMutex);
  *out = m_qualityStat;
  return true;
}

// True also when the room has no quality report. Calling mutable_udt_send_info creates the
// sub-message, so it comes after that check and a missing report does not show as an empty one.
bool CAVGRoomLogic::FillUDTSendInfo(brisa::quality::report_VER195::main_quality_report* report) {
  if (report == nullptr) return false;
  auto quality = GetAVRoomQualityReport();
  if (!quality) return true;
  quality->GetQualityReportUDTSendInfo(report->mutable_udt_send_info());
  return true;
}

// Called also with both flags false, so that the UDT fields in m_helloStat fall back to zero once
// a sender or receiver is gone. processor may be null then; its uses stand behind hasSend or
// hasRecv, which need a processor to be true.
void CAVGRoomLogic::HelloUDTStep(ICoreCsProcessor* processor, bool hasSend, bool hasRecv) {
  tagUDTCounters send, recv;
  const bool haveSend = hasSend && processor->GetUDTSendInfo(&send);
  const bool haveRecv = hasRecv && processor->GetUDTRecvInfo(&recv);
  std::uint32_t lossRate = 0, packets = 0, delivered = 0, resends = 0;
  if (hasSend)
    lossRate = CAVGInsideParam::GetInstance()->GetSendLossInfo(&packets, &delivered, &resends);
  constexpr std::uint32_t kMaxItems = 20;
  udtns::UDTStreamStatInfo items[kMaxItems];
  std::uint32_t itemCount = 0;
  // The count is cut to the array's size, since the code below uses it as its bound.
  if (hasRecv) itemCount = std::min(processor->GetUDTRecvChnInfo(items, kMaxItems), kMaxItems);
  std::uint32_t words[2] = {0, 0};
  CRoomStatistics::RecvKindWords(items, itemCount, words);
  std::shared_ptr<IAVRoomQualityReport> quality = GetAVRoomQualityReport();
  for (std::uint32_t i = 0; i < itemCount; ++i) {
    const udtns::UDTStreamStatInfo& item = items[i];
    const int reportKind = CRoomStatistics::ReportKindOf(item.dwSubType);
    if (reportKind < 0) continue;
    if (quality != nullptr) {
      quality->SetRecvReportValue(item.ddwUin, reportKind, 0, item.dwTotalRecv);
      quality->SetRecvReportValue(item.ddwUin, reportKind, 1, item.dwTotalLoss);
      quality->SetEnterReportValue(item.ddwUin, reportKind, 0, item.dwFirstCanDec);
    }
  }
  if (hasSend && quality != nullptr) {
    quality->SetUDTSendValue(0, lossRate);
    quality->SetUDTSendValue(1, haveSend ? send.dwValue[0] : 0);
    // Resends per ten thousand packets: 30 resends of 1200 packets give 300000 / 1200 = 250, or
    // 2.5 percent. From 429497 resends on the product would not fit in 32 bits, hence the 64-bit
    // step.
    quality->SetUDTSendValue(
        2, packets == 0 ? 0 : static_cast<std::uint32_t>(std::uint64_t{resends} * 10000 / packets));
    quality->SetUDTSendValue(3, delivered);
    quality->SetUDTSendValue(8, resends);
  }
  std::lock_guard<std::mutex> lock(m_statMutex);
  m_helloStat.cHasUDTSend = hasSend ? 1 : 0;
  m_helloStat.cHasUDTRecv = hasRecv ? 1 : 0;
  m_helloStat.wUDTSendInfo1 = haveSend ? static_cast<std::uint16_t>(send.dwValue[0]) : 0;
  m_helloStat.wUDTSendInfo4 = haveSend ? static_cast<std::uint16_t>(send.dwValue[3]) : 0;
  m_helloStat.wUDTRecvInfo1 = haveRecv ? static_cast<std::uint16_t>(recv.dwValue[0]) : 0;
  m_helloStat.wUDTRecvInfo4 = haveRecv ? static_cast<std::uint16_t>(recv.dwValue[3]) : 0;
  m_helloStat.dwRecvKindWords[0] = words[0];
  m_helloStat.dwRecvKindWords[1] = words[1];
  // Without a sender wUpLoss is left alone, because Hello_OnCallback can fill it from the server's
  // reply. The clamp keeps a large rate from wrapping to a small one in 16 bits.
  if (hasSend)
    m_helloStat.wUpLoss = static_cast<std::uint16_t>(std::min<std::uint32_t>(lossRate, 0xFFFF));
}

bool CAVGRoomLogic::GetQualityParam(tagRoomQualityParam* out) {
  return m_roomStats.GetQualityParam(out);
}

// Decides who had audio and video in this period and feeds the room statistics with it.
// Hello_OnCallback calls it for answered and timed-out hellos alike; after a time-out rttValid is
// false, because rtt is then just the time waited.
void CAVGRoomLogic::HelloTrafficStep(std::uint32_t rtt, bool rttValid, const tagHelloReply* reply) {
  // 1. Media flags: from the member list when it can be read.
  bool ownAudio = m_cAudioSendFlag.load() != 0;
  bool otherAudio = m_cAudioRecvFlag.load() != 0;
  bool ownVideo = false, otherVideo = false;
  bi_array* list = nullptr;
  if (m_pUserInfoMgr->GetUserList(&list) && list != nullptr) {
    const std::uint64_t self = AVGAPI_GetSDKUin();
    for (std::int32_t i = 0; i < list->GetCount(); ++i) {
      bi_object* object = nullptr;
      if (!list->GetObject(i, &object) || object == nullptr) continue;
      if (auto* user = dynamic_cast<tagAVGUserInfo*>(object)) {
        // Our own entry replaces both own flags. For the others one member with media is enough,
        // so the values are or-ed; m_cAudioRecvFlag can raise otherAudio, and the list cannot
        // clear it.
        if (user->u64Uin == self) {
          ownAudio = user->HasAudio();
          ownVideo = user->HasVideo();
        } else {
          otherAudio = otherAudio || user->HasAudio();
          otherVideo = otherVideo || user->HasVideo();
        }
      }
      object->Release();
    }
    list->Release();
  }
  // 2-4. The windows close and the histograms take their samples; the node report's flags,
  // when there is one, replace the member list's.
  auto report = GetAVNodeReportStats();
  // Passed by pointer below, so that a missing reply, null, differs from a reported loss of 0.
  const std::uint16_t upLoss = reply != nullptr ? reply->wUpLoss : 0;
  if (report) {
    // The flags are not settled yet, so OnHello gets blank ones and samples=false. AddRateSamples
    // takes the samples below with the final values; sampling in both calls would count the period
    // twice.
    m_roomStats.OnHello(false, false, false, false, rtt, rttValid,
                        reply != nullptr ? &upLoss : nullptr, /*samples=*/false);
    ownAudio = report->GetMediaFlag(0);
    ownVideo = report->GetMediaFlag(1);
    otherAudio = report->GetMediaFlag(2) || m_roomStats.GetAudioRecvLastSum() != 0;
    otherVideo = report->GetMediaFlag(3);
    report->SetAudioPair(ownAudio ? 2000 : 0, otherAudio ? 2000 : 0);
    m_roomStats.AddRateSamples(ownAudio, ownVideo, otherAudio, otherVideo);
  } else {
    m_roomStats.OnHello(ownAudio, ownVideo, otherAudio, otherVideo, rtt, rttValid,
                        reply != nullptr ? &upLoss : nullptr, /*samples=*/true);
  }
}

// One hello in a fixed order: gather the UDT state, fill a record, send it, rebuild the quality
// record, then check network type and silence. If the state, sink, job or hello info is missing,
// the cycle ends before it takes the period's counts.
void CAVGRoomLogic::HelloCycle() {
  if (GetRoomState() != 3) return;
  AVObjectPtr<IAVGRoomSink> sink = GetRoomSink();
  AVObjectPtr<IHelloJob> job;
  {
    std::lock_guard<std::mutex> lock(m_linkMutex);
    job = m_pHelloJob;
  }
  if (!sink || !job || !m_pHelloInfo) return;
  CHelloInfo& info = *m_pHelloInfo.Get();
  // One reading of the counters the network thread keeps adding to.
  const CHelloInfo::Snapshot counts = info.GetSnapshot();

  // 1. Whether the server selected our audio this period.
  const std::uint8_t selected = m_cSelfAudioFlag.exchange(0) != 0 ? 1 : 0;
  // The flag was read and cleared in one exchange, so a selection arriving just after counts for
  // the next period. The sink hears of changes alone: periods of 1, 1, 0 after a 0 give two calls,
  // at the first 1 and at the 0.
  if (m_cAudioSendFlag.load() != 0 && selected != m_cLastSelfAudio.load()) {
    m_cLastSelfAudio = selected;
    sink->RoomLogic_OnSelfAudioBeSelected(this, selected);
  }

  // 2. The processor's UDT state into the room statistics and the quality report.
  AVObjectPtr<ICoreCsProcessor> processor = GetProcessor();
  const bool hasSend = processor && processor->HasUDTSend();
  const bool hasRecv = processor && processor->HasUDTRecv();
  HelloUDTStep(processor.Get(), hasSend, hasRecv);
  // 3. The UDT receiver's down-link figures.
  std::uint32_t downTotal = 0, downReal = 0, downBytes = 0, downFirst = 0;
  if (hasRecv) processor->GetDownPacketRecvInfo(&downTotal, &downReal, &downBytes, &downFirst);

  // 4. A new record; the session adds its statistics.
  tagHelloSend* raw = nullptr;
  // Leaving here keeps the sent packet and byte counts for the next hello, as they are not taken
  // until the record exists.
  if (!job->CreateHelloData(&raw) || raw == nullptr) return;
  TagObjPtr<tagHelloSend> record;
  record.Adopt(raw);
  // The sink comes before the lines below, so where both set a field the values from here win.
  sink->RoomLogic_OnHelloBegin(this, raw);

  // 5. The period's time values (milliseconds throughout).
  raw->dwTimeBegin = counts.dwTimeBegin;
  raw->dwUTimeBegin = counts.dwUTimeBegin;
  raw->dwUTimeEnd = HelloNowMs();
  // A begin that is missing or not before the end is worked back from the dwUTime pair: with
  // dwTimeEnd 50000, dwUTimeBegin 1000 and dwUTimeEnd 3000 it becomes 50000 - 2000 = 48000.
  if (raw->dwTimeBegin == 0 || raw->dwTimeBegin >= raw->dwTimeEnd) {
    raw->dwTimeBegin = raw->dwTimeEnd - (raw->dwUTimeEnd - raw->dwUTimeBegin);
  }
  if (hasRecv) {
    raw->dwRecvExpected = downTotal;
    raw->dwRecvPkgCnt = downReal;
    raw->dwRecvBytes = downBytes;
    raw->wRecvLossAvg = 0;
  } else {
    raw->dwRecvExpected = counts.dwExpected;
    raw->dwRecvPkgCnt = counts.dwRecvPkgCnt;
    raw->dwRecvBytes = counts.dwRecvBytes;
    raw->wRecvLossAvg = static_cast<std::uint16_t>(info.statRecvLoss.GetAverage(100));
  }
  {
    // This hello's own round trip is not known until its answer, so it carries the value already
    // stored.
    std::lock_guard<std::mutex> lock(m_statMutex);
    raw->dwRTT = m_helloStat.dwRTT;
  }
  // The period's audio/video delay sample; the next period starts from empty maps.
  raw->nValue32 = m_roomStats.TakeDelaySample();
  {
    AVGQualityStatistics* stats = nullptr;
    if (AVGQualityStatistics::GetInstance(&stats) && stats != nullptr) {
      stats->ClearUserTimes();
      stats->Release();
    }
  }

  // 6. Sent traffic (the period's counts are taken whichever figure goes out).
  const std::uint32_t periodPkgs = m_dwPeriodSendPkgs.exchange(0);
  const std::uint32_t periodBytes = m_dwPeriodSendBytes.exchange(0);
  std::uint32_t unsendTick = 0, sendCwnd = 0;
  if (m_bUDTStarted.load()) {
    CAVGInsideParam* bridge = CAVGInsideParam::GetInstance();
    std::uint32_t speed = 0, packetRate = 0;
    bridge->GetTotalSendSpeed(&speed, &packetRate);
    unsendTick = bridge->GetAvgUnsendData();
    sendCwnd = bridge->GetSendCwnd();
    // The bridge gives rates and the record wants amounts for 2000 ms. A rate of 50 packets per
    // second becomes 100 packets; a speed of 800 bits per millisecond becomes 800 * 2000 / 8 =
    // 200000 bytes.
    raw->dwPacketSend = 2 * packetRate;
    raw->dwByteSend = speed * 2000 / 8;
  } else {
    raw->dwPacketSend = periodPkgs;
    raw->dwByteSend = periodBytes;
  }
  {
    std::lock_guard<std::mutex> lock(m_statMutex);
    m_roomStats.TakePeriodRecv(&m_helloStat.dwPeriodRecvFlag0, &m_helloStat.dwPeriodRecvFlag1);
    m_helloStat.dwUnsendTick = unsendTick;
    m_helloStat.dwSendCwnd = sendCwnd;
  }
  std::shared_ptr<IAVRoomQualityReport> quality =
      m_bUDTStarted.load() ? GetAVRoomQualityReport() : nullptr;
  if (quality) {
    std::uint32_t speed = 0, packetRate = 0;
    CAVGInsideParam::GetInstance()->GetTotalSendSpeed(&speed, &packetRate);
    quality->SetUDTSendValue(4, unsendTick);
    quality->SetUDTSendValue(5, sendCwnd);
    quality->SetUDTSendValue(6, speed);
  }
  raw->dwUDTDataUnsendTick = unsendTick;
  raw->dwUDTSendCwnd = sendCwnd;
  raw->stVideoReportState.uint32_data_unsend_tick = unsendTick;
  raw->stVideoReportState.uint32_udt_send_cwnd = sendCwnd;
  AVLOG(2, kHelloLogModule,
        "HelloSend PacketSend:%lu,ByteSend:%lu,UDTDataUnsendTick:%lu,UDTSendCwnd:%lu",
        static_cast<unsigned long>(raw->dwPacketSend), static_cast<unsigned long>(raw->dwByteSend),
        static_cast<unsigned long>(unsendTick), static_cast<unsigned long>(sendCwnd));

  // 9. Send, then rebuild the quality record from what went out.
  job->SendHello(raw, m_pHelloCallback);
  {
    tagAVGRoomStat room;
    // GetRoomStat locks m_statMutex itself, so it must stay outside the locked block that follows.
    GetRoomStat(&room);
    std::uint32_t sendQueue = 0, recvQueue = 0, mode = 0;
    {
      std::lock_guard<std::mutex> lock(m_statMutex);
      sendQueue = m_helloStat.dwUDTSendQueue;
      recvQueue = m_helloStat.dwUDTRecvQueue;
      mode = m_helloStat.dwUDTMode;
    }
    // Built without the lock and moved in afterwards, so GetQualityStat waits for a move and not
    // for the building.
    tagAVGQualityStatAll fresh;
    CRoomStatistics::BuildQualityStat(*raw, room, sendQueue, recvQueue, mode, &fresh);
    std::lock_guard<std::mutex> lock(m_qualityMutex);
    m_qualityStat = std::move(fresh);
  }

  // 10. A new network type: the server hears our abilities again.
  if (CNetTrafficStatistics* traffic = CNetTrafficStatistics::Instance()) {
    const std::int32_t type = traffic->GetApnType();
    const std::int32_t old = m_nApType.exchange(type);
    if (type != old) {
      AVLOG(2, kHelloLogModule, "m_nApType: %d, nApType: %d", old, type);
      TagObjPtr<tagAVGAbilityOption> option;
      option.Adopt(new tagAVGAbilityOption);
      const std::uint32_t ver = AVGAPI_GetSDKVer();
      char text[32];
      // One byte per part: 0x00010A05 becomes 1.10.5. The longest result, 255.255.255, has 11
      // characters and fits the buffer.
      std::snprintf(text, sizeof text, "%d.%d.%d", static_cast<int>((ver >> 16) & 0xFF),
                    static_cast<int>((ver >> 8) & 0xFF), static_cast<int>(ver & 0xFF));
      option->stGeneral.strClientVersion = text;
      ChangeAVAbility(option.Get(), nullptr);
    }
  }

  // 11. Silence: nothing received for longer than the hello time-out.
  const std::uint32_t timeout = m_dwHelloTimeoutMs.load();
  // Zero turns the check off. With a time-out of 30000, a silence of exactly 30000 ms passes and
  // 30001 does not. The sink is called again at later cycles while the silence lasts and the room
  // stays in state 3.
  if (timeout != 0 && HelloNowMs() - m_pRoomInfo->dwLastRecvTick.load() > timeout) {
    sink->RoomLogic_OnConnectBreakup(this);
  }

  // 12. The end report's frame rates from the record's video report state.
  AVGQualityStatistics* stats = nullptr;
  if (AVGQualityStatistics::GetInstance(&stats) && stats != nullptr) {
    CRoomStatistics::AddEndReportFigures(raw->stVideoReportState, stats);
    stats->Release();
  }
}

// Ends a hello, answered or not. The statistics are updated in both cases; the new key and
// RoomLogic_OnHelloEnd need EAVGCALLBACK_OK with a reply. Times and traffic are read back from
// send, the record that went out, so without it nothing is done.
void CAVGRoomLogic::Hello_OnCallback(std::int32_t eResult, tagHelloSend* send,
                                     tagHelloReply* reply) {
  if (send == nullptr) return;
  HelloTrafficStep(HelloNowMs() - send->dwUTimeEnd, eResult != EAVGCALLBACK_TIMEOUT, reply);
  const bool udtSending = m_bUDTStarted.load();
  std::uint32_t rtt = 0;
  std::uint16_t loss = 0;
  {
    std::lock_guard<std::mutex> lock(m_statMutex);
    rtt = HelloNowMs() - send->dwUTimeEnd;
    // On a time-out the elapsed time measures the wait and not the network, so the earlier round
    // trip is kept and passed on.
    if (eResult == EAVGCALLBACK_TIMEOUT) {
      AVLOG(3, kHelloLogModule, "RTT  HelloTimeOut NoReply  Use  PreRtt:%d  to overwirte dwRTT:%d ",
            static_cast<int>(m_helloStat.dwRTT), static_cast<int>(rtt));
      rtt = m_helloStat.dwRTT;
    }
    // Rates use the period the record covers, not the timer's interval: 250000 bytes over 2000 ms
    // are 2000000 / 2000 = 1000 bits per millisecond, which is 1000 kbit/s.
    const std::uint32_t interval = send->dwUTimeEnd - send->dwUTimeBegin;
    m_helloStat.dwInterval = interval;
    if (!udtSending) {
      m_helloStat.dwSendRate = CeilDiv(std::uint64_t{send->dwByteSend} * 8, interval);
      m_helloStat.dwSendPacketRate = CeilDiv(std::uint64_t{send->dwPacketSend} * 1000, interval);
    }
    m_helloStat.dwRecvRate = CeilDiv(std::uint64_t{send->dwRecvBytes} * 8, interval);
    m_helloStat.dwRecvPacketRate = CeilDiv(std::uint64_t{send->dwRecvPkgCnt} * 1000, interval);
    m_helloStat.dwRTT = rtt;
    m_helloStat.wRecvLossAvg = send->wRecvLossAvg;
    m_helloStat.wDownLoss = CRoomStatistics::DownLoss(send->dwRecvPkgCnt, send->dwRecvExpected);
    m_helloStat.wExeCpuRate = send->wExeCpuRate;
    m_helloStat.wSysCpuRate = send->wSysCpuRate;
    // While UDT sends, wUpLoss belongs to HelloUDTStep, and the server's figure must not overwrite
    // it.
    if (reply != nullptr && !udtSending) {
      m_helloStat.wUpLoss = reply->wUpLoss;
      m_helloStat.wReplyValue2 = reply->wReplyValue2;
    }
    // With a UDT sender the loss it measured (stored by the last cycle), else the up-link loss.
    loss = m_helloStat.cHasUDTSend != 0 ? m_helloStat.wUDTSendInfo1 : m_helloStat.wUpLoss;
  }
  AVObjectPtr<ICoreCsProcessor> processor = GetProcessor();
  if (reply != nullptr && processor) processor->SetRTT(rtt);
  AVObjectPtr<IAVGRoomSink> sink = GetRoomSink();
  if (eResult == EAVGCALLBACK_OK && reply != nullptr) {
    // An empty key means no change. An oversized one does not spoil the hello either, as
    // RoomLogic_OnHelloEnd is still called.
    const std::uint32_t keyLen = reply->bufAuthKey.m_uLength;
    if (keyLen > kHelloAuthKeyMax) {
      // A head carries the key behind a one-byte length: such a key would break every head.
      AVLOG(1, kHelloLogModule, "hello reply key of %u bytes ignored", keyLen);
    } else if (keyLen > 0) {
      m_pRoomInfo->bufAuthKey.SetData(reply->bufAuthKey.m_pData, keyLen);
    }
    if (sink) sink->RoomLogic_OnHelloEnd(this, rtt, loss);
  }
  // These codes skip the remaining steps. If the result was EAVGCALLBACK_OK, RoomLogic_OnHelloEnd
  // has already been called for the same hello, so the sink gets both.
  if (reply != nullptr && (reply->nRetCode == -12 || reply->nRetCode == -11 ||
                           reply->nRetCode == -10 || reply->nRetCode == -8)) {
    if (sink) sink->RoomLogic_OnServerRefused(this, reply->wSubCmdReply, reply->nRetCode);
    return;
  }
  // 7. The quality statistics' smallest-key value.
  AVGQualityStatistics* stats = nullptr;
  if (AVGQualityStatistics::GetInstance(&stats) && stats != nullptr) {
    const std::uint32_t value = stats->GetSmallestKeyValue();
    stats->Release();
    std::lock_guard<std::mutex> lock(m_statMutex);
    m_helloStat.dwSmallestKeyValue = value;
  } else {
    AVLOG(1, kHelloLogModule, "AVGQualityStatistics::GetInstance fialed");
  }
  // And the node report's room part file follows the stay hello by hello.
  if (auto report = GetAVNodeReportStats()) report->Save(1, true);
}

}  // namespace morvane::av
