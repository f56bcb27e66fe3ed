#pragma once
// Jitter buffer of one received video stream: strips the packets' extension records, gathers
// each frame (or cut piece) in a `CFramePkg`, joins cut pieces, queues whole frames and lets the
// decode thread take them one at a time in GOP order. Keeps the frames it lost or dropped for the
// sender's report (`GetLostFrameReport`).
//
// Times are the engine tick (milliseconds, `SysGetTickCount`). Without the UDT switch a frame
// leaves once its delay ((tick + 2^31) − time stamp) reaches the base delay, which follows the
// largest recent delay; with it frames leave at once (the UDT receiver already orders them).
//
// Thread safety: none of its own; the owning video session calls every operation under its lock
// (`WriteData` on the receive path, `QueryFrameForDec` and `GetLostFrameReport` on its decode
// thread).

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "MediaEngine/VideoCtrl/CFramePkg.h"

class CVideoJitterBuf {
 public:
  static constexpr int kOverflowFrames = 100;
  static constexpr int kMaxLost = 8;
  static constexpr uint32_t kSubTypeSwitchMs = 500;

  explicit CVideoJitterBuf(bool shortHeader);
  virtual ~CVideoJitterBuf();
  CVideoJitterBuf(const CVideoJitterBuf&) = delete;
  CVideoJitterBuf& operator=(const CVideoJitterBuf&) = delete;

  // One packet (modified in place). 1 when it completed a frame, else 0.
  // The operations a video session calls are virtual so that tests can stand in for them.
  virtual int WriteData(uint64_t senderId, uint8_t* packet, int length);
  // Hands over at most one frame; *out is left alone when none may leave yet.
  virtual void QueryFrameForDec(std::unique_ptr<FrameForDec>* out);
  // Milliseconds from `tick` (the process clock's milliseconds) until the frame at the head of
  // the queue may leave; 0 when none waits for its play-out delay (empty queue, UDT mode, or a
  // query at `tick` hands one out).
  virtual uint32_t HoldMs(uint32_t tick) const;
  virtual void SetUdtSwitch(int on);
  void EnablePayloadExtension() { payloadExt_ = true; }
  // Moves up to 8 lost frames (oldest first) into `report`; true with optType 2 when any.
  virtual bool GetLostFrameReport(VideoFastCtrlParam* report);

  virtual int QueuedFrames() const { return queueCount_; }
  size_t LostFramesForTesting() const { return lost_.size(); }
  uint32_t BaseDelayForTesting() const { return baseDelay_; }
  int CurrentSubTypeForTesting() const { return m_nLastFrameType; }

 private:
  using PkgList = std::list<std::unique_ptr<CFramePkg>>;

  int OutPacket(uint8_t* packet, int length, FrameForDec* frame);
  int OutStandalonePacket(uint8_t* packet, int length, int cutNum, int cutSeq, FrameForDec* frame);
  int ProcessFrameCut(PkgList* list, int frameIndex, int gopIndex, int cutNum, FrameForDec* frame);
  void AddLost(int gop, int frameIndex, size_t cap);
  void UpdateBaseDelay(uint32_t timeStamp);
  int HeaderLength() const {
    return shortHeader_ ? CFramePkg::kShortHeader : CFramePkg::kLongHeader;
  }

  bool shortHeader_;
  bool payloadExt_ = false;
  uint64_t senderId_ = 0;
  int m_nLastFrameType = 0;
  uint32_t keyFrameTick_ = 0;
  int lastDoneFrame_ = -1;
  int lastDoneGop_ = -1;
  int currentGop_ = -1;
  PkgList assembly_;
  PkgList standalone_;
  uint32_t standaloneTimeStamp_ = 0;
  bool standaloneDone_ = false;
  std::unique_ptr<FrameForDec> held_;
  std::deque<std::unique_ptr<FrameForDec>> queue_;
  int queueCount_ = 0;
  uint32_t baseDelay_ = 0;
  int udtSwitch_ = 0;
  int lastOutGop_ = -1;
  int lastOutFrame_ = -1;
  uint32_t takenFrames_ = 0;
  uint32_t toDecoderFrames_ = 0;
  uint32_t logCounter_ = 0;
  std::deque<std::pair<int, int>> lost_;
};
