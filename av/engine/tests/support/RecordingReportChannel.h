#pragma once
// The signalling channel the quality statistics send a stay's report through, standing in for
// the AV SDK's (which its start-up registers under `kAVQualityReportChannelName`): it keeps each
// report's kind and bytes. `available = false` plays a process without a channel (`Hold` answers
// null).
//
// Thread safety: any thread (a lock guards the reports).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "av/engine/Include/AVQualityServices.h"

namespace avengine_test {

class RecordingReportChannel final : public morvane::av::AVQualityReportChannel,
                                     public std::enable_shared_from_this<RecordingReportChannel> {
 public:
  struct Report {
    std::int32_t kind = 0;
    std::string bytes;
  };

  std::unique_ptr<Sender> Hold() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!available_) return nullptr;
    return std::make_unique<RecordingSender>(shared_from_this());
  }
  void SetAvailable(bool available) {
    std::lock_guard<std::mutex> lock(mutex_);
    available_ = available;
  }
  std::vector<Report> Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

 private:
  class RecordingSender final : public Sender {
   public:
    explicit RecordingSender(std::shared_ptr<RecordingReportChannel> channel)
        : channel_(std::move(channel)) {}
    void Send(std::int32_t kind, const std::string& bytes) override {
      std::lock_guard<std::mutex> lock(channel_->mutex_);
      channel_->reports_.push_back({kind, bytes});
    }

   private:
    std::shared_ptr<RecordingReportChannel> channel_;
  };

  std::mutex mutex_;
  bool available_ = true;        // guarded by mutex_
  std::vector<Report> reports_;  // guarded by mutex_
};

}  // namespace avengine_test
