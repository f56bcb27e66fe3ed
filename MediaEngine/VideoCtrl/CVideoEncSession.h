#pragma once
// The video encode session: turns captured I420 frames into paced network packets for one media
// engine. It owns the main encoder (big stream, or the sub stream of a sub-video engine) and the
// mini encoder (small stream); frames and encoder commands arrive through `WriteData` and are
// handled on the encode thread "brisaVideoEncodeThread"; the encoders' packets go into the send
// cache (600 slots of 2,048 bytes), which the packet timer "brisaVideoNetPacketThread" drains
// into the room engine's sink every 10 ms. With the cache empty and no stream's stall check due
// (the camera closed), the timer sleeps until the next packet or encoder output instead.
//
// Send cache: a packet lives in slot write % 600; pending = write - read. From 400 pending the
// main encoder is skipped (only the small stream is produced) until a timer pass leaves 299 or
// fewer; at 599 pending new packets are dropped. A packet longer than a slot is refused.
//
// Timer pass, by the main encoder's configured bit rate r (kbit/s, 200 when unknown):
//   paced   budget r × 150 bytes per 1,100 ms of window (windows restart every 990 ms); at
//           most 5 packets a pass
//   burst   r ≤ 150: 2 packets above 29 pending, else 1, every second pass below 15 pending;
//           r > 150: fast send (the room's UDT mode) pending / 3 above 17 pending, else 5;
//           otherwise pending / 5 above 14, else 2; one more above 299 pending
// A stream without output for 901 ms is reported off to the quality report (once); its next
// output reports it on.
//
// Frames are copied into the thread model's two pooled buffers (at most two wait; the oldest is
// dropped); the caller keeps and frees its own memory. A 112-byte item is a command.
//
// Threads: the caller's (the media engine, under its encoder lock), the encode thread (commands
// and encoding) and the packet timer. The cache lock guards the cache, its counters, the pacing
// state and the cache-high flag; the encoder lock guards creating and deleting the encoders
// (`UnInit` joins both threads first); the figures lock guards the statistics record, which the
// encode thread's commands and the caller's `GetEncVideoStat` both write, and the frame extra
// data pair. The figures lock is taken alone, and nothing is called under it. Stream-on flags and
// last-output ticks are atomics. The encoders' extra data is written on the encode thread only.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "MediaEngine/VideoCtrl/CVideoEncoder.h"
#include "MediaEngine/VideoCtrl/IVidFluEvaTimeRecorder.h"
#include "MediaEngine/VideoUtil/CDorrinThreadModel.h"
#include "MediaEngine/VideoUtil/CPeriodicTimerThread.h"
#include "MediaEngine/include/StatRecords.h"
#include "avbase/common/WindowStatistic.h"

class IMediaEngineSink;
namespace morvane::av {
class IAVReportCallback;
}  // namespace morvane::av

// The encoder command record; an item of exactly its length is a command.
struct VidEncArgCmd {
  int32_t command = 0;  // 0..6, below
  int32_t codecType = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameRate = 0;
  int32_t bitRate = 0;  // kbit/s
  int32_t keyFrameInterval = 0;
  int32_t packetSizes[3] = {};  // I, SP, P
  int32_t fec[9] = {};          // in SetFecInfo order
  int32_t spare = 0;
  int32_t maxQp = 0;
  int32_t minQp = 0;
  int32_t gopType = 0;
  uint8_t hwFlag = 0;
  uint8_t pad1[3] = {};
  uint8_t commandFlag = 0;
  uint8_t pad2[3] = {};
  int32_t tuning = 0;  // the codec's buffer length
  int32_t fecOutBand = 0;
  uint8_t newFecMatrix = 0;
  uint8_t pad3[3] = {};
};
static_assert(sizeof(VidEncArgCmd) == 112, "the command record is 112 bytes");

enum VidEncCmd : int32_t {
  enCmdCreatVidEncArg = 0,
  enCmdCreatSmallVidEncArg = 1,
  enCmdResetVidEncArg = 2,
  enCmdResetSmallVidEncArg = 3,
  enCmdCloseVidEnc = 4,
  enCmdCloseSmallVidEnc = 5,
  enCmdFecArg = 6,
};

class CVideoEncSession : private EncReportSink {
 public:
  static constexpr uint32_t kCommandLength = sizeof(VidEncArgCmd);
  static constexpr uint32_t kSlots = 600;
  static constexpr uint32_t kSlotBytes = 2048;
  static constexpr uint32_t kCacheHigh = 400;
  static constexpr uint32_t kCacheDrop = 599;
  static constexpr uint32_t kCacheResume = 299;
  static constexpr int kMaxWidth = 1920;
  static constexpr int kMaxHeight = 1280;

  CVideoEncSession(uint8_t supportMulti, IMediaEngineSink* sink);
  ~CVideoEncSession() override;
  CVideoEncSession(const CVideoEncSession&) = delete;
  CVideoEncSession& operator=(const CVideoEncSession&) = delete;

  int Init(int constructionValue);
  int UnInit();
  // packedSize = width << 16 | height; length = width × height × 3 / 2. 1 queued, 0 refused.
  int WriteData(const uint8_t* data, uint32_t length, uint32_t packedSize, int angle,
                uint32_t timeStamp, uint8_t portrait);
  bool GetEncVideoStat(VideoEncStat* out);

  void SetCodecCallBack(EncRawStreamCallback callback, void* user);
  void SetReportCallback(morvane::av::IAVReportCallback* report);
  void SetMECallback(IVidFluEvaTimeRecorder* recorder);
  void SetUdtSwitch(int value);
  void SetVideoType(int type);
  void SetFitToSize(uint8_t on);
  void SetHeaderFlag();
  void SetEncoderOption(int value);
  void SetPacedSend(uint8_t on) { pacedSend_ = on; }
  void SetDegreeFixed(uint8_t on) { degreeFixed_ = on; }
  void SetExtraData(const uint8_t* data, int length);
  void SetVideoFormat(int format);
  void SetKeyFrameRequest(int value);
  void SetRequestKeyFrame(int gopIndex);
  void SyncRemoteDpbStatus(int count, const DpbSlot* slots);
  int64_t GetStallTotal();
  void GetStallRecords(std::map<int, int64_t>* out);
  void EnableStallCount(uint8_t on);
  int GetLastFrameAngle() const { return lastFrameAngle_.load(); }
  int GetPreprocessApplied();

  // Copies one packet into the cache (the encoders' path); false when refused or dropped.
  bool CachePacket(const uint8_t* packet, uint32_t length);
  // One packet-timer pass, as the timer runs it; false when the cache is empty and no stall
  // check is due (the timer then sleeps until a packet or an encoder output wakes it).
  bool OnMMTimer();

  uint32_t PendingForTesting();
  uint32_t TimerPassesForTesting() const { return timerPasses_.load(); }
  bool TimerWaitingForTesting() { return timer_.IsWaitingForTesting(); }
  bool TimerIdleForTesting() { return timer_.IsIdleForTesting(); }
  uint32_t FramesHandledForTesting() const { return framesHandled_.load(); }
  uint32_t CommandsHandledForTesting() const { return commandsHandled_.load(); }
  CVideoEncoder* MainEncoderForTesting() { return m_pEnc.get(); }
  CVideoEncoder* MiniEncoderForTesting() { return m_pEncMini.get(); }
  bool CacheHighForTesting();

 private:
  static void OnEncodedPacketsThunk(void* session, uint8_t* area, int count, uint32_t timeStamp,
                                    float averageQp);
  static void OnFrameTimeThunk(void* session, int code, uint32_t tick);
  static bool OnTimerThunk(void* session);
  void OnEncThread(uint8_t* data, uint32_t length, int32_t a, int32_t b, int32_t c, int32_t d,
                   uint8_t e);
  void OnEncThread_RTP(const uint8_t* data, uint32_t length, int angle, uint32_t packedSize,
                       uint32_t timeStamp, uint8_t portrait);
  void HandleCommand(const VidEncArgCmd& cmd);
  void OnEncodedPackets(const uint8_t* batch, int count);
  bool SetFrmTimeCallback(int capturePoint, uint32_t tick);
  void ReportStreamState(int dataType, bool on);
  void CountEncodedFrame(int streamIndex, int count, int bytes) override;
  void SendOldestLocked();
  // Passes the stored extra data pair to `encoder` (encode thread).
  void HandExtraDataTo(CVideoEncoder* encoder);
  // Whether the next timer pass may do something (cacheMutex_ held).
  bool TimerHasWorkLocked() const;
  int MainDataType() const { return videoType_ == 2 ? 7 : 2; }

  CWindowStatistic inputStat_;
  CWindowStatistic mainOutStat_;
  CWindowStatistic miniOutStat_;
  CWindowStatistic encodeTimeStat_;
  CWindowStatistic unusedStat_;

  std::unique_ptr<CVideoEncoder> m_pEnc;
  std::unique_ptr<CVideoEncoder> m_pEncMini;
  CDorrinThreadModel<CVideoEncSession> thread_{"Encode"};
  IMediaEngineSink* sink_;
  IVidFluEvaTimeRecorder* recorder_ = nullptr;
  CPeriodicTimerThread timer_;
  std::atomic<bool> inited_{false};
  std::mutex encoderMutex_;
  std::mutex cacheMutex_;

  // Send cache (cacheMutex_).
  std::unique_ptr<uint8_t[]> slots_;
  uint32_t lengths_[kSlots] = {};
  uint32_t read_ = 0;
  uint32_t write_ = 0;
  uint32_t windowStart_ = 0;
  uint32_t windowBytes_ = 0;
  bool cacheHigh_ = false;
  int tickDivider_ = 0;
  int tickCounter_ = 0;
  uint32_t lastFastLog_ = 0;

  std::mutex statMutex_;
  VideoEncStat stat_;          // statMutex_
  uint32_t lastStatLog_ = 0;   // statMutex_
  EncRawStreamCallback codecCallback_ = nullptr;
  void* codecUser_ = nullptr;
  uint8_t m_blIsSupportMulti;
  int constructionValue_ = 0;
  uint8_t fitToSize_ = 0;
  uint8_t headerFlag_ = 0;
  std::atomic<uint8_t> pacedSend_{0};
  int encoderOption_ = 150;
  int videoType_ = 1;
  std::atomic<uint8_t> degreeFixed_{0};
  const uint8_t* extraData_ = nullptr;  // statMutex_
  int extraLength_ = 0;                 // statMutex_
  int videoFormat_ = 0;
  int preprocessApplied_ = 0;
  int preprocessLevel_ = 0;
  std::atomic<int> lastFrameAngle_{0};
  int encoderIndex_ = 0;
  int udtSwitch_ = 0;
  std::atomic<bool> encThreadNamePending_{false};
  std::atomic<bool> timerThreadNamePending_{false};
  morvane::av::IAVReportCallback* report_ = nullptr;
  std::atomic<bool> mainOn_{false};
  std::atomic<bool> smallOn_{false};
  std::atomic<uint32_t> mainLastOut_{0};
  std::atomic<uint32_t> miniLastOut_{0};
  std::atomic<uint32_t> timerPasses_{0};
  std::atomic<uint32_t> framesHandled_{0};
  std::atomic<uint32_t> commandsHandled_{0};
};
