#pragma once
// The real software H.264 encoder behind `VCodec`, with two test hooks: refusing one DoCodec call
// (counted from 0), and recording the values set with chosen `Control` keys.

#include <set>
#include <utility>
#include <vector>

#include "MediaEngine/VideoCtrl/H264Enc.h"

namespace lantrel_test {

class HookedH264Enc : public VCodec {
 public:
  // refuseCall < 0: refuse none. `recorded` may be null.
  HookedH264Enc(int refuseCall, std::set<int> recordKeys,
                std::vector<std::pair<int, int>>* recorded)
      : refuseCall_(refuseCall), recordKeys_(std::move(recordKeys)), recorded_(recorded) {}

  int Init(VCodecParam p) override { return inner_.Init(p); }
  int UnInit() override { return inner_.UnInit(); }
  int GetVersion(int* out) override { return inner_.GetVersion(out); }
  int SetCallback(void* user, VCodecCallback fn, int64_t extra) override {
    return inner_.SetCallback(user, fn, extra);
  }
  int GetAbility(CodecAbility** record) override { return inner_.GetAbility(record); }
  int DoCodec(const uint8_t* data, int length, uint32_t frameArg, int type) override {
    if (calls_++ == refuseCall_) return 0;
    return inner_.DoCodec(data, length, frameArg, type);
  }
  int Control(int key, void* value, int64_t reserved) override {
    if (value && recorded_ && recordKeys_.count(key)) {
      recorded_->emplace_back(key, VCodecReadInt(value));
    }
    return inner_.Control(key, value, reserved);
  }

 private:
  H264Enc inner_;
  int refuseCall_;
  int calls_ = 0;
  std::set<int> recordKeys_;
  std::vector<std::pair<int, int>>* recorded_;
};

}  // namespace lantrel_test
