#pragma once
// One upload: a picture (optionally recompressed first), a file, a video with its thumbnail in
// one file, or a voice recording.
//
// initTransaction: size query → (pictures) recompression when a level is given → the kind's size
// limit → open, whole-file MD5, bitmap (resume dots acknowledged). Segments are read from the
// file on demand with their own MD5. A reply either fails the upload, completes it (download
// addresses), or acknowledges its segment; when everything was sent but the server still misses
// bytes, the dots from its next offset are sent again.
//
// Results to the callback: any number of OnProgress, then exactly one OnError or OnSuccess,
// cancellations included (silent ones too: they only skip the report line). Every ending but a
// failed initTransaction closes the transfer's report line and queues its upload.
//
// Codes: -1000 not readable, -999 no size (or an empty file), -998 too big, -997 cancelled,
// -996 a segment read failed, -994 compression failed (the source is sent), -993 no memory,
// -989 video sizes do not add up, -983 completed without an address, -980 MD5 read failed twice.
//
// Threads: the engine thread; `onTransCancel` and `getProgress` also from the manager's caller
// under the worker's lock.

#include <cstdint>
#include <string>
#include <vector>

#include "imcore/third_party/falmo/layerFileTransaction/Transaction.h"
#include "imcore/third_party/falmo/layerFileTransaction/VideoUploadParam.h"

namespace openfalmo {

// The manager's upload kinds.
enum UpKind : uint32_t {
  kUpPicture = 0,
  kUpFile = 1,
  kUpVideo = 2,
  kUpVoice = 3,
};

inline constexpr uint64_t kMaxPictureBytes = 0x1300000;  // 19,922,944
inline constexpr uint64_t kMaxFileBytes = 0x3200000;     // 52,428,800 (files and videos)
inline constexpr uint64_t kMaxVoiceBytes = 0x1400000;    // 20,971,520

class FalmoUpTransaction : public Transaction {
 public:
  FalmoUpTransaction(ITransactionWorker* transWorker, IRequestWorker* reqWorker, int32_t transId,
                     std::string path, uint32_t busiId, ITransCallback* callback, uint32_t kind,
                     uint32_t level, uint64_t resumeOffset, const VideoUploadParam* video);
  ~FalmoUpTransaction() override;

  int initTransaction() override;
  int getNextSegment(DataTransInfo* info) override;
  int getData(DataTransInfo* info) override;
  int handleResponse(FalmoResponse* rsp, DataTransInfo* info) override;
  int onTransFail(int code, const std::string& text) override;
  int onTransCancel(bool silent) override;
  int getProgress() override;

  uint32_t getThumbSize() override { return thumbSize_; }
  uint32_t getVideoSize() override { return videoSize_; }
  std::string getName() override;
  std::string getAction() override { return action_; }
  std::string getRegion() override { return region_; }
  uint64_t getTimestamp() override { return timestamp_; }
  uint64_t getNonce() override { return nonce_; }
  std::string getSecretId() override { return secretId_; }
  std::string getSignature() override { return signature_; }
  std::vector<std::string> getTags() override { return tags_; }
  uint32_t getClassId() override { return classId_; }
  uint32_t getIsTranscode() override { return isTranscode_; }
  uint32_t getIsScreenshot() override { return isScreenshot_; }
  uint32_t getIsWatermark() override { return isWatermark_; }
  std::string getNotifyUrl() override { return notifyUrl_; }

  const std::string& uploadPath() const { return uploadPath_; }
  const std::string& compressedPath() const { return compressedPath_; }

 private:
  int compressPic();
  int prepareFile();
  int calcMD5();
  int onTransProgress(DataTransInfo* info, uint32_t nextOffset);
  int onTransSuccess(const std::vector<DownloadUrlEntry>& entries);
  void finishTrans(int result, bool silent);
  void closeFile();

  std::string sourcePath_;
  std::string compressedPath_;
  std::string uploadPath_;
  uint64_t resumeOffset_ = 0;
  uint32_t level_ = 0;
  int fd_ = -1;
  uint64_t compressStart_ = 0;
  uint64_t compressEnd_ = 0;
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
