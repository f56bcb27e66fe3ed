#include "harl/net/OverLoadChecker.h"

#include <algorithm>

#include "platform/Clock.h"
#include "platform/StringFormat.h"

namespace harl {
namespace {

// Walks `list`: expired entries are collected; a holding match removes only the expired ones
// seen before it and answers true. Without a match every expired entry goes.
bool BlockedBy(std::vector<OverLoadItem>& list, const std::string& name, double now) {
  std::vector<std::size_t> expired;
  bool blocked = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].invalidTime < now) {
      expired.push_back(i);
    } else if (list[i].sCmd == name) {
      blocked = true;
      break;
    }
  }
  for (auto it = expired.rbegin(); it != expired.rend(); ++it) list.erase(list.begin() + *it);
  return blocked;
}

}  // namespace

OverLoadItem::OverLoadItem(std::string cmd, std::string errTips, double invalidTime)
    : sCmd(platform::asciiLower(std::move(cmd))),
      sErrTips(std::move(errTips)),
      invalidTime(invalidTime) {}

OverLoadChecker& OverLoadChecker::instance() {
  static OverLoadChecker* shared = new OverLoadChecker();
  return *shared;
}

OverLoadChecker::OverLoadChecker(platform::Clock* clock)
    : clock_(clock != nullptr ? clock : &platform::Clock::real()) {}

bool OverLoadChecker::canSendCmd(const std::string& command) {
  const std::string cmd = platform::asciiLower(command);
  const double now = static_cast<double>(clock_->wallMs()) / 1000.0;
  if (BlockedBy(overLoadCmdList, cmd, now)) return false;
  const std::string service = cmd.substr(0, cmd.find('.'));
  return !BlockedBy(overLoadSvrList, service, now);
}

std::optional<std::string> OverLoadChecker::getErrTipsForCmd(const std::string& command) const {
  const std::string cmd = platform::asciiLower(command);
  for (const auto& item : overLoadCmdList)
    if (item.sCmd == cmd) return item.sErrTips;
  const std::string service = cmd.substr(0, cmd.find('.'));
  for (const auto& item : overLoadSvrList)
    if (item.sCmd == service) return item.sErrTips;
  return std::nullopt;
}

}  // namespace harl
