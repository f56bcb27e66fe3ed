#include "MediaEngine/VideoCtrl/CH264Dec.h"

#include <cstring>
#include <new>

#include "MediaEngine/VideoCtrl/h264dec.h"

CH264Dec::~CH264Dec() { UnInit(); }

int CH264Dec::Init(VCodecParam) {
  if (open_) UnInit();
  if (h264dec_create(&handle_) != 0) return 0;
  packed_.reset(new (std::nothrow) uint8_t[kCapacity]);
  if (!packed_) {
    h264dec_destroy(&handle_);
    return 0;
  }
  open_ = true;
  return 1;
}

int CH264Dec::UnInit() {
  if (!open_) return 0;
  packed_.reset();
  h264dec_destroy(&handle_);
  open_ = false;
  return 1;
}

int CH264Dec::DoCodec(const uint8_t* input, int length, uint8_t** output, int* outputLength) {
  if (!open_ || !input || length < 0 || !output || !outputLength) return 0;
  *output = nullptr;
  *outputLength = 0;
  uint32_t size = kCapacity;
  uint32_t w = 0;
  uint32_t h = 0;
  H264DecPicture* pic = nullptr;
  int rc = h264dec_decode_frame(handle_, input, length, &pic, &size, &w, &h, nullptr, nullptr,
                                nullptr, nullptr, nullptr);
  if (rc == 1) return 1;
  if (rc != 0) return 0;
  width_ = static_cast<int>(w);
  height_ = static_cast<int>(h);
  if (zeroCopy_) {
    picture_ = DecodedPicture{};
    for (int i = 0; i < 3; ++i) {
      picture_.planes[i] = pic->planes[i];
      picture_.strides[i] = pic->strides[i];
    }
    picture_.width = width_;
    picture_.height = height_;
    *output = reinterpret_cast<uint8_t*>(&picture_);
  } else {
    uint8_t* dst = packed_.get();
    for (uint32_t row = 0; row < h; ++row, dst += w) {
      std::memcpy(dst, pic->planes[0] + static_cast<size_t>(row) * pic->strides[0], w);
    }
    for (int plane = 1; plane < 3; ++plane) {
      for (uint32_t row = 0; row < h / 2; ++row, dst += w / 2) {
        std::memcpy(dst, pic->planes[plane] + static_cast<size_t>(row) * pic->strides[plane],
                    w / 2);
      }
    }
    *output = packed_.get();
  }
  *outputLength = static_cast<int>(size);
  return 1;
}

int CH264Dec::Control(int key, void* value) {
  if (!value) return 0;
  int32_t v;
  switch (key) {
    case kVCodecGetDecodedWidth:
      v = width_;
      std::memcpy(value, &v, sizeof v);
      return 1;
    case kVCodecGetDecodedHeight:
      v = height_;
      std::memcpy(value, &v, sizeof v);
      return 1;
    case kVCodecZeroCopy:
      std::memcpy(&v, value, sizeof v);
      zeroCopy_ = v;
      return 1;
    default:
      return 0;
  }
}
