#pragma once
// While flow saving is on, only some SSO commands may be sent: those on the command list and
// those of the listed services (by prefix). Off (the initial state), everything may be sent.
//
// A complete unit; nothing asks it yet. One shared instance (`instance`, created under a
// lock) at any thread; used on "harlthread".

#include <string>
#include <vector>

#include "harl/base/HarlThreadChecker.h"

namespace harl {

class FlowSaveFilter {
 public:
  FlowSaveFilter();
  static FlowSaveFilter& instance();

  bool affordToSend(const std::string& command) const;
  bool needFilter() const {
    LANTREL_DCHECK_ON(checker_);
    return needFilter_;
  }
  void setNeedFilter(bool on) {
    LANTREL_DCHECK_ON(checker_);
    needFilter_ = on;
  }

 private:
  platform::ThreadChecker checker_ = HarlThreadChecker();
  std::vector<std::string> filterCmdList_;
  std::vector<std::string> filterSvrList_;
  bool needFilter_ = false;
};

}  // namespace harl
