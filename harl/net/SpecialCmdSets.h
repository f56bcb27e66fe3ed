#pragma once
// Commands bound to one channel kind: the TCP-only and the HTTP-only set. Filled from the
// upper layer's dictionary (`UpdateVoDataInHarlImpl`); commands are only added. Lives on
// "harlthread".

#include <set>
#include <string>

#include "harl/base/HarlThreadChecker.h"

namespace harl {

class SpecialCmdSets {
 public:
  void AddTcpOnly(const std::string& cmd) {
    LANTREL_DCHECK_ON(checker_);
    tcpOnly_.insert(cmd);
  }
  void AddHttpOnly(const std::string& cmd) {
    LANTREL_DCHECK_ON(checker_);
    httpOnly_.insert(cmd);
  }
  bool Contains(const std::string& cmd) const {
    LANTREL_DCHECK_ON(checker_);
    return IsTcpOnly(cmd) || IsHttpOnly(cmd);
  }
  bool IsTcpOnly(const std::string& cmd) const {
    LANTREL_DCHECK_ON(checker_);
    return tcpOnly_.count(cmd) != 0;
  }
  bool IsHttpOnly(const std::string& cmd) const {
    LANTREL_DCHECK_ON(checker_);
    return httpOnly_.count(cmd) != 0;
  }

 private:
  platform::ThreadChecker checker_ = HarlThreadChecker();
  std::set<std::string> tcpOnly_;
  std::set<std::string> httpOnly_;
};

}  // namespace harl
