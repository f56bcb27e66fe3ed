#include "MediaEngine/VideoCtrl/H264Dec.h"

#include <cstring>
#include <new>

#include "MediaEngine/VideoCtrl/h264dec.h"

namespace {}  // namespace

H264Dec::H264Dec() = default;

H264Dec::~H264Dec() { UnInit(); }

uint32_t H264Dec::Capacity() const {
  if (customMax_ && maxWidth_ > 0 && maxHeight_ > 0) {
    uint64_t c = static_cast<uint64_t>(maxWidth_) * maxHeight_ * 3 / 2;
    return c > 0x7FFFFFFF ? 0 : static_cast<uint32_t>(c);
  }
  return kDefaultCapacity;
}

int H264Dec::Init(VCodecParam param) {
  if (open_) UnInit();
  width_ = param.width;
  height_ = param.height;
  uint32_t capacity = Capacity();
  if (capacity == 0 || h264dec_create(&handle_) != 0) return 0;
  packed_.reset(new (std::nothrow) uint8_t[capacity]);
  packedCapacity_ = packed_ ? capacity : 0;
  if (!packed_) {
    h264dec_destroy(&handle_);
    return 0;
  }
  open_ = true;
  return 1;
}

int H264Dec::UnInit() {
  if (!open_) return 0;
  packed_.reset();
  packedCapacity_ = 0;
  held_.reset();
  heldSize_ = 0;
  heldValid_ = false;
  if (h264dec_destroy(&handle_) != 0) return 0;
  open_ = false;
  frameCount_ = 0;
  return 1;
}

int H264Dec::GetVersion(int* out) {
  if (out) *out = 11;
  return 1;
}

int H264Dec::SetCallback(void* user, VCodecCallback fn, int64_t extra) {
  user_ = user;
  callback_ = fn;
  extra_ = extra;
  return 1;
}

int H264Dec::GetAbility(CodecAbility** record) {
  if (!record || !*record) return 1;
  CodecAbility& a = **record;
  a.maxWidth = 320;
  a.maxHeight = 240;
  a.maxMbPerSecond = 4500;
  a.maxFrameRate = 15;
  a.isEncoder = 0;
  a.maxCodecType = 5;
  return 1;
}

int H264Dec::DoCodec(const uint8_t* data, int length, uint32_t frameArg, int frameType) {
  if (!open_ || !data || length < 0) return 0;
  uint32_t capacity = Capacity();
  if (capacity == 0) return 0;
  if (capacity != packedCapacity_) {
    // Keys 31 to 33 changed since Init: the output buffer follows them (never written past).
    packed_.reset(new (std::nothrow) uint8_t[capacity]);
    packedCapacity_ = packed_ ? capacity : 0;
    if (!packed_) return 0;
  }
  uint32_t size = capacity;
  H264DecPicture* pic = nullptr;
  uint32_t w = 0;
  uint32_t h = 0;
  Stats now;
  int rc = h264dec_decode_frame(handle_, data, length, &pic, &size, &w, &h, nullptr, nullptr,
                                &now.sumX, &now.sumY, &now.count);
  uint8_t* output = nullptr;
  if (rc == 0) {
    if (!zeroCopy_) {
      if (!pic || pic->width != static_cast<int32_t>(w) || pic->height != static_cast<int32_t>(h)) {
        return 0;
      }
      // The packed copy is the one the caller owns (it may crop in place); a plane whose rows
      // already touch is copied in one piece.
      uint8_t* dst = packed_.get();
      const int pw = static_cast<int>(w);
      const int ph = static_cast<int>(h);
      VCodecCopyPlane(dst, pic->planes[0], pic->strides[0], pw, ph);
      dst += static_cast<size_t>(w) * h;
      if (h >= 2) {
        for (int plane = 1; plane < 3; ++plane) {
          VCodecCopyPlane(dst, pic->planes[plane], pic->strides[plane], pw / 2, ph / 2);
          dst += static_cast<size_t>(w / 2) * (h / 2);
        }
      }
      output = packed_.get();
    } else {
      picture_ = DecodedPicture{};
      for (int i = 0; i < 3; ++i) {
        picture_.planes[i] = pic->planes[i];
        picture_.strides[i] = pic->strides[i];
      }
      picture_.width = static_cast<int32_t>(w);
      picture_.height = static_cast<int32_t>(h);
      output = reinterpret_cast<uint8_t*>(&picture_);
    }
  } else {
    w = h = 0;
    now = Stats{};
  }
  ++frameCount_;
  decodedWidth_ = static_cast<int>(w);
  decodedHeight_ = static_cast<int>(h);
  stats_ = now;
  if (frameType == 0) heldValid_ = false;
  if (rc != 0) return 0;

  bool sizeOk = customMax_ ? (w > 0 && h > 0) : (w >= 1 && w <= 1920 && h >= 1 && h <= 1440);
  if (!sizeOk) return 0;

  uint32_t frameSize = w * h * 3 / 2;
  if (frameType == 5 && !zeroCopy_) {
    if (!held_ || heldSize_ != frameSize) {
      held_.reset(new (std::nothrow) uint8_t[frameSize]);
      heldSize_ = held_ ? frameSize : 0;
      heldValid_ = false;
      if (!held_) return 0;
    }
    if (!heldValid_) {
      std::memcpy(held_.get(), output, frameSize);
      heldStats_ = now;
      heldValid_ = true;
      return 1;
    }
    // Hand out the held frame; the current one takes its place after the callback.
    stats_ = heldStats_;
    if (callback_) {
      callback_(user_, held_.get(), static_cast<int>(frameSize), frameArg,
                h264dec_last_average_qp(handle_));
    }
    std::memcpy(held_.get(), output, frameSize);
    heldStats_ = now;
    return 1;
  }
  if (callback_) {
    callback_(user_, output, static_cast<int>(frameSize), frameArg,
              h264dec_last_average_qp(handle_));
  }
  return 1;
}

int H264Dec::Control(int key, void* value, int64_t) {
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
      return 0;
  }
}
