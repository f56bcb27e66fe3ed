#pragma once
// The hardware H.264 decoder behind `VCodec`, over `hw264decoder` (whose session is the
// software-backed stand-in of platform/video, no hardware acceleration).
//
// A key frame (type 0) makes or keeps the session ("420f" pictures); other frames before the
// first key frame fail. Output: packed I420 (key 4 = 0) or NV12 (key 4 = 3), or with key 26 a
// `DecodedPicture` whose planes stay valid during the callback. Pictures outside 1..1920 in
// either dimension are dropped unless key 31 is set. Frame type 5 holds one frame (see
// `H264DecoderBase`).
//
// DoCodec and Control on the caller's thread; the done callback on the session's thread (the
// caller waits for it when key 31 makes decoding synchronous). Keys written on the caller's
// thread and read in the callback are atomics.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "MediaEngine/VideoCtrl/H264DecoderBase.h"

class hw264decoder;

class Hd264Dec : public H264DecoderBase {
 public:
  static constexpr uint32_t kPictureBufferSize = 1920 * 1200 * 3 / 2;

  Hd264Dec();
  ~Hd264Dec() override;

  int Init(VCodecParam param) override;
  int UnInit() override;
  int GetAbility(CodecAbility** record) override;
  int DoCodec(const uint8_t* data, int length, uint32_t frameArg, int frameType) override;
  int Control(int key, void* value, int64_t reserved) override;

  hw264decoder* decoderForTesting() { return decoder_.get(); }

 private:
  static void OnDecoded(void* owner, uint8_t* y, uint8_t* u, uint8_t* v, int width, int height,
                        int strideY, int strideUV, int frameIndex, int dataFormat, int frameType,
                        void* image);

  std::unique_ptr<hw264decoder> decoder_;
  std::atomic<bool> open_{false};
  // Session thread (and the owner once the session is released).
  std::vector<uint8_t> picture_;  // also the home of the DecodedPicture in zero-copy mode
  std::vector<uint8_t> copy_;
  std::atomic<int> chromaMode_{0};
};
