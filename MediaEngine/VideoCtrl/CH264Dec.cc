/*
 * Puts H264SoftDecoder behind the XVCodec interface. Init must open the decoder before DoCodec
 * accepts input. Control reports the size of the last decoded picture and sets the zero-copy mode
 * that the next DoCodec passes on.
 */
#include "MediaEngine/VideoCtrl/CH264Dec.h"

CH264Dec::~CH264Dec() { UnInit(); }

int CH264Dec::Init(VCodecParam) { return decoder_.Open(kCapacity) ? 1 : 0; }

int CH264Dec::UnInit() { return decoder_.Close() ? 1 : 0; }

int CH264Dec::DoCodec(const uint8_t* input, int length, uint8_t** output, int* outputLength) {
  if (!decoder_.IsOpen() || !input || length < 0 || !output || !outputLength) return 0;
  *output = nullptr;
  *outputLength = 0;
  H264SoftDecoder::Picture pic;
  int rc = decoder_.Decode(input, length, zeroCopy_ != 0, &pic);
  // Accepted without a picture: the outputs stay null and 0, and width_ and height_ keep the
  // previous picture's size.
  if (rc == 1) return 1;
  if (rc != 0) return 0;
  width_ = static_cast<int>(pic.width);
  height_ = static_cast<int>(pic.height);
  *output = pic.data;
  *outputLength = static_cast<int>(pic.size);
  return 1;
}

int CH264Dec::Control(int key, void* value) {
  if (!value) return 0;
  switch (key) {
    case kVCodecGetDecodedWidth:
      VCodecWriteInt(value, width_);
      return 1;
    case kVCodecGetDecodedHeight:
      VCodecWriteInt(value, height_);
      return 1;
    case kVCodecZeroCopy:
      zeroCopy_ = VCodecReadInt(value);
      return 1;
    default:
      return 0;
  }
}
