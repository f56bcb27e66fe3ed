#pragma once
// The one codec interface of the media engine: every H.264 encoder and decoder (software and
// hardware-session backed) sits behind `VCodec`; the synchronous `XVCodec` is its older sibling.
//
// Results: operations return 1 for success and 0 for failure (or an unhandled key); nothing
// throws. `DoCodec` hands its output to the done callback, on the calling thread for the
// software codecs and on the platform session's thread for the hardware ones.
//
// Output of an encoder: one access unit in Annex B form, `frameArg` of the `DoCodec` call that
// made it, and the frame's average quantiser (0 from the hardware encoder).
// Output of a decoder: packed I420 (Y, then U, then V, no padding) of width × height × 3 / 2
// bytes, or, in zero-copy mode (key 26), a `DecodedPicture` that stays valid during the callback.
//
// Frame types (encoder key 3, decoder `DoCodec`): 0 key frame (IDR); 1..4 P-frame kinds that
// choose reference slots in the software encoder; 5 (decoders only) a reference frame of a
// reordered stream, which switches the decoder to delayed output.

#include <cstddef>
#include <cstdint>
#include <cstring>

// Parameter keys of `Control`. The value points to an int32 unless said otherwise.
enum VCodecKey : int {
  kVCodecFrameRate = 1,  // set frame rate
  kVCodecBitRate = 2,    // set bit rate, kbit/s
  kVCodecFrameType = 3,  // set the frame type of the next DoCodec
  kVCodecNv12Mode = 4,   // hardware decoder: 0 I420 output, 3 keep NV12 chroma
  kVCodecGopA = 5,       // software: GOP value A; hardware: GOP index
  kVCodecGopB = 6,
  kVCodecGopC = 7,
  kVCodecGetFrameRate = 8,  // writes one byte
  kVCodecGetBitRate = 9,
  kVCodecGetWidth = 13,
  kVCodecGetHeight = 14,
  kVCodecGetDecodedWidth = 15,
  kVCodecGetDecodedHeight = 16,
  kVCodecGetNoOutput = 17,
  kVCodecMaxKeyInterval = 19,
  kVCodecGetLastFrameType = 20,   // one byte
  kVCodecGetGopIndex = 21,        // one byte
  kVCodecGetFramesSinceKey = 22,  // one byte
  kVCodecQueryDouble = 24,
  kVCodecSetSize = 25,  // value points to {width, height}
  kVCodecZeroCopy = 26,
  kVCodecMinQp = 28,
  kVCodecMaxQp = 29,
  kVCodecIsHardware = 30,
  kVCodecCustomMax = 31,
  kVCodecMaxWidth = 32,
  kVCodecMaxHeight = 33,
  kVCodecMvSumX = 34,
  kVCodecMvSumY = 35,
  kVCodecMvCount = 36,
  kVCodecBFrames = 38,
  kVCodecVbr = 39,
  kVCodecRefPoc = 44,   // POC of the reference the last frame used
  kVCodecLastPoc = 45,  // POC of the last coded frame
  kVCodecRefLost = 46,  // mark the frame of this POC (and its dependants) lost
  kVCodecRefWindow = 47,
  kVCodecRefAck = 48,
  kVCodecLastIsRef = 49,
  kVCodecRefSelect = 50,
};

// Init's record: fourteen int32 fields, in this order.
struct VCodecParam {
  int32_t codecType = 0;  // 3..5 are H.264; not read by these codecs
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitRate = 0;  // kbit/s
  int32_t frameRate = 0;
  int32_t maxQp = 0;
  int32_t minQp = 0;
  int32_t encodeMode = 0;  // see H264Enc::Init
  int32_t unused8 = 0;
  int32_t gopA = 0;
  int32_t gopB = 0;
  int32_t gopC = 0;
  int32_t bufferLength = 0;  // VBV buffer, 10-ms units
  int32_t unused13 = 0;
};

struct CodecAbility {
  int32_t maxWidth = 0;
  int32_t maxHeight = 0;
  int32_t maxMbPerSecond = 0;
  int32_t maxFrameRate = 0;
  int32_t isEncoder = 0;
  int32_t maxCodecType = 0;
  int32_t field7 = 0;
  int32_t field8 = 0;
};

// A decoded picture handed out without copying; owned by the decoder.
struct DecodedPicture {
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};  // Y, U, V (V = U + 1 for NV12)
  int32_t strides[3] = {0, 0, 0};
  int32_t width = 0;
  int32_t height = 0;
  int32_t chromaFormat = 0;  // 0 planar, 3 interleaved NV12 chroma
  int32_t reserved = 0;
  void* image = nullptr;  // the platform image holding the planes (null from software)
};

using VCodecCallback = void (*)(void* user, uint8_t* data, int length, uint32_t frameArg,
                                float averageQp);

class VCodec {
 public:
  virtual ~VCodec() = default;
  virtual int Init(VCodecParam param) = 0;
  virtual int UnInit() = 0;
  virtual int GetVersion(int* out) = 0;
  virtual int SetCallback(void* user, VCodecCallback fn, int64_t extra) = 0;
  virtual int GetAbility(CodecAbility** record) = 0;
  // Encoders take (frame, length, frameArg) and ignore frameType; decoders take all four.
  virtual int DoCodec(const uint8_t* data, int length, uint32_t frameArg, int frameType) = 0;
  virtual int Control(int key, void* value, int64_t reserved) = 0;
};

// The synchronous codec interface. Init's record is VCodecParam read differently by each
// implementation; DoCodec returns its output through the pointers (valid until the next call).
class XVCodec {
 public:
  virtual ~XVCodec() = default;
  virtual int Init(VCodecParam param) = 0;
  virtual int UnInit() = 0;
  virtual int DoCodec(const uint8_t* input, int length, uint8_t** output, int* outputLength) = 0;
  virtual int Control(int key, void* value) = 0;
};

// The int32 a `Control` value points to, read and written without assuming its alignment.
inline int VCodecReadInt(const void* value) {
  int32_t v = 0;
  std::memcpy(&v, value, sizeof v);
  return v;
}
inline void VCodecWriteInt(void* value, int32_t v) { std::memcpy(value, &v, sizeof v); }

// Copies `rows` rows of `width` bytes from a plane laid out with `stride` into packed `dst`: one
// copy when the rows already touch each other, else one per row.
inline void VCodecCopyPlane(uint8_t* dst, const uint8_t* src, int stride, int width, int rows) {
  if (width <= 0 || rows <= 0) return;
  if (stride == width) {
    std::memcpy(dst, src, static_cast<size_t>(width) * static_cast<size_t>(rows));
    return;
  }
  for (int row = 0; row < rows; ++row) {
    std::memcpy(dst + static_cast<size_t>(row) * width, src + static_cast<ptrdiff_t>(row) * stride,
                static_cast<size_t>(width));
  }
}

// Packs a picture of planar 4:2:0 planes (`planes` Y, U, V with their strides) into packed I420 at
// `dst` (width × height × 3 / 2 bytes), each plane by VCodecCopyPlane.
inline void VCodecPackI420(uint8_t* dst, uint8_t* const planes[3], int strideY, int strideU,
                           int strideV, int width, int height) {
  VCodecCopyPlane(dst, planes[0], strideY, width, height);
  dst += static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t chroma = static_cast<size_t>(width / 2) * static_cast<size_t>(height / 2);
  VCodecCopyPlane(dst, planes[1], strideU, width / 2, height / 2);
  VCodecCopyPlane(dst + chroma, planes[2], strideV, width / 2, height / 2);
}
