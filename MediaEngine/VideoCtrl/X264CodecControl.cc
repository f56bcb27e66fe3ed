/*
 * Holds the settings and per-frame checks that both faces of the software encoder rely on. Control
 * writes settings into a local parameter block and passes changes on to the encoder, Open hands
 * that block over whole, and Encode combines the stored frame type with the caller's picture.
 * Queries are answered from the encoder's own block, not from the local one.
 */
#include "MediaEngine/VideoCtrl/X264CodecControl.h"

#include <algorithm>
#include <cstring>

#include "MediaEngine/VideoCtrl/VCodec.h"

namespace {

// Frame type → reference kind of the slot table.
const int kFrameTypeToKind[5] = {0, 4, 3, 2, 1};

}  // namespace

// A refused reopening also clears open_, so Encode then rejects frames until an Open succeeds.
bool X264CodecControl::Open() {
  open_ = encoder_.Open(block_) != 0;
  return open_;
}

bool X264CodecControl::Close() {
  if (!open_) return false;
  encoder_.Close();
  open_ = false;
  return true;
}

bool X264CodecControl::Encode(const uint8_t* data, int length, uint8_t** out, int* size,
                              float* qp) {
  if (!open_) return false;
  const X264EncoderBlock& b = encoder_.Block();
  // The length must cover a packed 4:2:0 picture: 640 × 480 needs 460800 bytes. The type test also
  // keeps the table index below within its five entries.
  if (!data || length <= 0 || length < b.width * b.height * 3 / 2 || nextFrameType_ < 0 ||
      nextFrameType_ > 4) {
    return false;
  }
  *size = encoder_.Encode(data, kFrameTypeToKind[nextFrameType_], out, qp);
  return true;
}

int X264CodecControl::Control(int key, void* value) {
  if (!value) return 0;
  X264EncoderBlock& b = block_;
  switch (key) {
    case kVCodecFrameRate:
    case kVCodecBitRate:
    case kVCodecMinQp:
    case kVCodecMaxQp: {
      const int v = VCodecReadInt(value);
      int* field = key == kVCodecFrameRate ? &b.frameRate
                   : key == kVCodecBitRate ? &b.bitRate
                   : key == kVCodecMinQp   ? &b.minQp
                                           : &b.maxQp;
      // The encoder is left alone when nothing changed, unless the face asked for repeats to go
      // through. All four values travel together, so the block must hold the other three
      // correctly.
      if (*field != v || applyUnchanged_) {
        *field = v;
        encoder_.Reconfigure(b.bitRate, b.frameRate, b.minQp, b.maxQp);
      }
      return 1;
    }
    case kVCodecFrameType:
      // Stored unchecked, since Encode does the range test. Encode doesn't reset it, so the type
      // holds for later frames until this key is set again.
      nextFrameType_ = VCodecReadInt(value);
      return 1;
    case kVCodecGopA:
    case kVCodecGopB:
    case kVCodecGopC: {
      const int v = VCodecReadInt(value);
      int* field = key == kVCodecGopA ? &b.gopA : key == kVCodecGopB ? &b.gopB : &b.gopC;
      if (*field != v || applyUnchanged_) {
        *field = v;
        encoder_.SetGop(b.gopA, b.gopB, b.gopC);
      }
      return 1;
    }
    case kVCodecGetFrameRate: {
      // Only the low byte: callers clear the value first.
      const uint8_t low = static_cast<uint8_t>(encoder_.Block().frameRate & 0xFF);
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
    // Accepted without touching the caller's value.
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
      // Caps the window at 15 from above only; smaller values pass unchanged.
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
