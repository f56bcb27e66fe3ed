/*
 * Passes raw pictures to an encoding session and forwards each compressed frame from the session's
 * callback to the user's callback. Along the way OnEncoded keeps the frame type, GOP index and
 * frame count, which Control reports on request. Control also stores rate settings and relays them
 * to the session if there is one. Init has to succeed before DoCodec accepts data, and running it
 * again replaces the session.
 */
#include "MediaEngine/VideoCtrl/Hd264Enc.h"

#include <cstring>

#include "MediaEngine/VideoCtrl/hw264encoder.h"

namespace {

// Writes a single byte and leaves the rest of the caller's storage alone. Larger values keep their
// low eight bits, so a frame count of 300 reads as 44.
void HdEncWriteByte(void* value, int v) {
  uint8_t b = static_cast<uint8_t>(v & 0xFF);
  std::memcpy(value, &b, 1);
}

}  // namespace

Hd264Enc::Hd264Enc() = default;

Hd264Enc::~Hd264Enc() { UnInit(); }

int Hd264Enc::Init(VCodecParam param) {
  if (open_) UnInit();
  // Both flags are cleared before the session is made, so values set earlier through Control do
  // not carry into it.
  bFrame_ = 0;
  vbr_ = 0;
  auto encoder = std::make_unique<hw264encoder>();
  encoder->setEncCallback(this, &Hd264Enc::OnEncoded);
  if (!encoder->initencoder(param.width, param.height, param.bitRate, param.frameRate, bFrame_,
                            vbr_)) {
    return 0;
  }
  // Ownership moves only after initencoder succeeds; on failure the local is destroyed and
  // `encoder_` stays null.
  encoder_ = std::move(encoder);
  bitRate_ = param.bitRate;
  frameRate_ = param.frameRate;
  width_ = param.width;
  height_ = param.height;
  open_ = true;
  return 1;
}

int Hd264Enc::UnInit() {
  bool wasOpen = open_.load();
  if (encoder_) {
    // `open_` is still true here, so a frame delivered during the release passes the check in
    // OnEncoded and reaches the user.
    encoder_->releaseencoder();
    encoder_.reset();
  }
  open_ = false;
  return wasOpen ? 1 : 0;
}

int Hd264Enc::GetVersion(int* out) {
  if (out) *out = 11;
  return 1;
}

int Hd264Enc::SetCallback(void* user, VCodecCallback fn, int64_t extra) {
  user_ = user;
  callback_ = fn;
  extra_ = extra;
  return 1;
}

int Hd264Enc::GetAbility(CodecAbility** record) {
  // A missing record is not an error: there is nothing to fill in and the answer is still 1.
  if (!record || !*record) return 1;
  CodecAbility& a = **record;
  // A macroblock covers 16 × 16 = 256 pixels, so 1280 × 720 at 30 frames gives 108,000 per second.
  // The product is formed in 64 bits to avoid overflow before the division.
  a.maxMbPerSecond =
      static_cast<int32_t>(static_cast<int64_t>(a.maxWidth) * a.maxHeight * a.maxFrameRate / 256);
  a.isEncoder = 1;
  a.maxCodecType = 5;
  return 1;
}

int Hd264Enc::DoCodec(const uint8_t* data, int length, uint32_t frameArg, int) {
  if (!open_ || !data || length < 0 || !encoder_) return 0;
  return encoder_->doencoder(data, length, static_cast<int>(frameArg), 0);
}

void Hd264Enc::OnEncoded(void* owner, uint8_t* data, int length, uint8_t*, int, int frameType,
                         int frameIndex) {
  auto* self = static_cast<Hd264Enc*>(owner);
  if (!self || !self->open_ || !data || length <= 0) return;
  if (frameType == 0) {
    self->lastFrameType_ = 0;
    self->frameCount_ = 0;
    // Worked out in a local and stored once, so a reader on another thread never sees the
    // intermediate 0; after 255 comes 1.
    int next = (self->gopIndex_ + 1) % 256;
    self->gopIndex_ = next == 0 ? 1 : next;
  } else if (frameType == 1) {
    self->lastFrameType_ = self->bFrame_ ? 5 : 1;
    ++self->frameCount_;
  } else {
    self->lastFrameType_ = 6;
    ++self->frameCount_;
  }
  // Called after the counters are updated, so a Control query made inside the callback describes
  // this very frame.
  if (self->callback_) {
    self->callback_(self->user_, data, length, static_cast<uint32_t>(frameIndex), 0.0f);
  }
}

int Hd264Enc::Control(int key, void* value, int64_t) {
  if (!value) return 0;
  switch (key) {
    case kVCodecFrameRate:
      frameRate_ = VCodecReadInt(value);
      // The value is remembered even without a session, but only an existing session is told of
      // it.
      if (encoder_) encoder_->enc_configure_property(1, frameRate_);
      return 1;
    case kVCodecBitRate:
      bitRate_ = VCodecReadInt(value);
      if (encoder_) encoder_->enc_configure_property(2, bitRate_);
      return 1;
    case kVCodecFrameType:
      if (encoder_) encoder_->enc_configure_property(3, VCodecReadInt(value));
      return 1;
    case kVCodecGopA:
      // Sets the base for counting: after writing 41, the next key frame gets index 42.
      gopIndex_ = VCodecReadInt(value);
      return 1;
    case kVCodecMaxKeyInterval:
      if (encoder_) encoder_->set_key_duration(VCodecReadInt(value));
      return 1;
    case kVCodecGetFrameRate:
      HdEncWriteByte(value, frameRate_);
      return 1;
    case kVCodecGetBitRate:
      VCodecWriteInt(value, bitRate_);
      return 1;
    case kVCodecGetWidth:
      VCodecWriteInt(value, width_);
      return 1;
    case kVCodecGetHeight:
      VCodecWriteInt(value, height_);
      return 1;
    case kVCodecGetNoOutput:
      VCodecWriteInt(value, 0);
      return 1;
    case kVCodecGetLastFrameType:
      HdEncWriteByte(value, lastFrameType_);
      return 1;
    case kVCodecGetGopIndex:
      HdEncWriteByte(value, gopIndex_);
      return 1;
    case kVCodecGetFramesSinceKey:
      HdEncWriteByte(value, frameCount_);
      return 1;
    case kVCodecIsHardware:
      VCodecWriteInt(value, 1);
      return 1;
    case kVCodecBFrames:
      // Affects the type code OnEncoded reports from now on; the running session is not told.
      bFrame_ = VCodecReadInt(value);
      return 1;
    case kVCodecVbr:
      vbr_ = VCodecReadInt(value);
      return 1;
    default:
      return 0;
  }
}
