#pragma once
// Decoder of one received video stream: decides from a frame's type, GOP index and reference
// whether it can be decoded at all, keeps the table of decoded long-term frames and the list of
// lost references, hands decodable frames to the codec (the hardware-session decoder or the
// software one) and receives its pictures in the codec's done callback, where it crops them and
// passes them to the session. After each frame the session asks `getReportDpbInfoFlag` whether a
// report must go to the sender: 1 a key-frame request (reason 1 no key frame decoded yet, 2 too
// many losses, 3 key frame failed), 2 the list of lost references (newest first, at most 8).
// A hardware codec that fails or cannot take the stream's size gives way to the software codec
// for the rest of the decoder's life.
//
// Threads: `DecodeFrame` on the session's decode thread; the done callback on the thread the
// codec delivers on (inside DoCodec for the software codec, the session thread for hardware);
// `GetHwDecStatus` and `GetDecodeStat` on any thread. The codec is opened, replaced and released
// only on the decode thread or while none runs, so the decode thread runs DoCodec without a
// lock. Locks: the codec lock (the codec pointer, its opening and release, the published
// hardware state), the pending-list lock and the callback lock are each taken alone, and nothing
// is called under any of them: the session's callback runs with no decoder lock held. The media
// engine's decode lock may be held when `Init` takes the codec lock (the engine's lock first).

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "MediaEngine/VideoCtrl/CFramePkg.h"
#include "MediaEngine/VideoCtrl/VCodec.h"

// The fields of the frame a picture came from.
struct VideoDecFrameInfo {
  int32_t frameAngle = 0;
  int32_t frameType = 0;
  int32_t gopIndex = 0;
  uint32_t decodeIndex = 0;
  uint8_t standalone = 0;
  int64_t threadValue = 0;
  uint32_t timeStamp = 0;
  int32_t extValue = 0;
  uint8_t tlv[20] = {};
  int32_t tlvLength = 0;
  uint32_t trailer32 = 0;
  uint16_t trailer16 = 0;
};

// Packed I420 picture of width × height (null and 0 × 0 when the frame gave no picture).
using VideoOnDecCallBack = void (*)(void* context, uint8_t* picture, int width, int height,
                                    const VideoDecFrameInfo& info);

class CVideoDecoder {
 public:
  static constexpr int kMaxWidth = 1920;
  static constexpr int kMaxHeight = 1280;
  static constexpr int kDpbSize = 256;
  static constexpr int kMaxLostRefs = 8;

  CVideoDecoder();
  virtual ~CVideoDecoder();
  CVideoDecoder(const CVideoDecoder&) = delete;
  CVideoDecoder& operator=(const CVideoDecoder&) = delete;

  // The operations a video session calls are virtual so that tests can stand in for the codec
  // path as a whole.
  virtual bool Init(int codecType, int channel);
  virtual bool UnInit();
  void FreeDecLib();
  virtual void SetHwDecFlag(bool hardware, int outMode);
  virtual void SetDecCallBack(void* context, VideoOnDecCallBack callback);
  virtual void SetSceneParam(int scene);
  virtual void SetDataType(int type);
  void SetSubVideoLevel(uint16_t level) { subVideoLevel_ = level; }
  void SetVideoSrcType(int type) { m_videoSrcType = type; }
  void SetUserDecodeFlag(int flag) { userDecode_ = flag; }
  int GetVideoSrcType() const { return m_videoSrcType; }
  int UserDecodeFlagForTesting() const { return userDecode_; }
  // −1 after a hardware failure, 0 for codec type 6 or without codec, else the codec's answer
  // to "is hardware".
  virtual int GetHwDecStatus();
  bool IsHwDecFailed() const { return hwFailed_; }
  int GetLastWidth() const { return lastWidth_; }
  int GetLastHeight() const { return lastHeight_; }
  // Output statistics of the last full window (over 2 s).
  virtual void GetDecodeStat(int* fps, int* kbps, int* width, int* height);

  // 1 when the frame went to the codec or was passed over by the screen-stream skip rule, 0
  // when refused or failed. *width and *height receive the current picture size on success.
  bool DecodeFrame(int gopIndex, int frameType, int frameIndex, const uint8_t* data, int length,
                   uint8_t** picture, int* width, int* height, int frameAngle, int refFrameIndex,
                   uint32_t timeStamp, int32_t extValue, const uint8_t* tlv, int tlvLength,
                   uint32_t trailer32, uint16_t trailer16, uint8_t standalone, int64_t threadValue);
  // The same for a frame from the jitter buffer.
  virtual bool DecodeFrame(const FrameForDec& frame, int* width, int* height,
                           int64_t threadValue = 0);

  void updateDpbArray(int gopIndex, int frameType, int frameIndex, int decoded);
  // The report flag (0, 1 or 2); `report` is zeroed and filled when it is not 0.
  virtual int getReportDpbInfoFlag(VideoFastCtrlParam* report);
  void ChangeDecodeLib(const uint8_t* data, int length, int frameType);

  // Test access: the factory makes the codecs instead of the product's decoders.
  using CodecFactory = std::function<std::unique_ptr<VCodec>(int codecType, bool hardware)>;
  void SetCodecFactoryForTesting(CodecFactory factory) { codecFactory_ = std::move(factory); }
  bool UsesHardwareForTesting() const { return m_bHwDec != 0; }
  int LastGopForTesting() const { return m_nLastGOPIndex; }
  int DecodedCountForTesting() const { return successFrameNum_; }

 private:
  struct Pending {
    VideoDecFrameInfo info;
  };
  struct DpbEntry {
    int gop = 0;
    int frameIndex = 0;
    int decoded = 0;
  };
  struct LostRef {
    int gop = 0;
    int frameIndex = 0;
  };

  static void OnCodecDone(void* user, uint8_t* data, int length, uint32_t frameArg, float qp);
  void fCodecDoneCallback(uint8_t* data, int length, uint32_t decodeIndex, float qp);
  bool OpenCodecLocked(bool hardware);
  // Stores what GetHwDecStatus answers (codec lock held).
  void PublishHwStatusLocked();
  struct Callback {
    void* context;
    VideoOnDecCallBack fn;
  };
  Callback CurrentCallback();
  bool CanDecode(int gop, int frameType, int frameIndex, int ref);
  void InsertLost(int gop, int frameIndex);
  void ResetState();
  int CodecIsHardware();

  int CHN = 0;
  int codecType_ = 0;
  // Settings the engine's receive thread refreshes per packet while the decode thread reads them.
  std::atomic<int> m_videoSrcType{1};
  std::atomic<int> m_nScene{0};
  std::atomic<int> m_enDataType{1};
  std::atomic<uint16_t> subVideoLevel_{0};
  std::atomic<int> userDecode_{1};

  std::mutex codecMutex_;
  std::unique_ptr<VCodec> m_pDecoder;
  std::atomic<VCodec*> codecRaw_{nullptr};  // m_pDecoder for the done callback
  bool m_bIsInit = false;
  uint8_t m_bHwDec = 0;
  uint8_t m_bSwitchSwDec = 0;
  int m_bEnterBackground = -1;
  bool hwFailed_ = false;        // codecMutex_
  std::atomic<int> hwStatus_{0};  // -1 hardware failed, else whether the codec is hardware
  std::atomic<int> width_{0};  // current picture size (written by the done callback)
  std::atomic<int> height_{0};
  CodecFactory codecFactory_;

  int m_nLastGOPIndex = 0;
  int m_nLastSPFrameIndex = 0;
  int m_nLastFrameIndex = 0;
  int m_nLastGFFrameIndex = 0;
  int m_nLastIFrameIndex = 0;
  int lastLongGop_ = 0;
  int lastLongFrame_ = 0;

  int successFrameNum_ = 0;  // also the decode index
  int receivedFrameNum_ = 0;
  int canDecodeFailedNum_ = 0;
  int frameOrderErrorNum_ = 0;
  int consecutiveOrderErrors_ = 0;
  int consecutiveFailures_ = 0;

  // Output statistics, under the pending-list lock (written on the codec's delivery thread).
  int windowPictures_ = 0;
  int64_t windowBytes_ = 0;
  uint64_t windowStart_ = 0;
  int statFps_ = 0;
  int statKbps_ = 0;
  int statWidth_ = 0;
  int statHeight_ = 0;
  std::atomic<int> lastWidth_{0};
  std::atomic<int> lastHeight_{0};
  int lastQp_ = 0;
  int mvSumX_ = 0;
  int mvSumY_ = 0;
  int mvCount_ = 0;

  DpbEntry dpb_[kDpbSize];
  int dpbWrite_ = 0;
  int dpbFill_ = 0;
  std::deque<LostRef> m_reportDpbStatuslist;  // newest first

  int reportFlag_ = 0;
  int reportReason_ = 0;
  bool keyFrameDecoded_ = false;

  std::mutex pendingMutex_;
  std::deque<Pending> pending_;

  std::mutex callbackMutex_;
  void* context_ = nullptr;
  VideoOnDecCallBack onDecCallBack_ = nullptr;
};
