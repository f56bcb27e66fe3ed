#pragma once
// A codec for the video encoder's tests that hands back prepared access units: each DoCodec calls
// the done callback with the next queued unit (or with nothing left, takes the frame and sets the
// no-output flag, key 17). Reads answer the opened size (keys 13, 14) or 0.

#include <pthread.h>

#include <cstdint>
#include <string>
#include <deque>
#include <vector>

#include "MediaEngine/VideoCtrl/VCodec.h"

namespace lantrel_test {

class CannedVideoCodec : public VCodec {
 public:
  explicit CannedVideoCodec(std::deque<std::vector<uint8_t>>* units) : units_(units) {}
  int Init(VCodecParam p) override {
    param = p;
    return 1;
  }
  int UnInit() override { return 1; }
  int GetVersion(int* out) override {
    if (out) *out = 1;
    return 1;
  }
  int SetCallback(void* user, VCodecCallback fn, int64_t) override {
    user_ = user;
    fn_ = fn;
    return 1;
  }
  int GetAbility(CodecAbility**) override { return 1; }
  int DoCodec(const uint8_t* data, int length, uint32_t frameArg, int) override {
    lastInput.assign(data, data + length);
    ++calls;
    threadName = CurrentThreadName();
    noOutput_ = units_->empty() ? 1 : 0;
    if (noOutput_) return 1;
    std::vector<uint8_t> unit = std::move(units_->front());
    units_->pop_front();
    if (fn_) fn_(user_, unit.data(), static_cast<int>(unit.size()), frameArg, 30.0f);
    return 1;
  }
  static std::string CurrentThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
  }

  // The last picture handed in, how many were, and the thread they came on.
  VCodecParam param;  // as opened
  std::vector<uint8_t> lastInput;
  int calls = 0;
  std::string threadName;

  int Control(int key, void* value, int64_t) override {
    if (!value) return 0;
    if (key == kVCodecGetNoOutput) {
      VCodecWriteInt(value, noOutput_);
    } else if (key == kVCodecGetWidth) {
      VCodecWriteInt(value, param.width);
    } else if (key == kVCodecGetHeight) {
      VCodecWriteInt(value, param.height);
    } else if (key == kVCodecGetFrameRate || key == kVCodecGetBitRate) {
      VCodecWriteInt(value, 0);
    }
    return 1;
  }

 private:
  std::deque<std::vector<uint8_t>>* units_;
  void* user_ = nullptr;
  VCodecCallback fn_ = nullptr;
  int noOutput_ = 0;
};

}  // namespace lantrel_test
