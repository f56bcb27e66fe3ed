#pragma once
// The transfer engine's one face: submissions (uploads, downloads, apply-download,
// pass-through), cancellation, progress, picture compression and the configuration setters.
// Submissions check their arguments and the session, queue a transfer with the transaction
// worker and start the engine thread on first use (later ones wake its loop).
//
// Codes: -1..-5 the loop, its handles, the worker or the thread could not start; -6 the engine
// was stopped; -988 no session yet; -989 a missing callback or a bad argument; -994 compression
// failed. Once a callback is known every failure found here also reaches it (`OnStopped` for
// -6, `OnError` for the rest), on the caller's thread, before the call returns.
//
// A submission whose thread start fails answers its caller once (OnError) and its transfer is
// dropped without another word.
//
// Life: new → started (the first submission starts the engine thread) → stopped (`stop`, for
// good: the user logged out or the process shuts down). `stop` asks the loop to stop and joins
// the engine thread, then every transfer not yet answered hears `OnStopped`, once, on the
// stopping thread; a submission after it is refused the same way (-6). A submission racing
// with `stop` is either queued before it (and answered by it) or refused: both take startMu_.
//
// Threads: any caller thread; transfers run and call back on the engine thread. Callbacks run
// after the worker's lock is released, so they may call back into the manager (progress,
// cancel); `stop` must not be called from one (it joins the thread they run on).
// Destruction stops and joins the engine thread, then answers every remaining transfer with
// -997 (no report line).
// Lock order: startMu_, then the worker's lock (a submission queues its transfer under both).
// The loop is woken only under startMu_ while the thread runs, never once `stop` began: its
// handles go with the loop.

#include <netinet/in.h>
#include <uv.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "imcore/third_party/falmo/config/TransferConfig.h"
#include "imcore/third_party/falmo/layerFileTransaction/ITransCallback.h"
#include "imcore/third_party/falmo/layerFileTransaction/Transaction.h"
#include "imcore/third_party/falmo/layerFileTransaction/VideoUploadParam.h"

namespace platform {
class Clock;
}

namespace openfalmo {

class IConnMgr;
class TransactionWorker;
class UVLoop;
struct LogSink;

class FalmoMgr {
 public:
  // `clock` (tests) drives the loop's millisecond clock; `connMgr` (tests) replaces the
  // connection manager.
  explicit FalmoMgr(platform::Clock* clock = nullptr, IConnMgr* connMgr = nullptr);
  ~FalmoMgr();
  FalmoMgr(const FalmoMgr&) = delete;
  FalmoMgr& operator=(const FalmoMgr&) = delete;

  int submitFalmoUpTask(const std::string& path, uint32_t busiId, ITransCallback* callback,
                        uint32_t type, uint32_t level, uint32_t resumeOffset,
                        const VideoUploadParam* video);
  int submitPicUpTask(const std::string& path, uint32_t busiId, ITransCallback* callback,
                      uint32_t resumeOffset, uint32_t level);
  int submitFileUpTask(const std::string& path, uint32_t busiId, ITransCallback* callback);
  int submitPttUpTask(const std::string& path, uint32_t busiId, ITransCallback* callback);
  int uploadVideo(const VideoUploadParam* video, ITransCallback* callback);
  int submitFalmoDownTask(const std::string& url, const std::string& localPath, uint32_t busiId,
                          ITransCallback* callback, uint32_t type);
  int applyDownload(const std::vector<ApplyDownloadItem>* items, ITransCallback* callback);
  int pullBigData(const std::string& cmd, const std::string& content, ITransCallback* callback);
  int compressPic(const char* srcPath, const char* destPath, int level);
  int cancelFalmoTask(int32_t id);
  // Runs on the engine thread (waiting for it), so every callback is answered once before this
  // returns; when `stop` comes first, it answers them instead and this returns 0.
  int cancelAllFalmoTask();
  int getTransProgress(int32_t id);
  bool isSessionReady() const;
  int startWorkerThread();
  // Stops the engine for good (see Life above); the engine thread is gone when this returns.
  // Idempotent.
  void stop();

  void setUserInfo(const std::string& tinyId, int appId);
  void setCompressCacheDir(const std::string& dir);
  void setFalmoSessionInfo(const std::string& ticket, const std::string& key);
  void setLoginedTicket(const std::string& ticket);
  void setServerAddr(const std::vector<sockaddr_in>& addrs, const std::string& domain);
  // Address and port words as given (network order).
  void setServerIpPorts(const std::vector<std::pair<uint32_t, uint16_t>>& ipPorts,
                        const std::string& domain);
  void setCommFileServer(const std::vector<std::pair<uint32_t, uint16_t>>& ipPorts,
                         const std::string& authKey, uint32_t version, uint32_t expireTime);
  void setNetType(int type);
  void setNetSegConf(const std::vector<NetSegEntry>& entries, int netType);
  void setReportLogSink(std::shared_ptr<const LogSink> sink);
  UVLoop* getUVLoop() const { return loop_.get(); }
  TransactionWorker* worker() const { return worker_.get(); }
  bool started() const {
    std::lock_guard<std::mutex> lock(startMu_);
    return started_;
  }

  // Replaces the thread start (tests): returns 0 or a libuv code.
  void setThreadStarterForTesting(std::function<int(uv_thread_t*, void (*)(void*), void*)> f) {
    threadStarter_ = std::move(f);
  }

 private:
  void wakeLoopIfStarted();
  int startWorkerThreadLocked();  // under startMu_
  // Queues the transfer `submit` makes (answering its id) and starts or wakes the engine
  // thread; a stopped engine refuses it. `what` names the submission in the log.
  int enqueue(const char* what, ITransCallback* callback, const std::function<int()>& submit);

  std::unique_ptr<UVLoop> loop_;
  std::unique_ptr<TransactionWorker> worker_;
  uv_thread_t thread_{};
  mutable std::mutex startMu_;
  bool started_ = false;       // the engine thread runs (or is being joined); under startMu_
  bool stopped_ = false;       // `stop` began; under startMu_
  bool handlesReady_ = false;  // loop, handles and worker set up (under startMu_)
  std::function<int(uv_thread_t*, void (*)(void*), void*)> threadStarter_;
};

}  // namespace openfalmo
