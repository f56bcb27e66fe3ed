#include "harl/base/NetSeqIdMgr.h"

#include "harl/base/HarlLog.h"
#include "platform/Crypto.h"

namespace harl {

NetSeqIdMgr::NetSeqIdMgr() : NetSeqIdMgr(platform::crypto::randomU32() % 1000000u) {}

NetSeqIdMgr::NetSeqIdMgr(std::uint32_t base) {
  std::int32_t a = static_cast<std::int32_t>(base % 1000000u);
  firstSeq_ = nextSeq_ = a + 1;
  firstAppSeq_ = a + 10000001;
}

std::int32_t NetSeqIdMgr::getNextSeq() {
  LANTREL_DCHECK_ON(checker_);
  return nextSeq_++;
}

std::int32_t NetSeqIdMgr::fixSeq(std::int32_t seq) {
  LANTREL_DCHECK_ON(checker_);
  if (seq >= firstSeq_) return seq;
  HARL_LOG(1, "@XX", "Notice: fix a seqId:%d", seq);
  return getNextSeq();
}

}  // namespace harl
