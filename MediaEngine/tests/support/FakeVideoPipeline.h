#pragma once
// Stand-ins for the receive pipeline and the ability probes, for the decode-session and engine
// tests.
//
// Test packets (one packet is one frame): GOP index, frame type, frame index, codec type (0: none
// given), width (LE16), height (LE16), a failure byte (1: the decoder refuses the frame), then
// the payload. `FakeJitterBuf` hands each packet out as a frame; `FakeDecoder` "decodes" a frame
// into a picture of the given size: the payload itself when it is exactly the picture's size,
// else a picture filled with the payload's first byte.

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "MediaEngine/VideoCtrl/CVideoDecoder.h"
#include "MediaEngine/VideoCtrl/CVideoEncoder.h"
#include "MediaEngine/VideoCtrl/CVideoJitterBuf.h"
#include "MediaEngine/VideoCtrl/VCodec.h"
#include "MediaEngine/VideoCtrl/VideoPipelineFactory.h"

namespace lantrel_test {

struct FakeFrameSpec {
  int gop = 1;
  int frameType = 1;
  int frameIndex = 0;
  int codecType = 0;
  int width = 16;
  int height = 16;
  bool fail = false;
  std::vector<uint8_t> payload;
};

inline std::vector<uint8_t> MakeFakePacket(const FakeFrameSpec& f) {
  std::vector<uint8_t> p = {
      static_cast<uint8_t>(f.gop),           static_cast<uint8_t>(f.frameType),
      static_cast<uint8_t>(f.frameIndex),    static_cast<uint8_t>(f.codecType),
      static_cast<uint8_t>(f.width & 0xFF),  static_cast<uint8_t>(f.width >> 8),
      static_cast<uint8_t>(f.height & 0xFF), static_cast<uint8_t>(f.height >> 8),
      static_cast<uint8_t>(f.fail ? 1 : 0)};
  if (f.payload.empty()) {
    p.push_back(0x40);
  } else {
    p.insert(p.end(), f.payload.begin(), f.payload.end());
  }
  return p;
}

class FakeJitterBuf : public CVideoJitterBuf {
 public:
  FakeJitterBuf() : CVideoJitterBuf(true) {}
  int WriteData(uint64_t, uint8_t* packet, int length) override {
    if (length < 9) return 0;
    auto f = std::make_unique<FrameForDec>();
    f->gopIndex = packet[0];
    f->frameType = packet[1];
    f->frameIndex = packet[2];
    f->codecType = packet[3];
    f->length = length - 4;
    f->data.reset(new uint8_t[f->length]);
    std::memcpy(f->data.get(), packet + 4, f->length);
    frames_.push_back(std::move(f));
    return 1;
  }
  void QueryFrameForDec(std::unique_ptr<FrameForDec>* out) override {
    if (frames_.empty()) return;
    *out = std::move(frames_.front());
    frames_.pop_front();
  }
  void SetUdtSwitch(int on) override { udt = on; }
  bool GetLostFrameReport(VideoFastCtrlParam* report) override {
    ++lossQueries;
    if (!lossReport) return false;
    *report = *lossReport;
    lossReport.reset();
    return true;
  }
  int QueuedFrames() const override { return static_cast<int>(frames_.size()); }

  // Handed out by the next loss-report query (the session holds its lock while it asks).
  std::unique_ptr<VideoFastCtrlParam> lossReport;
  std::atomic<int> lossQueries{0};
  std::atomic<int> udt{0};

 private:
  std::deque<std::unique_ptr<FrameForDec>> frames_;
};

class FakeDecoder : public CVideoDecoder {
 public:
  bool Init(int codecType, int) override {
    std::lock_guard<std::mutex> lock(mu);
    opened.push_back(codecType);
    return !failInit;
  }
  bool UnInit() override {
    ++closes;
    if (unInitHook) unInitHook();
    return true;
  }
  void SetHwDecFlag(bool hardware, int) override { hw = hardware; }
  void SetDecCallBack(void* context, VideoOnDecCallBack callback) override {
    context_ = context;
    callback_ = callback;
  }
  void SetSceneParam(int s) override { scene = s; }
  void SetDataType(int) override {}
  int GetHwDecStatus() override { return 0; }
  void GetDecodeStat(int* fps, int* kbps, int* width, int* height) override {
    for (int* p : {fps, kbps, width, height})
      if (p) *p = 0;
  }
  bool DecodeFrame(const FrameForDec& frame, int* width, int* height, int64_t) override {
    if (frame.length < 5) return false;
    const uint8_t* d = frame.data.get();
    const int w = d[0] | (d[1] << 8);
    const int h = d[2] | (d[3] << 8);
    if (d[4]) return false;
    const size_t size = static_cast<size_t>(w) * h * 3 / 2;
    const uint8_t* payload = d + 5;
    const size_t payloadLength = static_cast<size_t>(frame.length - 5);
    uint8_t* picture;
    if (payloadLength == size) {
      picture = const_cast<uint8_t*>(payload);
    } else {
      picture_.assign(size, payloadLength ? payload[0] : 0);
      picture = picture_.data();
    }
    *width = w;
    *height = h;
    VideoDecFrameInfo info;
    info.frameType = frame.frameType;
    info.gopIndex = frame.gopIndex;
    info.timeStamp = frame.timeStamp;
    if (callback_) callback_(context_, picture, w, h, info);
    return true;
  }
  int getReportDpbInfoFlag(VideoFastCtrlParam* report) override {
    std::lock_guard<std::mutex> lock(mu);
    if (!pendingReport) return 0;
    *report = *pendingReport;
    pendingReport.reset();
    return report->optType;
  }

  std::mutex mu;
  std::vector<int> opened;                            // codec types, guarded by mu
  std::unique_ptr<VideoFastCtrlParam> pendingReport;  // guarded by mu
  std::atomic<int> closes{0};
  std::atomic<bool> hw{false};
  std::atomic<bool> failInit{false};
  std::atomic<int> scene{0};
  std::function<void()> unInitHook;

 private:
  void* context_ = nullptr;
  VideoOnDecCallBack callback_ = nullptr;
  std::vector<uint8_t> picture_;
};

// A probe that answers a chosen ability record.
class FixedAbilityProbe : public VCodec {
 public:
  explicit FixedAbilityProbe(CodecAbility a) : ability_(a) {}
  int Init(VCodecParam) override { return 1; }
  int UnInit() override { return 1; }
  int GetVersion(int*) override { return 1; }
  int SetCallback(void*, VCodecCallback, int64_t) override { return 1; }
  int GetAbility(CodecAbility** record) override {
    if (record && *record) **record = ability_;
    return 1;
  }
  int DoCodec(const uint8_t*, int, uint32_t, int) override { return 0; }
  int Control(int, void*, int64_t) override { return 0; }

 private:
  CodecAbility ability_;
};

// The receive side on the fakes (or the product's, with `useFakes` false), closed encoders and
// probes with the chosen records. Keeps the last jitter buffer and decoder made.
class FakePipelineFactory : public IVideoPipelineFactory {
 public:
  std::unique_ptr<CVideoEncoder> CreateEncoder(uint8_t packetise) override {
    return std::make_unique<CVideoEncoder>(packetise);
  }
  std::unique_ptr<CVideoJitterBuf> CreateJitterBuf(bool shortHeader) override {
    if (!useFakes) return IVideoPipelineFactory::CreateJitterBuf(shortHeader);
    auto j = std::make_unique<FakeJitterBuf>();
    lastJitter = j.get();
    return j;
  }
  std::unique_ptr<CVideoDecoder> CreateDecoder() override {
    if (!useFakes) return IVideoPipelineFactory::CreateDecoder();
    auto d = std::make_unique<FakeDecoder>();
    lastDecoder = d.get();
    if (decoderHook) decoderHook(d.get());
    return d;
  }
  std::unique_ptr<VCodec> CreateAbilityProbe(VideoAbilityProbe which) override {
    return std::make_unique<FixedAbilityProbe>(probes[which]);
  }

  bool useFakes = true;
  CodecAbility probes[3];
  FakeJitterBuf* lastJitter = nullptr;
  FakeDecoder* lastDecoder = nullptr;
  std::function<void(FakeDecoder*)> decoderHook;
};

}  // namespace lantrel_test
