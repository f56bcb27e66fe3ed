#include "harl/OMBRASDK/IGantHelper.h"

#include <mutex>

namespace harl {

namespace {
std::mutex gIGantHelperMu;
// Never destroyed: the access threads ask for it while the process exits.
std::shared_ptr<IGantHelper>& Slot() {
  static auto* const helper = new std::shared_ptr<IGantHelper>;
  return *helper;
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
