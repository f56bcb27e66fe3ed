#pragma once
// `CRoomStatistics`: the room logic's traffic statistics: what it sends and receives, per kind
// and per sender, the losses seen in the senders' sequence numbers, the hello's rate, loss and
// RTT histograms, the 10-second packet-count log and the 500-ms delay sampling between members.
//
// Media kinds (payload byte 4): 1 audio, 2 to 5 camera video, 6 other, 7 sub video.
//
// Windows (manual mode; what one sample adds):
//   0 audio bytes sent            1 all media bytes sent         2 audio sent (end-report copy)
//   3 audio bytes received        4 video bytes sent (2..7)      5 video bytes received
//   6 all media sent (end copy)   7 all media received           8 hello RTTs (ms, ≤ 19999)
//   9 missing audio sequence numbers (gap − 1 per gap)           10 missing video ones
// Histograms (eight bounds each; −1 counts in the last bucket, not in the average):
//   0/1 audio send/receive rate, 4/5 all media send/receive, 8/9 video send/receive: per hello
//   the window's last sum on its low 29 bits / 250 (bytes per 2 s as kbit/s), or −1 with the
//   media flag off; 2, 6, 10 the hello reply's up-link loss; 3 window 9's average; 7 windows 9
//   and 10's averages summed; 11 window 10's average.
//
// Receiving: a packet of 6 bytes or less counts in the hello totals only. A sender's first
// packet makes its entry in the received list (counts 1 for its kind) and goes only to the
// hello's own windows; later ones count everywhere and run the sequence tracking: while not
// started, first = n − 1 and last = n; then n above last adds n − last − 1 (when not 0) to the
// kind's gap window and becomes last; n not above last changes nothing.
//
// Delay sampling: A and B per member (`SetUserQuality`, flag 0). Each 500-ms tick visits
// members of A in tiny-id order until four samples were taken since the last hello; a member in
// B as well gets, for each of the three time-map pairs it is in, delay = A + second − first − B
// (ms); its largest magnitude goes to the period's slot, |d| to the buckets (≤199, ≤399, ≤599,
// ≤799, ≤999, above), and |d| ≥ 400 extends the pair's run of large delays (a smaller one ends
// it). Every member visited takes a slot, found in B or not.
//
// Threads: counting comes from the media threads (sender side) and the network thread
// (receiver side); the timers and the hello from the room logic's task thread; getters from
// any. Locks, never nested and never held across a call-out: the received-list lock (the list,
// the sequence tracking and windows 3, 5, 7, 9, 10), the hello lock (histograms, windows 2 to
// 10 closing, RTT window) and the delay lock (maps, slots, buckets). Send counters are atomics.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "avbase/common/WindowStatistic.h"

namespace morvane::av::udtns {
struct UDTStreamStatInfo;
}  // namespace morvane::av::udtns

namespace morvane::av {

class AVGQualityStatistics;
class CHelloInfo;
struct tagHelloSend;
struct tagVideoReportState;

// What `GetQualityParam` hands the quality statistics: the RTT window's average, the averages
// of histograms 2 and 3, and each histogram's eight bucket shares scaled to 255 with their sum
// (`bSet` false when nothing was counted).
struct tagRoomQualityParam {
  std::uint32_t dwRTT = 0;
  std::uint32_t dwUpLossAvg = 0;
  std::uint32_t dwAudioLossAvg = 0;
  struct Distribution {
    bool bSet = false;
    std::array<std::uint32_t, 8> shares{};
    std::uint32_t dwSum = 0;
  };
  std::array<Distribution, 12> dist;
};

// The room statistics record `GetRoomStat` copies (rates kbit/s and per second, losses in
// hundredths of a percent, CPU in hundredths of a percent, times ms).
struct tagAVGRoomStat {
  std::uint32_t dwSendRate = 0;  // the hello counts, or the UDT bridge's figure
  std::uint32_t dwSendPacketRate = 0;
  std::uint32_t dwUDTSendRate = 0;  // UDT sending only
  std::uint32_t dwUDTSendPacketRate = 0;
  std::uint16_t wUpLoss = 0;
  std::uint16_t wReplyValue2 = 0;
  std::uint32_t dwRecvRate = 0;
  std::uint32_t dwRecvPacketRate = 0;
  std::uint16_t wDownLoss = 0;
  std::uint16_t wRecvLossAvg = 0;
  std::uint16_t wExeCpuRate = 0;
  std::uint16_t wSysCpuRate = 0;
  std::uint32_t dwRTT = 0;
  std::uint8_t cHasUDTSend = 0;
  std::uint8_t cHasUDTRecv = 0;
  std::uint16_t wUDTSendInfo1 = 0, wUDTSendInfo4 = 0;  // low 16 bits of counters 1 and 4
  std::uint16_t wUDTRecvInfo1 = 0, wUDTRecvInfo4 = 0;
  std::uint32_t dwPeriodRecvFlag1 = 0, dwPeriodRecvFlag0 = 0;
  std::uint32_t dwUnsendTick = 0, dwSendCwnd = 0;  // UDT sending only
  // Per-kind receive figures of the UDT receiver's streams (each capped at 65535): word 0 audio
  // low and main video high half, word 1 small video low and sub video high half.
  std::uint32_t dwRecvKindWords[2] = {0, 0};
  std::uint32_t dwServerIP = 0;  // the current server, refreshed by `GetRoomStat`
  std::uint16_t wServerPort = 0;
  std::uint8_t cServerTCP = 0;
  std::uint32_t dwSmallestKeyValue = 0;  // of the quality statistics' map, after each reply
  std::uint32_t dwReplyValue = 0;        // of the room request or accept
  std::uint8_t cUDTEnable = 0;           // of the server's last UDT parameters
};

// The quality record `GetQualityStat` copies, rebuilt after every hello send. Packet counts are
// halved and byte counts divided by 256 (sent bytes kept to 21 bits); losses in hundredths of a
// percent; the UDT figures and the server part are copied only when in range or not 0.
struct tagAVGQualityStat {
  std::uint64_t ddwTickBegin = 0, ddwTickEnd = 0;  // the hello's dwUTimeBegin and dwUTimeEnd
  std::uint32_t dwRecvPkgs = 0;                    // received / 2
  std::uint16_t wExeCpuRate = 0, wSysCpuRate = 0;
  std::uint32_t dwRecvBytes = 0;  // / 256
  std::uint32_t dwRTT = 0;
  std::uint16_t wDownLoss = 0;
  std::uint32_t dwSendPkgs = 0;   // sent / 2
  std::uint32_t dwSendBytes = 0;  // / 256, low 21 bits
  std::uint16_t wUpLoss = 0;
  std::uint16_t wUDTSendInfo1 = 0, wUDTRecvInfo1 = 0;  // only when at most 9999
  std::uint32_t dwUnsendTick = 0;
  std::uint32_t dwServerIP = 0;
  std::uint16_t wServerPort = 0;
  std::uint8_t cServerTCP = 0;
  std::uint8_t cUDTEnable = 0;
  std::uint32_t dwSmallestKeyValue = 0;
  std::uint32_t dwUDTSendQueue = 0, dwUDTRecvQueue = 0, dwUDTMode = 0;  // the server's last
};
// One sent video stream (an encode entry of the hello record): 15 words.
struct tagAVGQualityVideoStream {
  std::uint32_t dwStreamType = 0, dwWidth = 0, dwHeight = 0, dwCaptureFps = 0, dwEncFps = 0,
                dwEncBr = 0, dwEncPktBr = 0, dwCpuInfo = 0, dwHwEncState = 0, dwEncRawBr = 0;
  std::uint32_t dwReserved[5] = {0, 0, 0, 0, 0};
};
static_assert(sizeof(tagAVGQualityVideoStream) == 60);
// One received stream (a decode entry of the hello record): 40 bytes.
struct tagAVGQualityRecvStream {
  std::uint64_t ddwUin = 0;
  std::uint32_t dwStreamType = 0, dwWidth = 0, dwHeight = 0, dwExpected = 0, dwReceived = 0,
                dwJitter = 0, dwRecvBr = 0, dwRecvFps = 0;
};
static_assert(sizeof(tagAVGQualityRecvStream) == 40);
// The receive share of one received stream: 1 − lost / expected (0 when nothing was expected).
struct tagAVGQualityRecvShare {
  float fRecvShare = 0;
  std::uint32_t dwUinLow = 0, dwUinHigh = 0;
};
static_assert(sizeof(tagAVGQualityRecvShare) == 12);
struct tagAVGQualityStatAll {
  tagAVGQualityStat stat;
  std::vector<tagAVGQualityVideoStream> videoStreams;
  std::vector<tagAVGQualityRecvStream> recvStreams;
  std::vector<tagAVGQualityRecvShare> recvShares;
};

class CRoomStatistics {
 public:
  static constexpr int kWindowCount = 11;
  static constexpr int kHistogramCount = 12;
  static constexpr std::uint32_t kRttLimitMs = 19999;
  static constexpr std::size_t kLogTextMax = 1023;

  // One entry of the received list.
  struct RecvEntry {
    std::uint64_t ddwTinyId = 0;
    std::string strIdentifier;
    std::uint32_t dwAudio = 0, dwVideo = 0, dwSubVideo = 0;
  };
  // The member's times in one of the quality statistics' three map pairs; false when absent.
  using TimeLookup = std::function<bool(std::uint64_t tinyId, int pair, std::uint64_t* first,
                                        std::uint64_t* second)>;

  CRoomStatistics();
  CRoomStatistics(const CRoomStatistics&) = delete;
  CRoomStatistics& operator=(const CRoomStatistics&) = delete;

  // A media packet handed to the processor.
  void CountSend(std::uint8_t kind, std::uint32_t length);
  // A received stream packet (sender, its sequence, its payload) before the room sink hears of
  // it; `hello` (may be null) takes its receive counts and windows.
  void CountRecv(std::uint64_t tinyId, std::uint32_t seq, const std::uint8_t* payload,
                 std::uint32_t length, std::uint32_t flag, CHelloInfo* hello);

  // The per-hello traffic step: closes the period's windows, adds the RTT (when measured), the
  // loss samples (`upLoss` is the reply's, when there was one) and, with `samples`, the rate
  // samples of the given media flags.
  void OnHello(bool ownAudio, bool ownVideo, bool otherAudio, bool otherVideo, std::uint32_t rtt,
               bool rttValid, const std::uint16_t* upLoss, bool samples = true);
  // The rate samples alone (histograms 0, 1, 8, 9, 4, 5), from the windows as last closed.
  void AddRateSamples(bool ownAudio, bool ownVideo, bool otherAudio, bool otherVideo);
  // Window 3's last sum (received audio of the period just closed).
  std::int32_t GetAudioRecvLastSum();

  // Received stream packets by delivery flag since the last call (reset each hello).
  void TakePeriodRecv(std::uint32_t* flag0, std::uint32_t* flag1);

  // The 10-second log text; every count restarts at 0. Empty when nothing moved.
  std::string TakeTrafficText();

  // Delay sampling.
  void SetUserQuality(std::uint32_t flag, std::uint64_t tinyId, std::uint32_t a, std::uint32_t b);
  // One 500-ms tick; `bridge` hears (tiny id, the three delays) of each member measured.
  // Answers how many members were visited.
  int SampleDelays(
      const TimeLookup& lookup,
      const std::function<void(std::uint64_t, std::int32_t, std::int32_t, std::int32_t)>& bridge);
  void GetDelayBuckets(std::uint32_t buckets[6], std::uint32_t maxima[3], std::uint32_t* total);
  // The hello takes the period's largest-magnitude sample; slots, A and B are cleared.
  std::int32_t TakeDelaySample();

  // False for a null output.
  bool GetQualityParam(tagRoomQualityParam* out);

  // The quality record of a hello just sent (`send`), with the room statistics record as it
  // stands and the server's last UDT send queue, receive queue and mode.
  static void BuildQualityStat(const tagHelloSend& send, const tagAVGRoomStat& room,
                               std::uint32_t sendQueue, std::uint32_t recvQueue, std::uint32_t mode,
                               tagAVGQualityStatAll* out);
  // The quality report's kind of a UDT stream's media kind: 1 audio → 3, 2 main video → 0,
  // 3 small video → 1, 7 sub video → 2; −1 for the others.
  static int ReportKindOf(std::uint32_t mediaKind);
  // The per-kind receive words of the room statistics record from the UDT receiver's streams:
  // each stream's received count, capped at 65535, ORed into word 0 (audio low, main video high
  // half) or word 1 (small video low, sub video high half).
  static void RecvKindWords(const udtns::UDTStreamStatInfo* items, std::uint32_t count,
                            std::uint32_t words[2]);
  // The hello's end-report figures, once the quality statistics count two samples: the first
  // and third encode entries' rates and every decoded rate (sub video apart), each when not 0.
  static void AddEndReportFigures(const tagVideoReportState& state, AVGQualityStatistics* stats);
  // 10000 − received × 10000 / expected in hundredths of a percent; 0 when nothing was
  // expected or more arrived than expected.
  static std::uint16_t DownLoss(std::uint32_t received, std::uint32_t expected);

  std::vector<RecvEntry> GetRecvListForTesting();
  std::int32_t GetWindowLastSumForTesting(int index);
  CValueHistogram GetHistogramForTesting(int index);

 private:
  static std::int32_t RateSample(CWindowStatistic& window, bool on);

  std::atomic<std::uint32_t> m_dwSendAudio{0}, m_dwSendVideo{0}, m_dwSendSubVideo{0};
  std::atomic<std::uint32_t> m_dwRecvByFlag[2] = {0, 0};

  std::mutex m_recvMutex;
  std::vector<RecvEntry> m_recvList;                    // guarded by m_recvMutex
  std::uint32_t m_dwAudioFirst = 0, m_dwAudioLast = 0;  // guarded by m_recvMutex
  std::uint32_t m_dwVideoFirst = 0, m_dwVideoLast = 0;  // guarded by m_recvMutex

  // Sums are atomics; closing takes each window's own lock.
  std::array<CWindowStatistic, kWindowCount> m_windows;

  std::mutex m_helloMutex;
  std::array<CValueHistogram, kHistogramCount> m_hist;  // guarded by m_helloMutex

  std::mutex m_delayMutex;
  std::map<std::uint64_t, std::uint32_t> m_mapA, m_mapB;  // guarded by m_delayMutex
  int m_nSamples = 0;                                     // guarded by m_delayMutex
  std::array<std::int32_t, 4> m_slots{-1, -1, -1, -1};    // guarded by m_delayMutex
  std::array<std::uint32_t, 6> m_buckets{};               // guarded by m_delayMutex
  std::uint32_t m_dwBucketTotal = 0;                      // guarded by m_delayMutex
  std::array<std::uint32_t, 3> m_runs{}, m_runMax{};      // guarded by m_delayMutex
};

}  // namespace morvane::av
