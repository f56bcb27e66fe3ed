#pragma once
// The piece of a transfer one request carries or asks for: which dots, which byte range, and,
// once fetched, the bytes. Created empty by the request worker, filled by one transfer's
// `getNextSegment` (ready set), then owned by the request. It is also the request's window onto
// its transfer: the head encoders read the transfer's values through the forwarders, which answer
// empty values when there is no owner.
//
// Thread: the engine thread.

#include <cstdint>
#include <string>
#include <vector>

#include "imcore/third_party/falmo/layerFileTransaction/Transaction.h"

namespace openfalmo {

class DataTransInfo {
 public:
  DataTransInfo() = default;

  void setOwner(Transaction* owner) { owner_ = owner; }
  Transaction* getOwner() const { return owner_; }
  void setReady(bool ready) { ready_ = ready; }
  bool isReady() const { return ready_; }

  uint64_t getOffset() const { return offset_; }
  void setOffset(uint64_t v) { offset_ = v; }
  uint64_t getLength() const { return length_; }
  void setLength(uint64_t v) { length_ = v; }
  uint64_t getFileSize() const { return fileSize_; }
  void setFileSize(uint64_t v) { fileSize_ = v; }
  const std::string& getSegMd5() const { return segMd5_; }
  void setSegMd5(std::string v) { segMd5_ = std::move(v); }
  uint32_t getFirstDot() const { return firstDot_; }
  void setFirstDot(uint32_t v) { firstDot_ = v; }
  uint32_t getLastDot() const { return lastDot_; }
  void setLastDot(uint32_t v) { lastDot_ = v; }
  // The buffer the owner fills in its getData.
  std::vector<uint8_t>& dataBuffer() { return data_; }

  // Asks the owner to fill the buffer. On success hands back the buffer (still owned here) and
  // the length field and returns 0; on failure releases the buffer, hands back no data and length
  // 0, logs and returns the owner's code.
  int getData(const uint8_t** data, uint64_t* length);
  // Sets the owner's dots first..last back to 0 (not yet done).
  void resetDotStatus();

  uint32_t getTransId() const;
  int32_t getTransType() const;
  uint32_t getBusiId() const;
  uint64_t getSessionId() const;
  std::string getFileMd5() const;
  std::string getCmd() const;
  std::string getUrl() const;
  uint32_t getThumbSize() const;
  uint32_t getVideoSize() const;
  std::string getName() const;
  std::string getAction() const;
  std::string getRegion() const;
  uint64_t getTimestamp() const;
  uint64_t getNonce() const;
  std::string getSecretId() const;
  std::string getSignature() const;
  std::vector<std::string> getTags() const;
  uint32_t getClassId() const;
  uint32_t getIsTranscode() const;
  uint32_t getIsScreenshot() const;
  uint32_t getIsWatermark() const;
  std::string getNotifyUrl() const;
  std::vector<ApplyDownloadItem> getApplyDownloadReqs() const;

 private:
  Transaction* owner_ = nullptr;
  uint64_t offset_ = 0;
  uint64_t length_ = 0;
  uint64_t fileSize_ = 0;
  std::string segMd5_;
  uint32_t firstDot_ = 0;
  uint32_t lastDot_ = 0;
  std::vector<uint8_t> data_;
  bool ready_ = false;
};

}  // namespace openfalmo
