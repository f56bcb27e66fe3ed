/*
 * Keeps the callback, the key values and the one held picture that both decoders share. For
 * delayed output, ResizeHeld makes the buffer, StoreHeld fills it, and the valid flag tells a
 * stored picture from a mere allocation. HandOut in the header drives them in that order.
 */
#include "MediaEngine/VideoCtrl/H264DecoderBase.h"

#include <cstring>
#include <new>

int H264DecoderBase::GetVersion(int* out) {
  if (out) *out = 11;
  return 1;
}

int H264DecoderBase::SetCallback(void* user, VCodecCallback fn, int64_t extra) {
  user_ = user;
  callback_ = fn;
  extra_ = extra;
  return 1;
}

int H264DecoderBase::FillAbility(CodecAbility** record, const CodecAbility& limits) {
  // A null record is no error: nothing is written and the call still succeeds.
  if (!record || !*record) return 1;
  CodecAbility& a = **record;
  a.maxWidth = limits.maxWidth;
  a.maxHeight = limits.maxHeight;
  a.maxMbPerSecond = limits.maxMbPerSecond;
  a.maxFrameRate = limits.maxFrameRate;
  a.isEncoder = 0;
  a.maxCodecType = 5;
  return 1;
}

int H264DecoderBase::Control(int key, void* value, int64_t) {
  if (!value) return 0;
  switch (key) {
    case kVCodecGetDecodedWidth:
      VCodecWriteInt(value, decodedWidth_);
      return 1;
    case kVCodecGetDecodedHeight:
      VCodecWriteInt(value, decodedHeight_);
      return 1;
    case kVCodecZeroCopy:
      zeroCopy_ = VCodecReadInt(value);
      return 1;
    case kVCodecCustomMax:
      customMax_ = VCodecReadInt(value);
      return 1;
    case kVCodecMaxWidth:
      maxWidth_ = VCodecReadInt(value);
      return 1;
    case kVCodecMaxHeight:
      maxHeight_ = VCodecReadInt(value);
      return 1;
    default:
      return 0;
  }
}

bool H264DecoderBase::ResizeHeld(uint32_t size) {
  held_.reset(new (std::nothrow) uint8_t[size]);
  heldSize_ = held_ ? size : 0;
  // A picture of another size therefore starts the delay afresh, and the one held before is lost
  // without a callback.
  heldValid_ = false;
  return held_ != nullptr;
}

void H264DecoderBase::StoreHeld(const uint8_t* picture, uint32_t size) {
  // The buffer must already hold `size` bytes; HandOut ensures this by resizing whenever the sizes
  // differ.
  std::memcpy(held_.get(), picture, size);
  heldValid_ = true;
}

void H264DecoderBase::FreeHeld() {
  held_.reset();
  heldSize_ = 0;
  heldValid_ = false;
}
