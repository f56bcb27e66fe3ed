#pragma once
// SSO sequence numbers of the framework's own requests. At start a = (secure random) mod
// 1,000,000; framework numbers start at a + 1, the application's first number is
// a + 10,000,001, so the two ranges do not meet in practice. Lives on "harlthread".

#include <cstdint>

#include "harl/base/HarlThreadChecker.h"

namespace harl {

class NetSeqIdMgr {
 public:
  NetSeqIdMgr();
  // For tests: a fixed a.
  explicit NetSeqIdMgr(std::uint32_t base);

  std::int32_t getNextSeq();
  // A number below the first framework number is replaced by a fresh one (and logged).
  std::int32_t fixSeq(std::int32_t seq);
  std::int32_t GetFirstAppSeq() const { return firstAppSeq_; }
  std::int32_t GetFirstSeq() const { return firstSeq_; }
  bool IsValidSeq(std::int32_t seq) const { return true; }

 private:
  std::int32_t firstSeq_;
  std::int32_t nextSeq_;
  std::int32_t firstAppSeq_;
  platform::ThreadChecker checker_ = HarlThreadChecker();
};

}  // namespace harl
