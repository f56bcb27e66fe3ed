#pragma once
// Which SSO commands may be sent now: entries of whole command names and of service names (the
// part before the first "."), each holding until its expiry time (wall-clock seconds, an entry
// whose time equals now still holds). Names are compared in lower case. Nothing in this system
// adds entries, so every command may be sent; the checker stands ready for a server that
// announces overloaded commands.
//
// Thread: callers use one checker from one thread; `instance` is safe from any thread.

#include <optional>
#include <string>
#include <vector>

namespace platform {
class Clock;
}

namespace harl {

struct OverLoadItem {
  OverLoadItem(std::string cmd, std::string errTips, double invalidTime);
  std::string sCmd;  // stored in lower case
  std::string sErrTips;
  double invalidTime = 0;  // seconds since 1970
};

class OverLoadChecker {
 public:
  static OverLoadChecker& instance();
  // `clock` gives the wall time (the real clock when null).
  explicit OverLoadChecker(platform::Clock* clock = nullptr);

  bool canSendCmd(const std::string& command);
  std::optional<std::string> getErrTipsForCmd(const std::string& command) const;

  std::vector<OverLoadItem> overLoadCmdList;
  std::vector<OverLoadItem> overLoadSvrList;

 private:
  platform::Clock* clock_;
};

}  // namespace harl
