#pragma once
// Owns every transfer in progress and drives them once per loop iteration: starts new ones,
// cancels and removes finished ones, fails those past their time-out, and empties the engine's
// compressed-picture folder when it runs out of work. Serves the request worker (next segment,
// oldest transfer first; replies routed to their transfer) and owns it.
//
// Submissions, cancellations and progress queries come from the manager's callers; everything
// else runs on the loop thread. The lock (plain, not recursive) guards the list and every
// transfer's state. A transfer's calls to its caller made while the lock is held are queued and
// run, in order, on the same thread right after the lock is released, so a callback may call
// back into the manager (a progress query, a cancel) without deadlocking on it.
//
// Closures posted with `post` run on the loop thread at the start of the next pass (the manager
// uses this to cancel everything on the loop thread); `stopAll` drops those left unrun.
//
// Transaction ids are process-wide: 1, 2, ... restarting at 1 instead of turning negative.

#include <uv.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imcore/third_party/falmo/layerFileTransaction/Transaction.h"
#include "imcore/third_party/falmo/layerFileTransaction/VideoUploadParam.h"
#include "imcore/third_party/falmo/utils/TransReport.h"

namespace openfalmo {

class RequestWorker;
class IConnMgr;

class TransactionWorker : public ITransactionWorker {
 public:
  // `connMgr` (tests) replaces the request worker's own connection manager.
  explicit TransactionWorker(UVLoop* loop, IConnMgr* connMgr = nullptr);
  ~TransactionWorker() override;
  TransactionWorker(const TransactionWorker&) = delete;
  TransactionWorker& operator=(const TransactionWorker&) = delete;

  // Hangs the pass on the loop's prepare handle. 0 or libuv's code.
  int init();

  int submitFalmoUpTask(const std::string& path, uint32_t busiId, ITransCallback* callback,
                        uint32_t type, uint32_t level, uint64_t resumeOffset,
                        const VideoUploadParam* video);
  int submitFalmoDownTask(const std::string& url, const std::string& localPath, uint32_t busiId,
                          ITransCallback* callback, uint32_t type);
  int submitApplyDownloadTask(const std::vector<ApplyDownloadItem>& items,
                              ITransCallback* callback);
  int submitPassThroughTask(const std::string& cmd, const std::string& body,
                            ITransCallback* callback);
  int cancelTransactionTask(int32_t id);
  // Cancels (not silently) and frees every transfer. Loop thread (or before it started).
  int cancelAllTransactionTask();
  int getTransactionProgress(int32_t id);
  void onNetTypeChanged(uint32_t type);
  // Drops the transfers without a word (a failed thread start: their callers were answered).
  void dropAllSilently();
  // The engine stopped for good, its loop thread gone: closures still posted are destroyed
  // unrun, and every transfer that has not made its final call hears `OnStopped` (after the lock
  // is released, on this thread) and ends without a report line.
  void stopAll();

  // ITransactionWorker
  UVLoop* getUVLoop() override { return loop_; }
  int64_t getFileSize(const std::string& path) override;
  int fetchNextSegment(DataTransInfo* info) override;
  int updateTransactionProgress(uint32_t transId, FalmoResponse* rsp, DataTransInfo* info) override;
  void deliver(std::function<void()> call) override;

  // The per-iteration pass: posted closures, then this worker, the request worker and the
  // connection manager.
  static void onLoopPrepare(uv_prepare_t* handle);
  void handle();
  void post(std::function<void()> fn);
  RequestWorker* requestWorker() const { return requestWorker_.get(); }
  int workState() const { return workState_; }
  size_t transactionCount();
  int clearCompressCacheFile();

  // True on the thread that holds the worker's lock (a transfer's callback runs there).
  bool lockHeldByCurrentThread() const { return lockOwner_.load() == std::this_thread::get_id(); }

  static int32_t nextTransId();
  static void setLastTransIdForTesting(int32_t id);

 private:
  int append(std::unique_ptr<Transaction> t, const char* what);
  void handleTransTimeout();

  UVLoop* loop_;
  std::unique_ptr<RequestWorker> requestWorker_;
  std::list<std::unique_ptr<Transaction>> transactions_;  // guarded by lock_
  // The lock, with its owner noted so that a callback calling back into the manager (a
  // self-deadlock on this non-recursive lock) is named instead.
  // Releasing it runs the callbacks queued while it was held.
  class Guard {
   public:
    explicit Guard(TransactionWorker& w) : w_(w) {
      w_.lock_.lock();
      w_.lockOwner_.store(std::this_thread::get_id());
    }
    ~Guard() {
      std::vector<std::function<void()>> calls;
      calls.swap(w_.deferred_);
      w_.lockOwner_.store(std::thread::id());
      w_.lock_.unlock();
      for (auto& call : calls) call();
    }

   private:
    TransactionWorker& w_;
  };
  CMutex lock_;
  std::vector<std::function<void()>> deferred_;  // guarded by lock_
  std::atomic<std::thread::id> lockOwner_{};
  std::atomic<int> workState_{0};  // set by submissions, read by the pass
  std::mutex postMu_;
  std::vector<std::function<void()>> posted_;  // guarded by postMu_
};

}  // namespace openfalmo
