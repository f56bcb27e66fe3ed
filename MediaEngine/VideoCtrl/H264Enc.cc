/*
 * Fills the encoder's parameter block from the caller's settings and runs frames through it,
 * calling back with the coded data. Init writes the block before opening, since Open takes its
 * settings from there; a later size change edits the same block and opens again. DoCodec needs an
 * open encoder, and its no-output flag stays readable through Control until the next frame.
 */
#include "MediaEngine/VideoCtrl/H264Enc.h"

#include <algorithm>
#include <cstring>

H264Enc::H264Enc() = default;

H264Enc::~H264Enc() { UnInit(); }

int H264Enc::Init(VCodecParam param) {
  // An encoder already open keeps its settings: the new parameters are ignored and the call
  // reports success.
  if (control_.IsOpen()) return 1;
  X264EncoderBlock& b = control_.block();
  b.width = param.width;
  b.height = param.height;
  b.bitRate = param.bitRate;
  b.frameRate = param.frameRate;
  b.maxQp = param.maxQp;
  b.minQp = param.minQp;
  b.gopA = param.gopA;
  b.gopB = param.gopB;
  b.gopC = param.gopC;
  b.bufferLength = param.bufferLength;
  bool capFps = true;
  switch (param.encodeMode) {
    case 6:
      // Speed level is left at whatever the block already holds.
      b.rcKind = 5;
      capFps = false;
      break;
    case 3:
      b.speedLevel = 0;
      b.rcKind = 3;
      break;
    case 1:
      b.speedLevel = 1;
      b.rcKind = 4;
      break;
    case 4:
      b.speedLevel = 1;
      b.rcKind = 0;
      capFps = false;
      break;
    default:
      b.speedLevel = 1;
      b.rcKind = 0;
      break;
  }
  // A request for 30 becomes 15, while 10 stays 10.
  if (capFps) b.frameRate = std::min(b.frameRate, 15);
  maxWidth_ = std::max(maxWidth_, b.width);
  maxHeight_ = std::max(maxHeight_, b.height);
  b.profile = 2;
  return control_.Open() ? 1 : 0;
}

int H264Enc::UnInit() { return control_.Close() ? 1 : 0; }

int H264Enc::GetVersion(int* out) {
  if (out) *out = 11;
  return 1;
}

int H264Enc::SetCallback(void* user, VCodecCallback fn, int64_t) {
  user_ = user;
  callback_ = fn;
  return 1;
}

int H264Enc::GetAbility(CodecAbility** record) {
  if (!record || !*record) return 1;
  CodecAbility& a = **record;
  a.maxWidth = 320;
  a.maxHeight = 240;
  a.maxMbPerSecond = 4500;
  a.maxFrameRate = 15;
  a.isEncoder = 1;
  a.maxCodecType = 5;
  a.field7 = 1;
  a.field8 = 0;
  return 1;
}

int H264Enc::DoCodec(const uint8_t* data, int length, uint32_t frameArg, int) {
  if (!control_.IsOpen()) return 0;
  // Cleared before encoding, so a failed encode does not leave the flag of an earlier frame
  // standing.
  noOutput_ = 0;
  lastFrameArg_ = frameArg;
  uint8_t* out = nullptr;
  int size = 0;
  float qp = 0;
  if (!control_.Encode(data, length, &out, &size, &qp)) return 0;
  if (size <= 0) {
    noOutput_ = 1;
    return 1;
  }
  if (callback_) callback_(user_, out, size, frameArg, qp);
  return 1;
}

int H264Enc::Control(int key, void* value, int64_t) {
  if (!value) return 0;
  switch (key) {
    case kVCodecGetNoOutput:
      VCodecWriteInt(value, noOutput_);
      return 1;
    case kVCodecSetSize: {
      int32_t size[2];
      // Copied rather than cast, as the caller's pointer need not be aligned for int32_t.
      std::memcpy(size, value, sizeof size);
      // A size that is not positive is ignored, yet reported as handled.
      if (size[0] <= 0 || size[1] <= 0) return 1;
      X264EncoderBlock& b = control_.block();
      b.width = size[0];
      b.height = size[1];
      maxWidth_ = std::max(maxWidth_, b.width);
      maxHeight_ = std::max(maxHeight_, b.height);
      // The library cannot resize an open encoder: it is reopened at the new size.
      if (control_.IsOpen()) control_.Open();
      return 1;
    }
    default:
      return control_.Control(key, value);
  }
}
