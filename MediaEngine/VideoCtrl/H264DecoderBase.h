#pragma once
// What the two H.264 decoders behind `VCodec` (software H264Dec, platform-session Hd264Dec) share:
// the done callback, the keys both answer, their ability record, and delayed output.
//
// Keys answered here: 15 and 16 (the last picture's size), 26 (zero copy), 31 to 33 (custom
// maximum size); a face answers its own keys first and passes the rest here.
//
// Delayed output (frame type 5, packed output only): the first such picture is held and gives
// no callback; each later one calls back with the held picture and is held in its place. A key
// frame drops what is held.
//
// The keys may be written on the caller's thread while a platform session's thread reads them
// in its done callback: they are atomics. The held picture belongs to the thread that calls back.

#include <atomic>
#include <cstdint>
#include <memory>

#include "MediaEngine/VideoCtrl/VCodec.h"

class H264DecoderBase : public VCodec {
 public:
  int GetVersion(int* out) final;
  int SetCallback(void* user, VCodecCallback fn, int64_t extra) final;
  int Control(int key, void* value, int64_t reserved) override;

 protected:
  // Writes the first six fields of the ability record (leaves the rest).
  static int FillAbility(CodecAbility** record, const CodecAbility& limits);

  void Call(uint8_t* data, uint32_t size, uint32_t frameArg, float qp) const {
    if (callback_) callback_(user_, data, static_cast<int>(size), frameArg, qp);
  }

  // Hands out `picture` (`size` bytes) directly, or through the held picture when `delayed`;
  // `beforeHeld` runs just before the held picture's callback. 0 when memory for the held
  // picture ran out.
  template <typename BeforeHeld>
  int HandOut(uint8_t* picture, uint32_t size, uint32_t frameArg, float qp, bool delayed,
              BeforeHeld beforeHeld) {
    if (!delayed) {
      Call(picture, size, frameArg, qp);
      return 1;
    }
    if (!held_ || heldSize_ != size) {
      if (!ResizeHeld(size)) return 0;
    } else if (heldValid_) {
      beforeHeld();
      Call(held_.get(), size, frameArg, qp);
    }
    StoreHeld(picture, size);
    return 1;
  }
  void DropHeld() { heldValid_ = false; }
  void FreeHeld();

  void* user_ = nullptr;
  VCodecCallback callback_ = nullptr;
  int64_t extra_ = 0;
  std::atomic<int> zeroCopy_{0};
  std::atomic<int> customMax_{0};
  std::atomic<int> maxWidth_{0};
  std::atomic<int> maxHeight_{0};
  std::atomic<int> decodedWidth_{0};
  std::atomic<int> decodedHeight_{0};

 private:
  bool ResizeHeld(uint32_t size);
  void StoreHeld(const uint8_t* picture, uint32_t size);

  std::unique_ptr<uint8_t[]> held_;
  uint32_t heldSize_ = 0;
  bool heldValid_ = false;
};
