/*
 * Feeds compressed frames to a decoding session and turns each picture the session calls back with
 * into the layout chosen through Control. DoCodec works only after a successful Init; its result
 * tells how the submission went, while the picture travels separately through OnDecoded to the
 * base class's HandOut. The callback packs into buffers owned by this object, so the session has
 * to be released before they go.
 */
#include "MediaEngine/VideoCtrl/Hd264Dec.h"

#include <cstring>

#include "MediaEngine/MediaEngineSettings.h"
#include "MediaEngine/VideoCtrl/hw264decoder.h"

Hd264Dec::Hd264Dec() = default;

Hd264Dec::~Hd264Dec() { UnInit(); }

// Returns 1 when open and 0 otherwise. The new session stays in a local until the buffer size is
// accepted, so an early return leaves the object closed.
int Hd264Dec::Init(VCodecParam) {
  if (open_) UnInit();
  // Sessions refused by configuration: no hardware decoder to open, the caller falls back.
  if (mediaengine::H264PlatformSessionRefused()) return 0;
  auto decoder = std::make_unique<hw264decoder>();
  decoder->initdecoder();
  decoder->setDecCallback(this, &Hd264Dec::OnDecoded);
  uint64_t size = kPictureBufferSize;
  if (customMax_ && maxWidth_ > 0 && maxHeight_ > 0) {
    // Widened to 64 bits before multiplying, so large limits reach the range check unwrapped; 1280
    // × 720 gives 1,382,400 bytes.
    size = static_cast<uint64_t>(maxWidth_) * maxHeight_ * 3 / 2;
  }
  // The lower bound matters because OnDecoded copies a whole DecodedPicture into this buffer
  // without checking its size.
  if (size < sizeof(DecodedPicture) || size > 0x7FFFFFFF) return 0;
  picture_.assign(size, 0);
  decoder_ = std::move(decoder);
  open_ = true;
  return 1;
}

int Hd264Dec::UnInit() {
  bool wasOpen = open_.load();
  if (decoder_) {
    // Released before the buffers are cleared, since the session's callback writes into them.
    decoder_->releasedecoder();
    decoder_.reset();
  }
  open_ = false;
  picture_.clear();
  copy_.clear();
  FreeHeld();
  return wasOpen ? 1 : 0;
}

int Hd264Dec::GetAbility(CodecAbility** record) {
  // Width, height, macroblocks per second, frame rate.
  return FillAbility(record, CodecAbility{1920, 1200, 270000, 30});
}

int Hd264Dec::DoCodec(const uint8_t* data, int length, uint32_t frameArg, int frameType) {
  if (!open_ || !data || length < 0 || !decoder_) return 0;
  // A key frame must get its session first; if that fails, the frame is not submitted.
  if (frameType == 0 && !decoder_->createdecoder(data, length, 3)) return 0;
  return decoder_->dodecoder(data, length, static_cast<int>(frameArg), customMax_ ? 1 : 0,
                             frameType == 0 ? 1 : 0, frameType);
}

void Hd264Dec::OnDecoded(void* owner, uint8_t* y, uint8_t* u, uint8_t* v, int width, int height,
                         int strideY, int strideUV, int frameIndex, int dataFormat, int frameType,
                         void* image) {
  auto* self = static_cast<Hd264Dec*>(owner);
  if (!self || !self->open_ || !y || !u || !v || width <= 0 || height <= 0) return;
  bool zeroCopy = self->zeroCopy_ != 0;
  if (zeroCopy) {
    DecodedPicture pic;
    pic.planes[0] = y;
    pic.planes[1] = u;
    pic.planes[2] = v;
    pic.strides[0] = strideY;
    pic.strides[1] = strideUV;
    pic.strides[2] = strideUV;
    pic.width = width;
    pic.height = height;
    pic.chromaFormat = dataFormat == 3 ? 3 : 0;
    pic.image = image;
    // The descriptor is copied into a member because `pic` ends with this block while HandOut
    // still needs it.
    std::memcpy(self->picture_.data(), &pic, sizeof pic);
  }
  // Stored ahead of the size limit, so a dropped picture still updates the known dimensions.
  self->decodedWidth_ = width;
  self->decodedHeight_ = height;
  bool custom = self->customMax_ != 0;
  if (!custom && (width > 1920 || height > 1920)) return;
  uint32_t size = static_cast<uint32_t>(width) * height * 3 / 2;
  uint8_t* output = self->picture_.data();
  // With customMax_ set the picture is packed even in zero-copy mode, and `output` then points at
  // the packed bytes instead of the descriptor.
  if (custom || !zeroCopy) {
    std::vector<uint8_t>& out = self->copy_;
    // Reallocated only when the picture size changes; a steady stream reuses the storage.
    if (out.size() != size) out.assign(size, 0);
    uint8_t* dst = out.data();
    const int mode = self->chromaMode_;
    if (dataFormat == 0 && mode == 0) {
      uint8_t* const planes[3] = {y, u, v};
      VCodecPackI420(dst, planes, strideY, strideUV, strideUV, width, height);
    } else {
      // Only luma is copied here; `dst` then marks where the chroma branches below start writing.
      VCodecCopyPlane(dst, y, strideY, width, height);
      dst += width * height;
    }
    if (dataFormat == 3 && mode == 0) {
      uint8_t* du = dst;
      // Splits interleaved chroma into two planes, even bytes to U and odd bytes to V. At 640 ×
      // 480, U starts at byte 307,200 and V 76,800 bytes later.
      uint8_t* dv = dst + width * height / 4;
      for (int row = 0; row < height / 2; ++row) {
        const uint8_t* src = u + static_cast<size_t>(row) * strideUV;
        for (int i = 0; i < width / 2; ++i) {
          du[row * (width / 2) + i] = src[2 * i];
          dv[row * (width / 2) + i] = src[2 * i + 1];
        }
      }
    } else if (dataFormat == 3 && mode == 3) {
      VCodecCopyPlane(dst, u, strideUV, width, height / 2);
    }
    output = out.data();
  }
  if (frameType == 0) self->DropHeld();
  // A zero-copy picture is not held even for type 5, because its planes are valid only during this
  // callback.
  self->HandOut(output, size, static_cast<uint32_t>(frameIndex), 0.0f, frameType == 5 && !zeroCopy,
                [] {});
}

int Hd264Dec::Control(int key, void* value, int64_t reserved) {
  if (!value) return 0;
  switch (key) {
    case kVCodecNv12Mode:
      chromaMode_ = VCodecReadInt(value);
      return 1;
    case kVCodecIsHardware:
      VCodecWriteInt(value, 1);
      return 1;
    default:
      return H264DecoderBase::Control(key, value, reserved);
  }
}
