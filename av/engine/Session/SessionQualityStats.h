#pragma once
// `CSessionQualityStats`: the session's share of the room's quality statistics: the flag part of
// each hello request, the CPU averages of the end report, the four audio histograms and their
// report, the encode size classes and the quality-level words of the media engine.
//
// Hello flags (`FillHelloFlags`):
//   cFlag    bit 0 a video logic exists; bit 1 its encoder is not started; bit 2 no audio logic
//            or the microphone is not recording (microphone state 3, else 1)
//   dwAVFlag second byte: source type 2 → 0x02, 3 → 0x04, 4 → 0x10, 1 and 5 → 0x08; 0 while the
//            encoder is not started
//   dwSubAVFlag second byte, with the share right: sub encode 1 → 0x08, 2 → 0x02, 3 → 0x04,
//            4 → 0x10 (5 and others nothing), and dwScreenShareStat = the sub flow-control
//            state; without the right dwScreenShareStat = 0; without a room logic both stay
//
// Histograms (−1 counts in the 0xFFFFFFFF bucket, not in the average):
//   send and receive bit rate  0, 10, 30, 50, 100, 150, 32767, 0xFFFFFFFF
//   jitter                     50, 100, 200, 400, 600, 1000, 20000, 0xFFFFFFFF
//   quality score              0, 10, 20, 30, 40, 50, 0xFFFFFFFF
//
// CPU: every hello adds its application and system CPU (hundredths of a percent) to two sums
// that start at 0; the end report's CPU figures are the sums over the hello count (0 before any
// hello).
//
// Quality-level words: level k (0 to 6) is the u16 whose high byte is byte 6 − k of the first
// word and whose low byte is byte 6 − k of the second (bytes from the least significant). At
// close the audio levels become the record's `audio.QualityRate`, the video send levels their
// high bytes.
//
// Where a hello's video figures go in the quality record (`UpdateVideoStat`):
//   big / small / sub send rate   video.SendMain{Big,Small}ViewBitRate, SendSubViewBitRate,
//                                 eight buckets with off (off while the encoder is stopped)
//   big / small / sub fps × 10    video.Send{Big,Small,Sub}ViewEncodeFrameRate
//   main send record's first word av.SendBitRate;  its up-loss  video.SendLossPackRate
//   big and small width ≠ 0       video.SendMainViewCount as the on/off pair (big, small)
//   big width, else small width   video.EncodeResolution
//   send quality (0 to 50)        session.VideoQuality, fixed tens
//   receive summary               rate video.RecvMainViewBitRate, fourth counter
//                                 RecvMainViewDecodeBitRate, fps RecvMainViewDecodeFrameRate,
//                                 loss × 100 RecvLossPackRate, loss rate video.Jitter (4 buckets)
//   sub receive record            rate RecvSubViewBitRate, fourth counter
//                                 RecvDecodeSubViewBitRate, fps RecvSubViewDecodeFrameRate
// Durations: 2000 ms a cycle; source types 1 and 5 share `dwVideoSrcDurationMs[0]`, 2, 3 and 4
// have [1], [2], [3]; the sub encoder's type counts too when it differs from the main one.
//
// Thread: the room logic's task thread (hello) and the caller of the report fills; one lock
// guards the histograms and the sums. Nothing is called out under it.

#include <cstdint>
#include <mutex>

#include "MediaEngine/include/IMultiMediaEngine.h"
#include "avbase/common/WindowStatistic.h"

namespace morvane::av {

class AVGQualityStatistics;
struct tagHelloSend;
struct tagAVGRoomStat;
struct tagVideoReportState;
struct tagAudioReportState;
struct tagVideoStatEx;

// The quality report's per-source encode figures, as the end report hands them over.
class IEncodeReportSink {
 public:
  virtual ~IEncodeReportSink() = default;
  // Item 0 the capture frame rate, item 2 the encode frame rate of send source `source`.
  virtual void SetEncodeItem(std::uint32_t source, std::uint32_t item, std::uint32_t value) = 0;
  // The encoded size class (0 to 6) of send source `source`.
  virtual void SetEncodeSizeClass(std::uint32_t source, std::uint32_t sizeClass) = 0;
};

namespace brisa::quality::report_VER195 {
class CPUInfo;
class AudioQuality;
class AudioStutter;
}  // namespace brisa::quality::report_VER195

// The video logic's figures of one hello cycle, for `UpdateVideoStat`.
struct tagSessionVideoFigures {
  bool bEncStarted = false;
  MEVideoSendStat send;         // the main encoder (`GetVideoStat`)
  MEEncStat big, small;         // the big and small streams
  MEVideoRecvStat recvSummary;  // averaged over the decoders
  MEVideoSendStat subSend;      // the sub video
  MEVideoRecvStat subRecv;
};

// What decides the cycle's durations.
struct tagDurationInputs {
  bool bRecording = false;
  bool bPlaying = false;
  bool bEncStarted = false;
  std::int32_t nSrcType = 0;
  std::int32_t nSubEncEnabled = 0;
};

// What the logics say at a hello, for the flag part of the request.
struct tagHelloFlagInputs {
  bool bVideoLogic = false;
  bool bEncStarted = false;
  std::int32_t nSrcType = 0;
  bool bRoomLogic = false;
  bool bShareRight = false;
  std::int32_t nSubEncEnabled = 0;
  std::int32_t nSubFlowCtrlState = 0;
  bool bAudioLogic = false;
  bool bRecording = false;
};

class CSessionQualityStats {
 public:
  CSessionQualityStats();

  // Fills the flag part; answers the microphone state (1 recording, 3 not), 0 without audio.
  static std::uint32_t FillHelloFlags(tagHelloSend* send, const tagHelloFlagInputs& in);
  // The encoded size class 0 to 6 (the larger side against 192, 320, 480, 640, 960, 1280,
  // 1920; the smaller against 144, 240, 360, 480, 540, 720, 1200), or −1 beyond them.
  static std::int32_t SizeClass(std::uint32_t width, std::uint32_t height);
  static void UnpackQualityLevels(std::uint64_t first, std::uint64_t second,
                                  std::uint16_t out[7]);
  // Per encode entry: items 0 (capture rate) and 2 (encode rate) and the size class of source i.
  static void EndReportVideoStat(const tagVideoReportState& state, IEncodeReportSink* report);

  // One hello's CPU figures.
  void AddHelloCpu(std::uint16_t app, std::uint16_t sys);
  void CountHello();
  bool FillCpuInfo(brisa::quality::report_VER195::CPUInfo* info);

  // The audio step of a hello: without `stats` it logs and does nothing.
  void UpdateAudioStat(AVGQualityStatistics* stats, std::uint32_t sendBr, std::uint32_t recvBr,
                       std::uint32_t jitter, std::uint32_t quality, std::uint32_t delay,
                       bool selfMicOn, bool otherMicOn);
  // The room step of a hello: one hello more; 0 into the two CPU distributions, the member
  // count and the RTT into theirs. Without `stats` it logs and only counts the hello.
  void UpdateRoomStat(AVGQualityStatistics* stats, std::uint32_t memberCount,
                      const tagAVGRoomStat* room);
  // The link step: up-link loss (or the UDT sender's first figure), down-link loss (or the UDT
  // receiver's first), the reply's second value (or the sender's second figure) and the receive
  // loss average (or the receiver's second figure), each into its distribution.
  static void UpdateAVStat(AVGQualityStatistics* stats, const tagAVGRoomStat& room);
  // The audio report: shares (bucket 0 in the top byte) and averages of the four histograms,
  // the break counts; false without `stats` or a record.
  bool GetAudioQuality(AVGQualityStatistics* stats,
                       brisa::quality::report_VER195::AudioQuality* quality,
                       brisa::quality::report_VER195::AudioStutter* stutter,
                       std::uint32_t bigBreaks, std::uint32_t smallBreaks);

  // The video step of a hello (distributions of the quality record); without `stats` it logs.
  static void UpdateVideoStat(AVGQualityStatistics* stats, const tagSessionVideoFigures& v);
  // The cycle's 2000 ms on the microphone, speaker and video source durations.
  static void UpdateDurations(AVGQualityStatistics* stats, const tagDurationInputs& in);
  // The hello's audio report state from the engine's audio record (its words in the engine's
  // order: expected, received, loss count, receive rate, send rate, jitter, encode rate,
  // quality score) and the microphone state.
  static void FillAudioReportState(const MEAudioStat& stat, std::uint32_t micState,
                                   tagAudioReportState* out);
  // The hello's video report state from the video logic's combined record.
  static void FillVideoReportState(const tagVideoStatEx& stat, tagVideoReportState* out);
  // At close: the break counts and, with `levels` (the audio level words), the seven levels.
  static void SetAudioStat(AVGQualityStatistics* stats, std::uint32_t bigBreaks,
                           std::uint32_t smallBreaks, const std::uint64_t* levels);
  // At close: the seven video send levels (their high bytes) and the block's first two figures.
  static void SetVideoStat(AVGQualityStatistics* stats, std::uint64_t first, std::uint64_t second,
                           std::uint64_t blockA, std::uint64_t blockB);

  CValueHistogram GetHistogramForTesting(int index);

 private:
  enum { kSendBr = 0, kRecvBr = 1, kJitter = 2, kQuality = 3 };
  std::mutex m_mutex;
  CValueHistogram m_hist[4];      // guarded by m_mutex
  std::uint32_t m_dwHelloCount = 0;  // guarded by m_mutex
  std::uint64_t m_ullCpuApp = 0;     // guarded by m_mutex
  std::uint64_t m_ullCpuSys = 0;     // guarded by m_mutex
};

}  // namespace morvane::av
