#include "harl/OMBRASDK/IGantHelper.h"

#include <mutex>

namespace harl {

namespace {
std::mutex gIGantHelperMu;
std::shared_ptr<IGantHelper>& Slot() {
  static std::shared_ptr<IGantHelper> helper;
  return helper;
}
}  // namespace

void SetGantHelper(std::shared_ptr<IGantHelper> helper) {
  std::lock_guard<std::mutex> lock(gIGantHelperMu);
  Slot() = std::move(helper);
}

std::shared_ptr<IGantHelper> GantHelperInstance() {
  std::lock_guard<std::mutex> lock(gIGantHelperMu);
  return Slot();
}

}  // namespace harl
