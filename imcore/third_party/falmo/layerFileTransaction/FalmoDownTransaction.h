#pragma once
// One picture download by URL into a local file, assembled in memory and written once.
//
// Before the size is known the transfer asks for one segment at offset 0 of the segment size;
// the first reply's picture size (capped by `falmo.max_download_bytes`) then sizes the bitmap and
// the buffer, and the remaining dots are asked for by the shared picker. A reply is placed at its
// segment's offset; a reply that names another size, or whose body would reach past the file,
// fails the download.
//
// Results: any number of OnProgress, then exactly one OnError or OnDownloadSuccess (cancellations
// included; a silent one only skips the report line). Code -101 from below is ignored.
//
// Codes: -998 too big, -997 cancelled, -989 a kind without a download command (files, videos),
// -987 size changed, -986 body past the file, -985 the local file cannot be opened, -984 the
// write failed.
//
// Threads: the engine thread; `onTransCancel` and `getProgress` also from the manager's caller
// under the worker's lock.

#include <cstdint>
#include <string>
#include <vector>

#include "imcore/third_party/falmo/layerFileTransaction/Transaction.h"

namespace openfalmo {

enum DownKind : uint32_t {
  kDownPicture = 0,
  kDownFile = 1,
  kDownVideo = 2,
};

class FalmoDownTransaction : public Transaction {
 public:
  FalmoDownTransaction(ITransactionWorker* transWorker, IRequestWorker* reqWorker,
                       int32_t transId, std::string url, std::string localPath, uint32_t busiId,
                       ITransCallback* callback, uint32_t kind);

  int initTransaction() override;
  int getNextSegment(DataTransInfo* info) override;
  int handleResponse(FalmoResponse* rsp, DataTransInfo* info) override;
  int onTransFail(int code, const std::string& text) override;
  int onTransCancel(bool silent) override;
  int getProgress() override;
  std::string getUrl() override { return url_; }

 private:
  int onTransProgress(const FalmoResponse& rsp, DataTransInfo* info);
  int writeToLocalDisk(std::string* message);
  void finishTransaction(int result, bool silent);

  std::string url_;
  std::string localPath_;
  bool sizeKnown_ = false;
  bool firstAsked_ = false;
  std::vector<uint8_t> file_;
};

}  // namespace openfalmo
