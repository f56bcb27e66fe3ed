#pragma once
// The two transfers made of a single exchange: one dot, one request, a 60 s transfer time-out
// and one final callback.
//   ApplyDownloadTransaction  asks for the download addresses of stored files and hands the
//                             whole list to OnSuccess (after OnProgress(100)); an empty list or
//                             an entry without url fails with -983.
//   PassThroughTransaction    sends a caller's command with its payload as the frame body and
//                             hands the reply body to OnPassThroughSuccess.
// A failure (reply code, -995 time-outs) reaches OnError once; a cancellation, silent or not,
// answers OnError(-997, "task is canceled").
//
// Threads: the engine thread; `onTransCancel` and `getProgress` also from the manager's caller
// under the worker's lock.

#include <cstdint>
#include <string>
#include <vector>

#include "imcore/third_party/falmo/layerFileTransaction/Transaction.h"

namespace openfalmo {

class SingleExchangeTransaction : public Transaction {
 public:
  SingleExchangeTransaction(ITransactionWorker* transWorker, IRequestWorker* reqWorker,
                            int32_t transId, ITransCallback* callback);

  int initTransaction() override;
  int getNextSegment(DataTransInfo* info) override;
  int handleResponse(FalmoResponse* rsp, DataTransInfo* info) override;
  int onTransFail(int code, const std::string& text) override;
  int onTransCancel(bool silent) override;
  int getProgress() override;
  uint32_t getTimeout() override { return 60000; }

 protected:
  virtual uint64_t segmentLength() const { return 0; }
  virtual int onTransSuccess(const FalmoResponse& rsp) = 0;
  void finish();
};

class ApplyDownloadTransaction : public SingleExchangeTransaction {
 public:
  ApplyDownloadTransaction(ITransactionWorker* transWorker, IRequestWorker* reqWorker,
                           int32_t transId, std::vector<ApplyDownloadItem> items,
                           ITransCallback* callback);
  std::vector<ApplyDownloadItem> getApplyDownloadReqs() override { return items_; }

 private:
  int onTransSuccess(const FalmoResponse& rsp) override;
  std::vector<ApplyDownloadItem> items_;
};

class PassThroughTransaction : public SingleExchangeTransaction {
 public:
  PassThroughTransaction(ITransactionWorker* transWorker, IRequestWorker* reqWorker,
                         int32_t transId, std::string cmd, std::string payload,
                         ITransCallback* callback);
  int getData(DataTransInfo* info) override;
  std::string getCmd() override { return cmd_; }

 private:
  uint64_t segmentLength() const override { return payload_.size(); }
  int onTransSuccess(const FalmoResponse& rsp) override;
  std::string cmd_;
  std::string payload_;
};

}  // namespace openfalmo
