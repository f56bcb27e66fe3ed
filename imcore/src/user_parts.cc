#include "imcore/src/user_parts.h"

#include <mutex>

namespace imcore {
namespace {

std::mutex& PartsMutex() {
  static std::mutex mu;
  return mu;
}

// Never destroyed: a user's threads read the parts while the process exits.
UserParts& Parts() {
  static UserParts* const parts = new UserParts;
  return *parts;
}

}  // namespace

void UserParts::Update(const std::function<void(UserParts&)>& change) {
  std::lock_guard<std::mutex> lock(PartsMutex());
  change(Parts());
}

UserParts UserParts::Get() {
  std::lock_guard<std::mutex> lock(PartsMutex());
  return Parts();
}

void UserParts::ResetForTesting() {
  std::lock_guard<std::mutex> lock(PartsMutex());
  Parts() = UserParts();
}

}  // namespace imcore
