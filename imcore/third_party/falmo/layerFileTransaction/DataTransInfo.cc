/*
 * Gives the code that encodes a request one view of a data block and of the transfer it belongs
 * to. The block's own state is its buffer, length and pair of dots; everything else is asked of
 * the owner at each call, so an answer follows the owner's current state. Without an owner the
 * getters return 0 or empty values, so callers cannot tell a missing owner from an unset field.
 */
#include "imcore/third_party/falmo/layerFileTransaction/DataTransInfo.h"

#include "imcore/third_party/falmo/utils/FalmoLog.h"

namespace openfalmo {
namespace {
constexpr char kDataTransInfoSource[] =
    "imcore/third_party/falmo/layerFileTransaction/dataTransInfo";
}  // namespace

// Lets the owner prepare this block, then lends out the buffer. The pointer leads into `data_`, so
// it holds only while the block exists and its buffer is unchanged. Either output may be null.
// Without an owner, whatever the buffer already holds is returned.
int DataTransInfo::getData(const uint8_t** data, uint64_t* length) {
  const int r = owner_ ? owner_->getData(this) : 0;
  if (r < 0) {
    // Swapping with an empty vector gives the memory back, which `clear` would not do.
    std::vector<uint8_t>().swap(data_);
    if (data) *data = nullptr;
    if (length) *length = 0;
    FALMO_LOG(kDataTransInfoSource, 1, "getFileData error, ret:%d\n", r);
    return r;
  }
  // The length never reaches past what the owner put in the buffer.
  if (length_ > data_.size()) length_ = data_.size();
  // An empty buffer always gives a null pointer, and its length has just been cut to 0, so the two
  // outputs agree.
  if (data) *data = data_.empty() ? nullptr : data_.data();
  if (length) *length = length_;
  return 0;
}

// Passes the block's own dots to the owner with 0 as the third argument; without an owner it does
// nothing.
void DataTransInfo::resetDotStatus() {
  if (owner_) owner_->setDots(firstDot_, lastDot_, 0);
}

uint32_t DataTransInfo::getTransId() const {
  // The owner's id is narrowed to 32 bits, so a larger value would keep only its low half.
  return owner_ ? static_cast<uint32_t>(owner_->getTransId()) : 0;
}
int32_t DataTransInfo::getTransType() const { return owner_ ? owner_->getTransType() : 0; }
uint32_t DataTransInfo::getBusiId() const { return owner_ ? owner_->getBusiId() : 0; }
uint64_t DataTransInfo::getSessionId() const { return owner_ ? owner_->getSessionId() : 0; }
std::string DataTransInfo::getFileMd5() const { return owner_ ? owner_->getFileMd5() : ""; }
std::string DataTransInfo::getCmd() const { return owner_ ? owner_->getCmd() : ""; }
std::string DataTransInfo::getUrl() const { return owner_ ? owner_->getUrl() : ""; }
uint32_t DataTransInfo::getThumbSize() const { return owner_ ? owner_->getThumbSize() : 0; }
uint32_t DataTransInfo::getVideoSize() const { return owner_ ? owner_->getVideoSize() : 0; }
std::string DataTransInfo::getName() const { return owner_ ? owner_->getName() : ""; }
std::string DataTransInfo::getAction() const { return owner_ ? owner_->getAction() : ""; }
std::string DataTransInfo::getRegion() const { return owner_ ? owner_->getRegion() : ""; }
uint64_t DataTransInfo::getTimestamp() const { return owner_ ? owner_->getTimestamp() : 0; }
uint64_t DataTransInfo::getNonce() const { return owner_ ? owner_->getNonce() : 0; }
std::string DataTransInfo::getSecretId() const { return owner_ ? owner_->getSecretId() : ""; }
std::string DataTransInfo::getSignature() const { return owner_ ? owner_->getSignature() : ""; }
std::vector<std::string> DataTransInfo::getTags() const {
  // The empty vector is spelled out because a bare {} cannot be an operand of the conditional
  // operator.
  return owner_ ? owner_->getTags() : std::vector<std::string>{};
}
uint32_t DataTransInfo::getClassId() const { return owner_ ? owner_->getClassId() : 0; }
uint32_t DataTransInfo::getIsTranscode() const { return owner_ ? owner_->getIsTranscode() : 0; }
uint32_t DataTransInfo::getIsScreenshot() const { return owner_ ? owner_->getIsScreenshot() : 0; }
uint32_t DataTransInfo::getIsWatermark() const { return owner_ ? owner_->getIsWatermark() : 0; }
std::string DataTransInfo::getNotifyUrl() const { return owner_ ? owner_->getNotifyUrl() : ""; }
std::vector<ApplyDownloadItem> DataTransInfo::getApplyDownloadReqs() const {
  return owner_ ? owner_->getApplyDownloadReqs() : std::vector<ApplyDownloadItem>{};
}

}  // namespace openfalmo
