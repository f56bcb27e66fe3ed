#include "MediaEngine/VideoCtrl/CX264Enc.h"

#include <cstring>

namespace {

const int kXEncFrameTypeToKind[5] = {0, 4, 3, 2, 1};

}  // namespace

CX264Enc::~CX264Enc() { UnInit(); }

int CX264Enc::Init(VCodecParam param) {
  if (open_) return 1;
  X264EncoderBlock b;
  b.width = param.width;
  b.height = param.height;
  b.profile = param.codecType == 4 ? 1 : (param.codecType == 5 ? 2 : 0);
  b.maxQp = param.frameRate;
  b.minQp = param.maxQp;
  switch (param.minQp) {
    case 1:
      b.rcKind = 1;
      break;
    case 2:
      b.rcKind = 2;
      break;
    case 4:
      b.rcKind = 4;
      break;
    case 6:
      b.rcKind = 5;
      break;
    default:
      b.rcKind = 0;
      break;
  }
  b.bufferLength = param.gopC;
  b.bitRate = 200;
  b.frameRate = 15;
  b.gopA = 15;
  b.gopB = 0;
  b.gopC = 0;
  b.speedLevel = 1;
  block_ = b;
  if (!encoder_.Open(block_)) return 0;
  open_ = true;
  return 1;
}

int CX264Enc::UnInit() {
  if (!open_) return 0;
  encoder_.Close();
  open_ = false;
  return 1;
}

int CX264Enc::DoCodec(const uint8_t* input, int length, uint8_t** output, int* outputLength) {
  if (!open_ || !input || !output || !outputLength) return 0;
  *output = nullptr;
  *outputLength = 0;
  const X264EncoderBlock& b = encoder_.Block();
  if (length <= 0 || length < b.width * b.height * 3 / 2 || nextFrameType_ < 0 ||
      nextFrameType_ > 4) {
    return 0;
  }
  uint8_t* out = nullptr;
  float qp = 0;
  int size = encoder_.Encode(input, kXEncFrameTypeToKind[nextFrameType_], &out, &qp);
  if (size > 0) {
    *output = out;
    *outputLength = size;
  }
  return 1;
}

int CX264Enc::Control(int key, void* value) {
  if (!value) return 0;
  X264EncoderBlock& b = block_;
  switch (key) {
    case kVCodecFrameRate:
    case kVCodecBitRate: {
      int v = VCodecReadInt(value);
      (key == kVCodecFrameRate ? b.frameRate : b.bitRate) = v;
      encoder_.Reconfigure(b.bitRate, b.frameRate, b.minQp, b.maxQp);
      return 1;
    }
    case kVCodecMinQp:
    case kVCodecMaxQp: {
      int v = VCodecReadInt(value);
      (key == kVCodecMinQp ? b.minQp : b.maxQp) = v;
      encoder_.Reconfigure(b.bitRate, b.frameRate, b.minQp, b.maxQp);
      return 1;
    }
    case kVCodecFrameType:
      nextFrameType_ = VCodecReadInt(value);
      return 1;
    case kVCodecGopA:
    case kVCodecGopB:
    case kVCodecGopC:
      (key == kVCodecGopA ? b.gopA : key == kVCodecGopB ? b.gopB : b.gopC) = VCodecReadInt(value);
      encoder_.SetGop(b.gopA, b.gopB, b.gopC);
      return 1;
    case kVCodecGetFrameRate: {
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
    case kVCodecQueryDouble:
      return 1;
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
      encoder_.SetRefWindow(VCodecReadInt(value));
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
