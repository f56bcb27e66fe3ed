/*
 * Open makes the library handle first and the output buffer second, and Decode answers 3 unless
 * both exist. A decode fills a local record and copies it to the caller's only at the end, so
 * `out` is untouched by a failed call. The picture pointer refers to a member, either the packed
 * buffer or the view, which the next successful decode overwrites.
 */
#include "MediaEngine/VideoCtrl/H264SoftDecoder.h"

#include <new>

#include "MediaEngine/VideoCtrl/h264dec.h"

H264SoftDecoder::~H264SoftDecoder() { Close(); }

bool H264SoftDecoder::Open(uint32_t capacity) {
  Close();
  if (capacity == 0 || h264dec_create(&handle_) != 0) return false;
  if (!SetCapacity(capacity)) {
    h264dec_destroy(&handle_);
    return false;
  }
  return true;
}

bool H264SoftDecoder::Close() {
  packed_.reset();
  capacity_ = 0;
  if (!handle_) return false;
  h264dec_destroy(&handle_);
  return true;
}

bool H264SoftDecoder::SetCapacity(uint32_t capacity) {
  // An unchanged capacity keeps the buffer, so a picture handed out earlier stays readable;
  // another value replaces the storage under it.
  if (capacity == capacity_ && packed_) return true;
  packed_.reset(new (std::nothrow) uint8_t[capacity]);
  capacity_ = packed_ ? capacity : 0;
  return packed_ != nullptr;
}

int H264SoftDecoder::Decode(const uint8_t* data, int length, bool zeroCopy, Picture* out) {
  if (!handle_ || !packed_ || !out) return 3;
  // Goes in as the capacity and is read back afterwards as the picture's size.
  uint32_t size = capacity_;
  H264DecPicture* pic = nullptr;
  Picture p;
  int rc = h264dec_decode_frame(handle_, data, length, &pic, &size, &p.width, &p.height, nullptr,
                                nullptr, &p.mvSumX, &p.mvSumY, &p.mvCount);
  if (rc != 0) return rc;
  // Success without a picture counts as an error, because the code below dereferences `pic`.
  if (!pic) return 3;
  p.size = size;
  if (zeroCopy) {
    view_ = DecodedPicture{};
    for (int i = 0; i < 3; ++i) {
      view_.planes[i] = pic->planes[i];
      view_.strides[i] = pic->strides[i];
    }
    view_.width = static_cast<int32_t>(p.width);
    view_.height = static_cast<int32_t>(p.height);
    p.data = reinterpret_cast<uint8_t*>(&view_);
  } else {
    VCodecPackI420(packed_.get(), pic->planes, pic->strides[0], pic->strides[1], pic->strides[2],
                   static_cast<int>(p.width), static_cast<int>(p.height));
    p.data = packed_.get();
  }
  *out = p;
  return 0;
}

float H264SoftDecoder::LastAverageQp() const { return h264dec_last_average_qp(handle_); }
