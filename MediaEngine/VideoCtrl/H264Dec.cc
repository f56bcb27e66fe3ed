/*
 * Decodes one access unit per call and passes the picture to the shared base, which calls the
 * owner back. Init opens the decoder, DoCodec refuses input until then, and UnInit frees the held
 * picture and closes the decoder. Each DoCodec renews the motion figures that Control reports,
 * swapping in those of the held picture when that one is handed out.
 */
#include "MediaEngine/VideoCtrl/H264Dec.h"

H264Dec::H264Dec() = default;

H264Dec::~H264Dec() { UnInit(); }

uint32_t H264Dec::Capacity() const {
  if (customMax_ && maxWidth_ > 0 && maxHeight_ > 0) {
    uint64_t c = static_cast<uint64_t>(maxWidth_) * maxHeight_ * 3 / 2;
    // Zero means the size does not fit a signed 32-bit value, and DoCodec then refuses the frame;
    // 640 × 480 gives 460800 bytes.
    return c > 0x7FFFFFFF ? 0 : static_cast<uint32_t>(c);
  }
  return kDefaultCapacity;
}

int H264Dec::Init(VCodecParam param) {
  if (decoder_.IsOpen()) UnInit();
  width_ = param.width;
  height_ = param.height;
  return decoder_.Open(Capacity()) ? 1 : 0;
}

int H264Dec::UnInit() {
  FreeHeld();
  if (!decoder_.Close()) return 0;
  frameCount_ = 0;
  return 1;
}

int H264Dec::GetAbility(CodecAbility** record) {
  // Width, height, macroblocks per second, frame rate.
  return FillAbility(record, CodecAbility{320, 240, 4500, 15});
}

int H264Dec::DoCodec(const uint8_t* data, int length, uint32_t frameArg, int frameType) {
  if (!decoder_.IsOpen() || !data || length < 0) return 0;
  // Keys 31 to 33 may have changed since Init: the output buffer follows them.
  uint32_t capacity = Capacity();
  if (capacity == 0 || !decoder_.SetCapacity(capacity)) return 0;
  const bool zeroCopy = zeroCopy_ != 0;
  H264SoftDecoder::Picture pic;
  int rc = decoder_.Decode(data, length, zeroCopy, &pic);
  if (rc != 0) pic = H264SoftDecoder::Picture{};
  ++frameCount_;
  decodedWidth_ = static_cast<int>(pic.width);
  decodedHeight_ = static_cast<int>(pic.height);
  const Stats now{pic.mvSumX, pic.mvSumY, pic.mvCount};
  stats_ = now;
  // This runs before the decode result is checked, so a key frame that fails to decode still drops
  // the held picture.
  if (frameType == 0) DropHeld();
  if (rc != 0) return 0;

  const uint32_t w = pic.width;
  const uint32_t h = pic.height;
  bool sizeOk = customMax_ ? (w > 0 && h > 0) : (w >= 1 && w <= 1920 && h >= 1 && h <= 1440);
  if (!sizeOk) return 0;

  const bool delayed = frameType == 5 && !zeroCopy;
  // The callback may query the motion keys, so the held picture's figures go in just before it
  // runs; this picture's own are saved only afterwards, or they would overwrite the ones needed.
  int ok = HandOut(pic.data, pic.size, frameArg, decoder_.LastAverageQp(), delayed,
                   [this] { stats_ = heldStats_; });
  if (ok && delayed) heldStats_ = now;
  return ok;
}

int H264Dec::Control(int key, void* value, int64_t reserved) {
  if (!value) return 0;
  switch (key) {
    case kVCodecMvSumX:
      VCodecWriteInt(value, stats_.sumX);
      return 1;
    case kVCodecMvSumY:
      VCodecWriteInt(value, stats_.sumY);
      return 1;
    case kVCodecMvCount:
      VCodecWriteInt(value, stats_.count);
      return 1;
    default:
      return H264DecoderBase::Control(key, value, reserved);
  }
}
