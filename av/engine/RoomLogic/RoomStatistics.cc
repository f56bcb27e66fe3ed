/*
 * Gathers the room's traffic, loss, round-trip and delay figures and shapes them for hellos, logs
 * and quality reports. CountSend and CountRecv feed packet counters and sliding windows; OnHello
 * rolls most windows and turns their closed sums and averages into histogram samples, which
 * GetQualityParam later reads as packed shares. Delays take a separate path: SetUserQuality stores
 * two values per user, SampleDelays combines them with looked-up times, and TakeDelaySample
 * returns the largest and starts a new period. Separate mutexes guard the receive list, the
 * histograms and the delay data. The Take methods reset what they return, so each such figure has
 * one reader per period.
 */
#include "av/engine/RoomLogic/RoomStatistics.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/RoomLogic/HelloData.h"
#include "av/engine/UDT/udt/IUDTRecv.h"

namespace morvane::av {
namespace {

// Indices into m_windows. Windows 2 and 6 take the same lengths as 0 and 1, but OnHello rolls 2
// and 6 and not the other two; the rate samples read the rolled ones.
enum : int {
  kWinAudioSent = 0,
  kWinAllSent = 1,
  kWinAudioSentEnd = 2,
  kWinAudioRecv = 3,
  kWinVideoSent = 4,
  kWinVideoRecv = 5,
  kWinAllSentEnd = 6,
  kWinAllRecv = 7,
  kWinRtt = 8,
  kWinAudioGap = 9,
  kWinVideoGap = 10,
};

// What a sample of -1 becomes once cast to unsigned. The histograms fed by RateSample have it as
// their last bound; the loss histograms have no such marker.
constexpr std::uint32_t kMinus1 = 0xFFFFFFFF;
constexpr std::uint32_t kLowBits29 = 0x1FFFFFFF;

bool IsVideoKind(std::uint8_t kind) { return kind >= 2 && kind <= 5; }

// The sequence tracking of one kind: the gap, or 0.
std::uint32_t TrackSeq(std::uint32_t seq, std::uint32_t* first, std::uint32_t* last) {
  // Zero in first means that tracking has not begun; the opening packet only sets the starting
  // point and reports no gap.
  if (*first == 0) {
    *first = seq - 1;
    *last = seq;
    return 0;
  }
  // A duplicate or late packet changes nothing, so a gap already reported is not taken back.
  if (seq <= *last) return 0;
  // With last at 10, seq 14 gives 14 - 10 - 1 = 3, for the packets 11, 12 and 13.
  const std::uint32_t gap = seq - *last - 1;
  *last = seq;
  return gap;
}

void AppendText(std::string* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendText(std::string* text, const char* format, ...) {
  char piece[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  // Also keeps a negative error result from turning into a huge size in the conversion below.
  if (n <= 0) return;
  // The inner min keeps the unsigned subtraction from wrapping if the text is already at or over
  // the limit; the room left is then 0 and nothing is added.
  const std::size_t room = CRoomStatistics::kLogTextMax - std::min(text->size(),
                                                                   CRoomStatistics::kLogTextMax);
  // vsnprintf returns the length the full text would have had, so it is capped at what the buffer
  // holds: a piece of 300 characters adds at most 255.
  text->append(piece, std::min<std::size_t>(room, std::min<std::size_t>(n, sizeof piece - 1)));
}

}  // namespace

CRoomStatistics::CRoomStatistics() {
  for (CWindowStatistic& w : m_windows) w.Init(false);
  const auto rateBounds = [](CValueHistogram& h) {
    h.SetBounds(8, 0u, 10u, 30u, 50u, 100u, 150u, 32767u, kMinus1);
  };
  const auto lossBounds = [](CValueHistogram& h) {
    h.SetBounds(8, 0u, 2u, 4u, 7u, 10u, 15u, 20u, 32767u);
  };
  const auto mediaBounds = [](CValueHistogram& h) {
    h.SetBounds(8, 0u, 100u, 150u, 250u, 500u, 1000u, 32767u, kMinus1);
  };
  const auto wideLossBounds = [](CValueHistogram& h) {
    h.SetBounds(8, 0u, 200u, 500u, 1000u, 1500u, 2000u, 3000u, 32767u);
  };
  // Histograms come in groups sharing the same bounds. The even and odd loss histograms differ in
  // source: 2, 6 and 10 take the reported up loss, while 3, 7 and 11 take averages of the sequence
  // gaps.
  rateBounds(m_hist[0]);
  rateBounds(m_hist[1]);
  lossBounds(m_hist[2]);
  lossBounds(m_hist[3]);
  for (int i : {4, 5, 8, 9}) mediaBounds(m_hist[i]);
  for (int i : {6, 7, 10, 11}) wideLossBounds(m_hist[i]);
}

// Kinds outside 1 to 7 are ignored entirely. Kind 6 enters the byte windows but no packet counter:
// 500 bytes of it add 500 to windows 4, 1 and 6 and leave all three counts as they were.
void CRoomStatistics::CountSend(std::uint8_t kind, std::uint32_t length) {
  const auto len = static_cast<std::int32_t>(length);
  if (kind == 1) {
    m_dwSendAudio.fetch_add(1);
    m_windows[kWinAudioSent].Add(len);
    m_windows[kWinAudioSentEnd].Add(len);
  } else if (kind >= 2 && kind <= 7) {
    if (IsVideoKind(kind)) m_dwSendVideo.fetch_add(1);
    if (kind == 7) m_dwSendSubVideo.fetch_add(1);
    m_windows[kWinVideoSent].Add(len);
  } else {
    return;
  }
  m_windows[kWinAllSent].Add(len);
  m_windows[kWinAllSentEnd].Add(len);
}

void CRoomStatistics::CountRecv(std::uint64_t tinyId, std::uint32_t seq,
                                const std::uint8_t* payload, std::uint32_t length,
                                std::uint32_t flag, CHelloInfo* hello) {
  // Counted before the payload is looked at, so packets too short to carry a kind are included, as
  // they are in the hello's own count at the end.
  m_dwRecvByFlag[flag != 0 ? 1 : 0].fetch_add(1);
  // The kind is read at offset 4, so a missing or short payload must be turned away first.
  if (payload != nullptr && length > 6) {
    const std::uint8_t kind = payload[4];
    const auto len = static_cast<std::int32_t>(length);
    CWindowStatistic* helloWindow = nullptr;
    if (hello != nullptr) {
      if (kind == 1) helloWindow = &hello->statRecvAudio;
      if (IsVideoKind(kind) || kind == 7) helloWindow = &hello->statRecvVideo;
    }
    // Covers the list and the sequence numbers, which TakeTrafficText and other receivers may
    // touch at the same time.
    std::lock_guard<std::mutex> lock(m_recvMutex);
    RecvEntry* entry = nullptr;
    for (RecvEntry& e : m_recvList) {
      if (e.ddwTinyId == tinyId) {
        entry = &e;
        break;
      }
    }
    if (entry == nullptr) {
      // A sender's first packet: listed, but neither windowed nor tracked.
      RecvEntry fresh;
      fresh.ddwTinyId = tinyId;
      if (kind == 1) fresh.dwAudio = 1;
      if (IsVideoKind(kind)) fresh.dwVideo = 1;
      if (kind == 7) fresh.dwSubVideo = 1;
      m_recvList.push_back(std::move(fresh));
    } else if (kind == 1) {
      ++entry->dwAudio;
      m_windows[kWinAudioRecv].Add(len);
      m_windows[kWinAllRecv].Add(len);
      // The sequence numbers are kept per media kind, not per sender. Only a gap above 0 is added,
      // so packets in order leave the gap window untouched.
      if (std::uint32_t gap = TrackSeq(seq, &m_dwAudioFirst, &m_dwAudioLast)) {
        m_windows[kWinAudioGap].Add(static_cast<std::int32_t>(gap));
      }
    } else if (IsVideoKind(kind)) {
      ++entry->dwVideo;
      m_windows[kWinVideoRecv].Add(len);
      m_windows[kWinAllRecv].Add(len);
      if (std::uint32_t gap = TrackSeq(seq, &m_dwVideoFirst, &m_dwVideoLast)) {
        m_windows[kWinVideoGap].Add(static_cast<std::int32_t>(gap));
      }
    } else if (kind == 7) {
      // Kind 7 is counted for its sender but enters no room window; its bytes go only to the
      // hello's video window.
      ++entry->dwSubVideo;
    }
    // Unlike the room's windows, this one also takes a sender's first packet.
    if (helloWindow != nullptr) helloWindow->Add(len);
  }
  if (hello != nullptr) hello->AddRecvPacket(seq, length);
}

std::int32_t CRoomStatistics::RateSample(CWindowStatistic& window, bool on) {
  if (!on) return -1;
  // The mask keeps the result at or above 0, at most 2147483, so a real rate is never mistaken for
  // the -1 of a medium that is off. A sum of 30000 gives 120.
  const auto sum = static_cast<std::uint32_t>(window.GetLastSum()) & kLowBits29;
  return static_cast<std::int32_t>(sum / 250);
}

void CRoomStatistics::OnHello(bool ownAudio, bool ownVideo, bool otherAudio, bool otherVideo,
                              std::uint32_t rtt, bool rttValid, const std::uint16_t* upLoss,
                              bool samples) {
  {
    std::lock_guard<std::mutex> lock(m_helloMutex);
    // Rolling comes first, so that the averages below and the last sums in AddRateSamples describe
    // the period just closed. The round-trip window is left out because GetQualityParam rolls it.
    for (int i : {2, 3, 4, 5, 6, 7, 9, 10}) m_windows[i].RollNow();
    if (rttValid && rtt <= kRttLimitMs) m_windows[kWinRtt].Add(static_cast<std::int32_t>(rtt));
    if (upLoss != nullptr) {
      // One value goes into three histograms, whose bounds are finer in the first and wider in the
      // other two.
      for (int h : {2, 6, 10}) m_hist[h].Add(*upLoss);
    }
    const std::uint32_t audioLoss = m_windows[kWinAudioGap].GetAverage(1);
    const std::uint32_t videoLoss = m_windows[kWinVideoGap].GetAverage(1);
    m_hist[3].Add(audioLoss);
    m_hist[7].Add(audioLoss + videoLoss);
    m_hist[11].Add(videoLoss);
  }
  // Called outside the block above because AddRateSamples takes m_helloMutex itself, and locking a
  // std::mutex twice on one thread would hang.
  if (samples) AddRateSamples(ownAudio, ownVideo, otherAudio, otherVideo);
}

void CRoomStatistics::AddRateSamples(bool ownAudio, bool ownVideo, bool otherAudio,
                                     bool otherVideo) {
  std::lock_guard<std::mutex> lock(m_helloMutex);
  // Every call adds one sample to each of the six histograms; a medium that is off adds 0xFFFFFFFF
  // rather than being skipped, so the shares include the time it was off.
  const auto add = [this](int h, std::int32_t v) { m_hist[h].Add(static_cast<std::uint32_t>(v)); };
  add(0, RateSample(m_windows[kWinAudioSentEnd], ownAudio));
  add(1, RateSample(m_windows[kWinAudioRecv], otherAudio));
  add(8, RateSample(m_windows[kWinVideoSent], ownVideo));
  add(9, RateSample(m_windows[kWinVideoRecv], otherVideo));
  // The combined rate counts as on when either medium is.
  add(4, RateSample(m_windows[kWinAllSentEnd], ownAudio || ownVideo));
  add(5, RateSample(m_windows[kWinAllRecv], otherAudio || otherVideo));
}

std::int32_t CRoomStatistics::GetAudioRecvLastSum() {
  return m_windows[kWinAudioRecv].GetLastSum();
}

void CRoomStatistics::TakePeriodRecv(std::uint32_t* flag0, std::uint32_t* flag1) {
  // The exchange reads and clears in one step, so a packet counted meanwhile falls into this
  // period or the next and is not lost. Both counters are cleared even when an output pointer is
  // null.
  const std::uint32_t a = m_dwRecvByFlag[0].exchange(0);
  const std::uint32_t b = m_dwRecvByFlag[1].exchange(0);
  if (flag0 != nullptr) *flag0 = a;
  if (flag1 != nullptr) *flag1 = b;
}

// Builds the log text for the traffic since the last call and clears the counts behind it. They
// are cleared even if the text has reached kLogTextMax and their figures no longer fit.
std::string CRoomStatistics::TakeTrafficText() {
  std::string text;
  const std::uint32_t audio = m_dwSendAudio.exchange(0);
  const std::uint32_t video = m_dwSendVideo.exchange(0);
  const std::uint32_t sub = m_dwSendSubVideo.exchange(0);
  if (audio != 0) AppendText(&text, " sendAudPkgCnt = %d", static_cast<int>(audio));
  if (video != 0) AppendText(&text, " sendVidPkgCnt = %d", static_cast<int>(video));
  if (sub != 0) AppendText(&text, " m_sendSubVidPkgCnt = %d", static_cast<int>(sub));
  std::lock_guard<std::mutex> lock(m_recvMutex);
  for (RecvEntry& e : m_recvList) {
    if (e.dwAudio == 0 && e.dwVideo == 0 && e.dwSubVideo == 0) continue;
    AppendText(&text, ". id = %s tinyId = %" PRIu64, e.strIdentifier.c_str(), e.ddwTinyId);
    if (e.dwAudio != 0) AppendText(&text, " recvAudPkgCnt = %d", static_cast<int>(e.dwAudio));
    if (e.dwVideo != 0) AppendText(&text, " recvVidPkgCnt = %d", static_cast<int>(e.dwVideo));
    if (e.dwSubVideo != 0) {
      AppendText(&text, " recvSubVidPkgCnt = %d", static_cast<int>(e.dwSubVideo));
    }
    // Only the counts are cleared. The entry stays, so the sender's next packet is not treated as
    // a first one and does enter the windows.
    e.dwAudio = e.dwVideo = e.dwSubVideo = 0;
  }
  return text;
}

void CRoomStatistics::SetUserQuality(std::uint32_t flag, std::uint64_t tinyId, std::uint32_t a,
                                     std::uint32_t b) {
  // Only values with flag 0 take part in the delay figures. A second call for the same user
  // replaces the first.
  if (flag != 0) return;
  std::lock_guard<std::mutex> lock(m_delayMutex);
  m_mapA[tinyId] = a;
  m_mapB[tinyId] = b;
}

// Takes up to four user samples per period, a limit shared by all calls until TakeDelaySample
// resets it. Each sample yields up to three delays, one per pair of looked-up times, and the
// result is the number of users visited, including those that yielded no delay.
int CRoomStatistics::SampleDelays(
    const TimeLookup& lookup,
    const std::function<void(std::uint64_t, std::int32_t, std::int32_t, std::int32_t)>& bridge) {
  struct Measured {
    std::uint64_t tinyId;
    std::int32_t d[3];
  };
  std::vector<Measured> measured;
  int visited = 0;
  {
    std::lock_guard<std::mutex> lock(m_delayMutex);
    for (auto it = m_mapA.begin(); it != m_mapA.end() && m_nSamples < 4; ++it) {
      // The slot is used up here, before it is known whether the user has a second value or any
      // times.
      const int slot = m_nSamples++;
      ++visited;
      auto b = m_mapB.find(it->first);
      if (b == m_mapB.end()) continue;
      Measured m{it->first, {0, 0, 0}};
      for (int pair = 0; pair < 3; ++pair) {
        std::uint64_t first = 0, second = 0;
        // A pair without times keeps delay 0 for the bridge and is left out of the buckets and
        // runs.
        if (!lookup || !lookup(it->first, pair, &first, &second)) continue;
        // Signed 64-bit arithmetic lets the delay go negative. With stored values 700 and 250 and
        // times 900 and 1000, it is 700 + 1000 - 900 - 250 = 550, which falls into bucket 2 and
        // extends the run below.
        const std::int64_t d = std::int64_t{it->second} + static_cast<std::int64_t>(second) -
                               static_cast<std::int64_t>(first) - std::int64_t{b->second};
        const auto delay = static_cast<std::int32_t>(d);
        m.d[pair] = delay;
        const std::uint32_t mag = static_cast<std::uint32_t>(std::llabs(d));
        if (static_cast<std::int64_t>(mag) > m_slots[slot]) m_slots[slot] = delay;
        const int bucket = mag <= 199 ? 0 : mag <= 399 ? 1 : mag <= 599 ? 2
                         : mag <= 799 ? 3 : mag <= 999 ? 4 : 5;
        ++m_buckets[bucket];
        ++m_dwBucketTotal;
        // Counts consecutive delays of 400 or more per pair, carried on across users and calls.
        // Delays of 450, 620 and 100 give runs of 1, 2 and 0 and leave a maximum of at least 2.
        if (mag >= 400) {
          if (++m_runs[pair] > m_runMax[pair]) m_runMax[pair] = m_runs[pair];
        } else {
          m_runs[pair] = 0;
        }
      }
      measured.push_back(m);
    }
  }
  // Called after the lock is released, so the bridge may use methods that take m_delayMutex. The
  // lookup runs under that lock and must not.
  if (bridge) {
    for (const Measured& m : measured) bridge(m.tinyId, m.d[0], m.d[1], m.d[2]);
  }
  return visited;
}

// These figures build up over periods: TakeDelaySample clears the slots and the users' values but
// not the buckets, runs or maxima.
void CRoomStatistics::GetDelayBuckets(std::uint32_t buckets[6], std::uint32_t maxima[3],
                                      std::uint32_t* total) {
  std::lock_guard<std::mutex> lock(m_delayMutex);
  for (int i = 0; i < 6; ++i) buckets[i] = m_buckets[i];
  for (int i = 0; i < 3; ++i) maxima[i] = m_runMax[i];
  *total = m_dwBucketTotal;
}

std::int32_t CRoomStatistics::TakeDelaySample() {
  std::lock_guard<std::mutex> lock(m_delayMutex);
  // The first of equal magnitudes; with no sample taken, the first slot as it stands (−1 in
  // the first period, 0 later).
  std::int32_t best = m_slots[0];
  // Compares by size but returns the signed value: slots 120, -450, 300 and 0 give -450.
  for (std::size_t i = 1; i < m_slots.size(); ++i) {
    if (std::llabs(m_slots[i]) > std::llabs(best)) best = m_slots[i];
  }
  // Starts the next period: four samples are free again, but SampleDelays finds no users until
  // SetUserQuality has supplied new values.
  m_slots.fill(0);
  m_nSamples = 0;
  m_mapA.clear();
  m_mapB.clear();
  return best;
}

bool CRoomStatistics::GetQualityParam(tagRoomQualityParam* out) {
  if (out == nullptr) return false;
  m_windows[kWinRtt].RollNow();
  out->dwRTT = m_windows[kWinRtt].GetAverage(1);
  std::lock_guard<std::mutex> lock(m_helloMutex);
  out->dwUpLossAvg = m_hist[2].GetAverage();
  out->dwAudioLossAvg = m_hist[3].GetAverage();
  for (int h = 0; h < kHistogramCount; ++h) {
    std::uint32_t words[2] = {0, 0};
    m_hist[h].GetPackedShares(words, 2, 255, 0);
    tagRoomQualityParam::Distribution& d = out->dist[h];
    std::uint32_t sum = 0;
    for (int i = 0; i < 8; ++i) {
      // Each word holds four shares, highest byte first. A first word of 0x80402010 gives 128, 64,
      // 32 and 16; share 5 comes from bits 16 to 23 of the second word.
      d.shares[i] = (words[i / 4] >> (24 - 8 * (i % 4))) & 0xFF;
      sum += d.shares[i];
    }
    // A histogram whose shares are all 0 is marked as not set, which tells it apart from one with
    // data.
    d.bSet = sum != 0;
    d.dwSum = d.bSet ? sum : 0;
    if (!d.bSet) d.shares.fill(0);
  }
  return true;
}

// Builds one report from the hello's figures and the room's state. Several counts are scaled down
// on the way: 1000 packets become 500, and 512000 bytes become 2000.
void CRoomStatistics::BuildQualityStat(const tagHelloSend& send, const tagAVGRoomStat& room,
                                       std::uint32_t sendQueue, std::uint32_t recvQueue,
                                       std::uint32_t mode, tagAVGQualityStatAll* out) {
  if (out == nullptr) return;
  tagAVGQualityStat q;
  q.ddwTickBegin = send.dwUTimeBegin;
  q.ddwTickEnd = send.dwUTimeEnd;
  q.dwRecvPkgs = send.dwRecvPkgCnt / 2;
  q.wExeCpuRate = send.wExeCpuRate;
  q.wSysCpuRate = send.wSysCpuRate;
  q.dwRecvBytes = send.dwRecvBytes / 256;
  q.dwRTT = send.dwRTT;
  q.wDownLoss = DownLoss(send.dwRecvPkgCnt, send.dwRecvExpected);
  q.dwSendPkgs = send.dwPacketSend / 2;
  // Only the low 21 bits are kept, so the field starts again from 0 at 536870912 bytes.
  q.dwSendBytes = (send.dwByteSend / 256) & 0x1FFFFF;
  q.wUpLoss = room.wUpLoss;
  // Out-of-range values here, and zero addresses, ports and keys below, are not copied, so those
  // fields keep the defaults of tagAVGQualityStat.
  if (room.wUDTSendInfo1 <= 9999) q.wUDTSendInfo1 = room.wUDTSendInfo1;
  if (room.wUDTRecvInfo1 <= 9999) q.wUDTRecvInfo1 = room.wUDTRecvInfo1;
  q.dwUnsendTick = room.dwUnsendTick;
  if (room.dwServerIP != 0) q.dwServerIP = room.dwServerIP;
  if (room.wServerPort != 0) q.wServerPort = room.wServerPort;
  q.cServerTCP = room.cServerTCP != 0 ? 1 : 0;
  q.cUDTEnable = room.cUDTEnable;
  if (room.dwSmallestKeyValue != 0) q.dwSmallestKeyValue = room.dwSmallestKeyValue;
  q.dwUDTSendQueue = sendQueue;
  q.dwUDTRecvQueue = recvQueue;
  q.dwUDTMode = mode;
  out->stat = q;

  // The caller may pass in a used report; without clearing, its old streams would remain in front
  // of the new ones.
  out->videoStreams.clear();
  for (const tagVideoEncState& e : send.stVideoReportState.vecEncStates) {
    tagAVGQualityVideoStream v;
    v.dwStreamType = e.video_strtype;
    v.dwWidth = e.enc_width;
    v.dwHeight = e.enc_height;
    v.dwCaptureFps = e.capture_fps;
    v.dwEncFps = e.enc_fps;
    v.dwEncBr = e.enc_br;
    v.dwEncPktBr = e.enc_pkg_br;
    v.dwCpuInfo = e.cpu_info;
    v.dwHwEncState = e.hwenc_state;
    v.dwEncRawBr = e.enc_raw_br;
    out->videoStreams.push_back(v);
  }
  out->recvStreams.clear();
  out->recvShares.clear();
  for (const tagVideoDecState& d : send.stVideoReportState.vecDecStates) {
    tagAVGQualityRecvStream r;
    r.ddwUin = d.ddwUin;
    r.dwStreamType = d.uint32_video_strtype;
    r.dwWidth = d.uint32_dec_width;
    r.dwHeight = d.uint32_dec_height;
    r.dwExpected = d.uint32_video_expect_recv_pkg;
    r.dwReceived = d.uint32_video_real_recv_pkg;
    r.dwJitter = d.uint32_video_jitter;
    r.dwRecvBr = d.uint32_video_recv_br;
    r.dwRecvFps = d.uint32_video_recv_fps;
    out->recvStreams.push_back(r);
    tagAVGQualityRecvShare share;
    const std::uint32_t expected = d.uint32_video_expect_recv_pkg;
    // With nothing expected there is no ratio to form, and the share keeps its default. With 200
    // expected and 150 received, 50 are lost and the share is 0.75.
    if (expected != 0) {
      // More received than expected (duplicates) counts as nothing lost.
      const std::uint32_t lost = expected - std::min(expected, d.uint32_video_real_recv_pkg);
      share.fRecvShare = 1.0f - static_cast<float>(lost) / static_cast<float>(expected);
    }
    share.dwUinLow = static_cast<std::uint32_t>(d.ddwUin);
    share.dwUinHigh = static_cast<std::uint32_t>(d.ddwUin >> 32);
    // Pushed in step with recvStreams, so the same index in both lists means the same stream.
    out->recvShares.push_back(share);
  }
}

void CRoomStatistics::AddEndReportFigures(const tagVideoReportState& state,
                                          AVGQualityStatistics* stats) {
  // Nothing is added until the statistics hold at least two samples.
  if (stats == nullptr || stats->GetSampleCount() < 2) return;
  const std::vector<tagVideoEncState>& enc = state.vecEncStates;
  if (!enc.empty() && enc[0].enc_fps != 0) {
    const std::uint64_t sum = stats->AddEndReportFps(0, enc[0].enc_fps);
    AVLOG(2, "CAVGRoomLogic", "endreport:m_averageEncodefps+%llu",
          static_cast<unsigned long long>(sum));
  }
  // Encoder states are picked by position, not by stream type, so the size must be checked before
  // the third is read. Frame rates of 0 are passed over here and below.
  if (enc.size() > 2 && enc[2].enc_fps != 0) stats->AddEndReportFps(1, enc[2].enc_fps);
  for (const tagVideoDecState& d : state.vecDecStates) {
    if (d.uint32_video_aftdec_fps == 0) continue;
    // Decoded streams of type 2 add to figure 3, all other types to figure 2.
    stats->AddEndReportFps(d.uint32_video_strtype == 2 ? 3 : 2, d.uint32_video_aftdec_fps);
  }
}

int CRoomStatistics::ReportKindOf(std::uint32_t mediaKind) {
  switch (mediaKind) {
    case 1:
      return 3;
    case 2:
      return 0;
    case 3:
      return 1;
    case 7:
      return 2;
    default:
      // Kinds 4 and 5 end here too, although IsVideoKind counts them as video.
      return -1;
  }
}

// Packs four receive counts into two words, 16 bits each. A count of 100 for type 1 and 70000 for
// type 2 give a first word of 0xFFFF0064.
void CRoomStatistics::RecvKindWords(const udtns::UDTStreamStatInfo* items, std::uint32_t count,
                                    std::uint32_t words[2]) {
  words[0] = words[1] = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    int word = 0, shift = 0;
    switch (items[i].dwSubType) {
      case 1:
        word = 0;
        shift = 0;
        break;
      case 2:
        word = 0;
        shift = 16;
        break;
      case 3:
        word = 1;
        shift = 0;
        break;
      case 7:
        word = 1;
        shift = 16;
        break;
      default:
        // Goes on to the next item, so an unlisted type adds to neither word.
        continue;
    }
    // Capping keeps a large count from spilling into its neighbour. The OR expects at most one
    // item per type.
    words[word] |= std::min<std::uint32_t>(items[i].dwTotalRecv, 0xFFFF) << shift;
  }
}

// Loss in ten-thousandths: 950 received of 1000 expected gives 10000 - 9500 = 500. The product is
// formed in 64 bits because a 32-bit one would overflow above 429496 packets.
std::uint16_t CRoomStatistics::DownLoss(std::uint32_t received, std::uint32_t expected) {
  if (expected == 0) return 0;
  // More received than expected (duplicates, late packets) is no loss rather than a wrap.
  return static_cast<std::uint16_t>(
      10000 - std::min<std::uint64_t>(10000, std::uint64_t{received} * 10000 / expected));
}

std::vector<CRoomStatistics::RecvEntry> CRoomStatistics::GetRecvListForTesting() {
  // Returns a copy made under the lock, so the caller can read it while packets keep arriving.
  std::lock_guard<std::mutex> lock(m_recvMutex);
  return m_recvList;
}

std::int32_t CRoomStatistics::GetWindowLastSumForTesting(int index) {
  return m_windows.at(index).GetLastSum();
}

CValueHistogram CRoomStatistics::GetHistogramForTesting(int index) {
  std::lock_guard<std::mutex> lock(m_helloMutex);
  return m_hist.at(index);
}

}  // namespace morvane::av
