#pragma once
// The parameters of a video upload; every field but path and busiId reaches the wire as the
// upload's VideoCfg. `reset` restores the initial values (action "MultipartUploadVodFile",
// region "gz", numbers 0, texts and tags empty) and leaves path and busiId alone.
//
// Thread safety: a value; one thread at a time.

#include <cstdint>
#include <string>
#include <vector>

namespace openfalmo {

class VideoUploadParam {
 public:
  VideoUploadParam() { reset(); }
  VideoUploadParam(std::string path, uint32_t busiId) : path_(std::move(path)), busiId_(busiId) {
    reset();
  }

  void reset();

  const std::string& getPath() const { return path_; }
  void setPath(std::string v) { path_ = std::move(v); }
  uint32_t getBusiId() const { return busiId_; }
  void setBusiId(uint32_t v) { busiId_ = v; }
  uint32_t getThumbSize() const { return thumbSize_; }
  void setThumbSize(uint32_t v) { thumbSize_ = v; }
  uint32_t getVideoSize() const { return videoSize_; }
  void setVideoSize(uint32_t v) { videoSize_ = v; }
  const std::string& getAction() const { return action_; }
  void setAction(std::string v) { action_ = std::move(v); }
  const std::string& getRegion() const { return region_; }
  void setRegion(std::string v) { region_ = std::move(v); }
  uint64_t getTimestamp() const { return timestamp_; }
  void setTimestamp(uint64_t v) { timestamp_ = v; }
  uint64_t getNonce() const { return nonce_; }
  void setNonce(uint64_t v) { nonce_ = v; }
  const std::string& getSecretId() const { return secretId_; }
  void setSecretId(std::string v) { secretId_ = std::move(v); }
  const std::string& getSignature() const { return signature_; }
  void setSignature(std::string v) { signature_ = std::move(v); }
  const std::vector<std::string>& getTags() const { return tags_; }
  void setTags(std::vector<std::string> v) { tags_ = std::move(v); }
  uint32_t getClassId() const { return classId_; }
  void setClassId(uint32_t v) { classId_ = v; }
  uint32_t getIsTranscode() const { return isTranscode_; }
  void setIsTranscode(uint32_t v) { isTranscode_ = v; }
  uint32_t getIsScreenshot() const { return isScreenshot_; }
  void setIsScreenshot(uint32_t v) { isScreenshot_ = v; }
  uint32_t getIsWatermark() const { return isWatermark_; }
  void setIsWatermark(uint32_t v) { isWatermark_ = v; }
  const std::string& getNotifyUrl() const { return notifyUrl_; }
  void setNotifyUrl(std::string v) { notifyUrl_ = std::move(v); }

  // The part of the path after the last "/" or "\\" (the whole path without either).
  std::string baseName() const;

 private:
  std::string path_;
  uint32_t busiId_ = 0;
  uint32_t thumbSize_ = 0;
  uint32_t videoSize_ = 0;
  std::string action_;
  std::string region_;
  uint64_t timestamp_ = 0;
  uint64_t nonce_ = 0;
  std::string secretId_;
  std::string signature_;
  std::vector<std::string> tags_;
  uint32_t classId_ = 0;
  uint32_t isTranscode_ = 0;
  uint32_t isScreenshot_ = 0;
  uint32_t isWatermark_ = 0;
  std::string notifyUrl_;
};

}  // namespace openfalmo
