#pragma once
// The video decode session: one received video stream (a member's main, small or sub-video
// stream, by stream index) of a media engine. Packets go into the session's jitter buffer; the
// decode thread "Decode" takes complete frames out, decodes them and hands each picture, in the
// format and size the room engine asks for, to the engine's `IMediaEngineSink`. On the way it
// sends the decoder's reference-state reports and (in scene 4) the jitter buffer's loss reports
// as fast-control records, asks the engine for a key frame once per GOP index after a failure,
// feeds the quality report and keeps the receive statistics record.
//
// States: constructed → `Init` (decoder open, decode thread running, sinks set) → `UnInit`
// (thread stopped, decoder closed, sinks cleared) → `Init` again or destruction. A codec-type
// change reopens the decoder on the decode thread without leaving the inited state.
//
// Fluency: pictures closer than 1,000 ms to the previous one count no stall; every picture adds
// one sample to each of two arrays; every 4,000 ms the arrays become the window's fluency results
// (fields avg_quality0/1 and further1 of the record), then both arrays and the stall count are
// emptied. Ticks are the engine's milliseconds (`SysGetTickCount`, low 32 bits).
//
// Fast-control records go out with their counts clamped to the entries the record holds.
//
// Threads: `ReceiveData` on the engine's receive thread, `OnDecThread` on the decode thread,
// the picture callback on the thread the decoder completes on (the decode thread for software
// decoding). The session lock guards the jitter buffer; the statistics lock the statistics record
// while it is read or copied; the first-event flags and the inited flag are atomics; the
// fluency fields belong to the decoding side only.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "MediaEngine/VideoCtrl/CVideoDecoder.h"
#include "MediaEngine/VideoUtil/CDorrinThreadModel.h"
#include "MediaEngine/include/StatRecords.h"
#include "avbase/common/WindowStatistic.h"

class CVideoJitterBuf;
class CVidConvertProc;
class IMediaEngineSink;
class IVideoSessionSink;
class IVidFluEvaTimeRecorder;
namespace morvane::av {
class IAVReportCallback;
}  // namespace morvane::av

class CVideoSession {
 public:
  static constexpr int kDefaultCodecType = 5;
  static constexpr uint32_t kStallMs = 1000;
  static constexpr uint32_t kWindowMs = 4000;
  static constexpr int kLoggedPictures = 15;
  static constexpr int kFirstRenderPoint = 0x6000;
  static constexpr int kFirstDecodePoint = 0x5000;

  // `jitterMode` sets the jitter buffer's payload-extension mode; `value` is only kept.
  CVideoSession(uint8_t supportMulti, uint8_t jitterMode, int value);
  ~CVideoSession();
  CVideoSession(const CVideoSession&) = delete;
  CVideoSession& operator=(const CVideoSession&) = delete;

  // 1 on success, 0 when the decoder or the jitter buffer cannot be had.
  int Init(int streamIndex, IMediaEngineSink* sink, IVideoSessionSink* sessionSink);
  // 0 when not inited.
  int UnInit();
  // 1 when the packet was taken; 0 when not inited or empty.
  int ReceiveData(uint64_t sender, int dataType, const uint8_t* packet, uint32_t length,
                  int dataType2);
  // 0 for a null record or when not inited.
  int GetRecvVideoStat(VideoDecStat* out);

  void SetHwDecFlag(bool hardware, int outMode);
  void SetSceneParam(int scene);
  void SetUdtSwitch(int value);
  // 1 main, 2 sub video (stream kind 3).
  void SetDecVideoType(int type);
  // Data type 2, 3 or 7 gives stream kind 1, 2 or 3; other values are ignored.
  void SetStreamKind(int dataType);
  void SetSubVideoLevel(uint16_t level);
  void SetVideoSrcType(int type);
  void SetUserDecodeFlag(int flag);
  void SetMECallback(IVidFluEvaTimeRecorder* recorder);
  void SetReportCallback(morvane::av::IAVReportCallback* report);
  void EnterBackgroundFlag() {}

  bool IsInited() const { return inited_.load(); }
  // Resolution class 0..7 of a picture (portrait pictures by their longer side).
  static int ResolutionClass(int width, int height);

  int StreamKindForTesting() const { return streamKind_.load(); }
  // Frames the decode thread has finished with (decoded or not).
  uint32_t FramesHandledForTesting() const { return framesHandled_.load(); }
  // Waits begun for a frame's play-out delay.
  uint32_t HeldWaitsForTesting() const { return heldWaits_.load(); }
  int CodecTypeForTesting();
  CVideoDecoder* DecoderForTesting() { return decoder_.get(); }

 private:
  static void OnDecCallBackThunk(void* context, uint8_t* picture, int width, int height,
                                 const VideoDecFrameInfo& info);
  static int ReportStream(int dataType);
  void OnDecThread(uint8_t* data, uint32_t length, int32_t a, int32_t b, int32_t c, int32_t d,
                   uint8_t e);
  void OnDecCallBack(uint8_t* picture, int width, int height, const VideoDecFrameInfo& info);
  void SendDecFrameToRender(const uint8_t* picture, int width, int height,
                            const VideoDecFrameInfo& info);
  void RecordFrameTime(int capturePoint, const char* where);
  void SendFastCtrl(VideoFastCtrlParam* report);
  bool OpenDecoder(int codecType);

  std::unique_ptr<CVideoDecoder> decoder_;
  std::unique_ptr<CVideoJitterBuf> jitter_;     // guarded by sessionMu_
  std::vector<uint8_t> scratch_;                // guarded by sessionMu_
  std::unique_ptr<CVidConvertProc> converter_;  // decoding side only
  CDorrinThreadModel<CVideoSession> thread_{"Decode"};
  std::mutex sessionMu_;
  // The decode thread waits on it while the head frame sits out its play-out delay; a packet
  // that adds a frame and the session's end wake it early.
  std::condition_variable heldWake_;
  bool heldWakeSet_ = false;  // guarded by sessionMu_
  std::mutex statMu_;
  CWindowStatistic decodedBytes_;
  CWindowStatistic receivedBytes_;
  // Whether a frame was decoded yet (decode thread only): the decoded-frame window begins with
  // the stream's first picture, not with the session.
  bool decodedAny_ = false;
  VideoDecStat stat_;  // guarded by statMu_

  std::atomic<bool> inited_{false};
  std::atomic<bool> threadNamePending_{false};  // the OS thread is named on its first item
  std::atomic<int> stmid_{0};                   // stream index + 1
  std::atomic<uint64_t> sender_{0};
  std::atomic<int> dataType_{2};
  std::atomic<int> streamKind_{1};
  std::atomic<int> scene_{1};
  std::atomic<bool> hwDec_{false};  // refreshed per packet, read on the decode thread
  std::atomic<int> hwOutMode_{0};
  const uint8_t m_blIsSupportMulti;
  const int value_;

  std::atomic<IMediaEngineSink*> sink_{nullptr};
  std::atomic<IVideoSessionSink*> sessionSink_{nullptr};
  std::atomic<IVidFluEvaTimeRecorder*> recorder_{nullptr};
  std::atomic<morvane::av::IAVReportCallback*> report_{nullptr};

  std::atomic<uint32_t> packets_{0};
  std::atomic<uint32_t> framesHandled_{0};
  std::atomic<uint32_t> heldWaits_{0};
  std::atomic<bool> firstPacket_{true};
  std::atomic<bool> firstDecode_{true};
  int lastRequestGop_ = 0;  // decode thread
  int loggedPictures_ = 0;  // decoding side

  // Fluency (decoding side).
  uint32_t lastRenderTick_ = 0;  // 0: none
  uint32_t windowStart_ = 0;     // 0: no window running
  uint32_t stalls_ = 0;
  uint32_t lastQuality_ = 20;
  std::vector<uint32_t> fluencySamples_;
  std::vector<uint32_t> classSamples_;
};
