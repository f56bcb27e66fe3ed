#include "MediaEngine/VideoCtrl/H264Enc.h"

#include <algorithm>
#include <cstring>

namespace {

// Frame type → reference kind of the slot table.
const int kEncFrameTypeToKind[5] = {0, 4, 3, 2, 1};

}  // namespace

H264Enc::H264Enc() {
  block_ = X264EncoderBlock{};
  block_.field7 = 1;
  block_.maxQp = 51;
  block_.profile = 2;
  block_.speedLevel = 0;
  block_.rcKind = 4;
  block_.bufferLength = 30;
}

H264Enc::~H264Enc() { UnInit(); }

int H264Enc::Init(VCodecParam param) {
  if (open_) return 1;
  block_.width = param.width;
  block_.height = param.height;
  block_.bitRate = param.bitRate;
  block_.frameRate = param.frameRate;
  block_.maxQp = param.maxQp;
  block_.minQp = param.minQp;
  block_.gopA = param.gopA;
  block_.gopB = param.gopB;
  block_.gopC = param.gopC;
  block_.bufferLength = param.bufferLength;
  bool capFps = true;
  switch (param.encodeMode) {
    case 6:
      block_.rcKind = 5;
      capFps = false;
      break;
    case 3:
      block_.speedLevel = 0;
      block_.rcKind = 3;
      break;
    case 1:
      block_.speedLevel = 1;
      block_.rcKind = 4;
      break;
    case 4:
      block_.speedLevel = 1;
      block_.rcKind = 0;
      capFps = false;
      break;
    default:
      block_.speedLevel = 1;
      block_.rcKind = 0;
      break;
  }
  if (capFps) block_.frameRate = std::min(block_.frameRate, 15);
  maxWidth_ = std::max(maxWidth_, block_.width);
  maxHeight_ = std::max(maxHeight_, block_.height);
  block_.profile = 2;
  if (!encoder_.Open(block_)) return 0;
  open_ = true;
  return 1;
}

int H264Enc::UnInit() {
  if (!open_) return 0;
  encoder_.Close();
  open_ = false;
  return 1;
}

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
  if (!open_) return 0;
  noOutput_ = 0;
  lastFrameArg_ = frameArg;
  const X264EncoderBlock& b = encoder_.Block();
  if (!data || length == 0 || length < b.width * b.height * 3 / 2 || nextFrameType_ > 4 ||
      nextFrameType_ < 0) {
    return 0;
  }
  uint8_t* out = nullptr;
  float qp = 0;
  int size = encoder_.Encode(data, kEncFrameTypeToKind[nextFrameType_], &out, &qp);
  if (size <= 0) {
    noOutput_ = 1;
    return 1;
  }
  if (callback_) callback_(user_, out, size, frameArg, qp);
  return 1;
}

int H264Enc::Control(int key, void* value, int64_t) {
  if (!value) return 0;
  X264EncoderBlock& b = block_;
  switch (key) {
    case kVCodecFrameRate:
    case kVCodecBitRate:
    case kVCodecMinQp:
    case kVCodecMaxQp: {
      int v = VCodecReadInt(value);
      int* field = key == kVCodecFrameRate ? &b.frameRate
                   : key == kVCodecBitRate ? &b.bitRate
                   : key == kVCodecMinQp   ? &b.minQp
                                           : &b.maxQp;
      if (*field != v) {
        *field = v;
        encoder_.Reconfigure(b.bitRate, b.frameRate, b.minQp, b.maxQp);
      }
      return 1;
    }
    case kVCodecFrameType:
      nextFrameType_ = VCodecReadInt(value);
      return 1;
    case kVCodecGopA:
    case kVCodecGopB:
    case kVCodecGopC: {
      int v = VCodecReadInt(value);
      int* field = key == kVCodecGopA ? &b.gopA : key == kVCodecGopB ? &b.gopB : &b.gopC;
      if (*field != v) {
        *field = v;
        encoder_.SetGop(b.gopA, b.gopB, b.gopC);
      }
      return 1;
    }
    case kVCodecGetFrameRate: {
      // Only the low byte: callers clear the value first.
      uint8_t low = static_cast<uint8_t>(encoder_.Block().frameRate & 0xFF);
      std::memcpy(value, &low, 1);
      return 1;
    }
    case kVCodecGetBitRate:
      VCodecWriteInt(value, encoder_.Block().bitRate);
      return 1;
    case kVCodecGetWidth:
      VCodecWriteInt(value, encoder_.Block().width);
      return 1;
    case kVCodecGetHeight:
      VCodecWriteInt(value, encoder_.Block().height);
      return 1;
    case kVCodecGetNoOutput:
      VCodecWriteInt(value, noOutput_);
      return 1;
    case kVCodecQueryDouble:
      return 1;
    case kVCodecSetSize: {
      int32_t size[2];
      std::memcpy(size, value, sizeof size);
      if (size[0] <= 0 || size[1] <= 0) return 1;
      b.width = size[0];
      b.height = size[1];
      maxWidth_ = std::max(maxWidth_, b.width);
      maxHeight_ = std::max(maxHeight_, b.height);
      if (open_ && !encoder_.Open(b)) open_ = false;
      return 1;
    }
    case kVCodecRefPoc:
      VCodecWriteInt(value, encoder_.RefPoc());
      return 1;
    case kVCodecLastPoc:
      VCodecWriteInt(value, encoder_.LastPoc());
      return 1;
    case kVCodecRefLost:
      encoder_.MarkLost(VCodecReadInt(value));
      return 1;
    case kVCodecRefWindow:
      encoder_.SetRefWindow(std::min(VCodecReadInt(value), 15));
      return 1;
    case kVCodecRefAck:
      encoder_.MarkAcked(VCodecReadInt(value));
      return 1;
    case kVCodecLastIsRef:
      VCodecWriteInt(value, encoder_.LastIsRef());
      return 1;
    case kVCodecRefSelect:
      encoder_.SetRefSelect(VCodecReadInt(value));
      return 1;
    default:
      return 0;
  }
}
