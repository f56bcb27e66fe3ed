/*
 * Checks and queues transfer requests, then makes sure one libuv thread is running to carry them
 * out. A submission that passes its checks enters enqueue, which holds startMu_ while the worker
 * takes the transfer and the thread is started or its loop woken. That mutex is also what orders
 * submissions against stop. Work that belongs to the loop thread, such as a network change, is
 * posted to the worker and followed by a wake.
 */
#include "imcore/third_party/falmo/falmoMgr/FalmoMgr.h"

#include <pthread.h>
#include <signal.h>

#include <cassert>
#include <condition_variable>

#include "imcore/third_party/falmo/layerFileTransaction/TransactionWorker.h"
#include "imcore/third_party/falmo/utils/FalmoLog.h"
#include "imcore/third_party/falmo/utils/PicCompressor.h"
#include "imcore/third_party/falmo/utils/TransReport.h"
#include "imcore/third_party/falmo/utils/UVLoop.h"
#include "platform/RunningThreads.h"

namespace openfalmo {
namespace {

constexpr char kFalmoMgrSource[] = "imcore/third_party/falmo/falmoMgr/falmoMgr";
constexpr int kStopped = -6;

// The engine thread's body. A server that closes while a write is under way must cost an EPIPE
// on that write, not the process: SIGPIPE is blocked on this thread (a write's SIGPIPE goes to
// the writing thread, where it now stays pending and harmless).
void engineThreadBody(void* loop) {
  platform::RunningThread running("falmo");
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // The mask belongs to the calling thread alone, so it is set here, before the loop begins
  // writing; other threads keep their own SIGPIPE handling.
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  pthread_setname_np(pthread_self(), "falmo");
  UVLoop::loop_run(loop);
}

}  // namespace

// Transfer callbacks run after the worker's lock is released; a call into the manager made with
// the lock held would deadlock on it. Named in the log, and stopped in debug builds.
#define FALMO_NOT_FROM_CALLBACK(call)                                                     \
  do {                                                                                    \
    if (worker_->lockHeldByCurrentThread()) {                                             \
      FALMO_LOG(kFalmoMgrSource, 1, "%s called from inside a transfer callback\n", call); \
      assert(!"FalmoMgr called from inside a transfer callback");                         \
    }                                                                                     \
  } while (0)

// The worker is given a raw pointer to the loop, so the loop must be built first. It is, because
// the header declares loop_ before worker_ and initialisers run in declaration order.
FalmoMgr::FalmoMgr(platform::Clock* clock, IConnMgr* connMgr)
    : loop_(std::make_unique<UVLoop>(clock)),
      worker_(std::make_unique<TransactionWorker>(loop_.get(), connMgr)) {}

FalmoMgr::~FalmoMgr() {
  // After a normal stop() started_ is false again, so the thread is not joined twice. The flag is
  // read without startMu_: no other call may still be running on this object.
  if (started_) {
    loop_->stopUVLoop();
    uv_thread_join(&thread_);
  }
  worker_.reset();  // every remaining transfer hears -997, silently
  loop_.reset();
}

bool FalmoMgr::isSessionReady() const { return SessionConf::instance().isSessionReady(); }

int FalmoMgr::startWorkerThread() {
  std::lock_guard<std::mutex> lock(startMu_);
  return startWorkerThreadLocked();
}

// Each step has its own code: -1 for the loop, -2 for either async handle, -3 for the timer, -4
// for the worker, -5 for the thread. The first failure returns at once and leaves started_ false.
int FalmoMgr::startWorkerThreadLocked() {
  if (stopped_) return kStopped;
  if (started_) {
    loop_->notifyUVChange();
    return 0;
  }
  if (!handlesReady_) {
    if (loop_->loop() == nullptr) {
      FALMO_LOG(kFalmoMgrSource, 1, "uv_loop_init error.");
      return -1;
    }
    // The handles are set up before the thread exists: libuv lets other threads call
    // uv_async_send, but its other loop functions are not thread-safe.
    int r = loop_->initUVNotify();
    if (r != 0) {
      FALMO_LOG(kFalmoMgrSource, 1, "uv_async_init error:%d\n", r);
      return -2;
    }
    r = loop_->initUVStop();
    if (r != 0) {
      FALMO_LOG(kFalmoMgrSource, 1, "initUVStop uv_async_init error:%d\n", r);
      return -2;
    }
    r = loop_->initUVTimer();
    if (r != 0) {
      FALMO_LOG(kFalmoMgrSource, 1, "uv_fix_timer_init error:%d\n", r);
      return -3;
    }
    r = worker_->init();
    if (r != 0) {
      FALMO_LOG(kFalmoMgrSource, 1, "init transworker error:%d\n", r);
      return -4;
    }
    // A retry after a failed thread start must not set the handles up a second time.
    handlesReady_ = true;
  }
  // The thread gets the bare loop pointer, so the loop has to outlive it; shutdown therefore joins
  // before loop_ is released.
  const int r = threadStarter_ ? threadStarter_(&thread_, &engineThreadBody, loop_.get())
                               : uv_thread_create(&thread_, &engineThreadBody, loop_.get());
  if (r != 0) {
    FALMO_LOG(kFalmoMgrSource, 1, "uv_thread_create error:%d\n", r);
    return -5;
  }
  started_ = true;
  return 0;
}

// Queues first and starts second, so a freshly started loop already finds the transfer. Returns
// the transfer's id, or a negative code once the callback has been told. If submit answers 7 but
// the thread start gives -5, the callback hears OnError(-5) and the caller gets -5, not 7.
int FalmoMgr::enqueue(const char* what, ITransCallback* callback,
                      const std::function<int()>& submit) {
  std::unique_lock<std::mutex> lock(startMu_);
  if (stopped_) {
    // startMu_ is not recursive and a callback may call the manager again, so each path that
    // answers here unlocks first.
    lock.unlock();
    FALMO_LOG(kFalmoMgrSource, 1, "%s: the engine was stopped\n", what);
    callback->OnStopped();
    return kStopped;
  }
  // submit runs right here, before enqueue returns, which is why the callers' lambdas may capture
  // their arguments by reference.
  const int id = submit();
  if (id < 0) {
    lock.unlock();
    FALMO_LOG(kFalmoMgrSource, 1, "%s error:%d\n", what, id);
    callback->OnError(id, "submit falmoup task error");  // only an upload's queuing fails
    return id;
  }
  const int r = startWorkerThreadLocked();
  if (r < 0) {
    // Dropping everything hits no other caller's transfer: a start can fail only while no thread
    // runs, and an earlier submission that met such a failure was dropped under this same lock.
    worker_->dropAllSilently();  // answered here; the transfer must never call back
    lock.unlock();
    FALMO_LOG(kFalmoMgrSource, 1, "start WorkerThread error:%d\n", r);
    callback->OnError(r, "create worker thread error");
    return r;
  }
  return id;
}

void FalmoMgr::stop() {
  FALMO_NOT_FROM_CALLBACK("stop");
  bool running;
  {
    // Once stopped_ is set, later submissions are refused and wakeLoopIfStarted does nothing. The
    // lock is let go before the join, because a callback still running on the engine thread may
    // need it, for instance through cancelFalmoTask, and the join would then wait for ever.
    std::lock_guard<std::mutex> lock(startMu_);
    if (stopped_) return;
    stopped_ = true;
    running = started_;
  }
  if (running) {
    const uv_thread_t self = uv_thread_self();
    if (uv_thread_equal(&self, &thread_)) {
      // Our own mistake: the thread cannot join itself. It stops; destruction cannot join it.
      FALMO_LOG(kFalmoMgrSource, 1, "stop called on the engine thread\n");
      assert(!"FalmoMgr::stop called on the engine thread");
      loop_->stopUVLoop();
      return;
    }
    loop_->stopUVLoop();
    uv_thread_join(&thread_);
    std::lock_guard<std::mutex> lock(startMu_);
    started_ = false;
  }
  // The engine thread is gone or never ran, so the transfers can be answered from this thread.
  // startMu_ is free by now, as OnStopped may call the manager.
  worker_->stopAll();
}

// Common path for uploads: submitPicUpTask passes type 0, submitFileUpTask 1, uploadVideo 2 and
// submitPttUpTask 3. The session is checked before the other arguments, so an empty path without a
// session gives -988, not -989.
int FalmoMgr::submitFalmoUpTask(const std::string& path, uint32_t busiId, ITransCallback* callback,
                                uint32_t type, uint32_t level, uint32_t resumeOffset,
                                const VideoUploadParam* video) {
  FALMO_NOT_FROM_CALLBACK("submitFalmoUpTask");
  if (callback == nullptr) {
    FALMO_LOG(kFalmoMgrSource, 1, "submitFalmoUpTask cb is null.\n");
    return -989;
  }
  if (!isSessionReady()) {
    FALMO_LOG(kFalmoMgrSource, 1, "submitFalmoUpTask sdk not initialed\n");
    callback->OnError(-988, "sdk not initialed");
    return -988;
  }
  // Both level and type are unsigned, so a negative value converted by a caller, such as -1
  // becoming 4294967295, is refused too.
  if (level > 2 || type > 3 || busiId == 0 || path.empty()) {
    FALMO_LOG(kFalmoMgrSource, 1,
              "submitFalmoUpTask parameter error, path:%s, busiId:%u, type:%u, level:%u\n",
              path.c_str(), busiId, type, level);
    callback->OnError(-989, "submit falmoup parameter error");
    return -989;
  }
  return enqueue("submitFalmoUpTask", callback, [&] {
    return worker_->submitFalmoUpTask(path, busiId, callback, type, level, resumeOffset, video);
  });
}

int FalmoMgr::submitPicUpTask(const std::string& path, uint32_t busiId, ITransCallback* callback,
                              uint32_t resumeOffset, uint32_t level) {
  return submitFalmoUpTask(path, busiId, callback, 0, level, resumeOffset, nullptr);
}

int FalmoMgr::submitFileUpTask(const std::string& path, uint32_t busiId, ITransCallback* callback) {
  return submitFalmoUpTask(path, busiId, callback, 1, 1, 0, nullptr);
}

int FalmoMgr::submitPttUpTask(const std::string& path, uint32_t busiId, ITransCallback* callback) {
  return submitFalmoUpTask(path, busiId, callback, 3, 1, 0, nullptr);
}

int FalmoMgr::uploadVideo(const VideoUploadParam* video, ITransCallback* callback) {
  if (video == nullptr) {
    FALMO_LOG(kFalmoMgrSource, 1, "uploadVideo req is null\n");
    return -989;
  }
  return submitFalmoUpTask(video->getPath(), video->getBusiId(), callback, 2, 0, 0, video);
}

int FalmoMgr::submitFalmoDownTask(const std::string& url, const std::string& localPath,
                                  uint32_t busiId, ITransCallback* callback, uint32_t type) {
  FALMO_NOT_FROM_CALLBACK("submitFalmoDownTask");
  if (callback == nullptr) {
    FALMO_LOG(kFalmoMgrSource, 1, "submitFalmoDownTask cb is null.\n");
    return -989;
  }
  if (!isSessionReady()) {
    FALMO_LOG(kFalmoMgrSource, 1, "submitFalmoDownTask sdk not initialed\n");
    callback->OnError(-988, "sdk not initialed");
    return -988;
  }
  if (url.empty() || type > 2 || busiId == 0 || localPath.empty()) {
    FALMO_LOG(kFalmoMgrSource, 1, "submitFalmoDownTask parameter error, path:%s, busiId:%u\n",
              localPath.c_str(), busiId);
    callback->OnError(-989, "submit falmodown parameter error");
    return -989;
  }
  return enqueue("submitFalmoDownTask", callback, [&] {
    return worker_->submitFalmoDownTask(url, localPath, busiId, callback, type);
  });
}

int FalmoMgr::applyDownload(const std::vector<ApplyDownloadItem>* items, ITransCallback* callback) {
  FALMO_NOT_FROM_CALLBACK("applyDownload");
  if (callback == nullptr) {
    FALMO_LOG(kFalmoMgrSource, 1, "applyDownload cb is null.\n");
    return -989;
  }
  if (items == nullptr) {
    FALMO_LOG(kFalmoMgrSource, 1, "applyDownload req is null\n");
    return -989;
  }
  if (!isSessionReady()) {
    FALMO_LOG(kFalmoMgrSource, 1, "applyDownload sdk not initialed\n");
    callback->OnError(-988, "sdk not initialed");
    return -988;
  }
  return enqueue("applyDownload", callback,
                 [&] { return worker_->submitApplyDownloadTask(*items, callback); });
}

int FalmoMgr::pullBigData(const std::string& cmd, const std::string& content,
                          ITransCallback* callback) {
  FALMO_NOT_FROM_CALLBACK("pullBigData");
  if (callback == nullptr) {
    FALMO_LOG(kFalmoMgrSource, 1, "pullBigData cb is null.\n");
    return -989;
  }
  if (!isSessionReady()) {
    FALMO_LOG(kFalmoMgrSource, 1, "submitBigDataPullTask sdk not initialed\n");
    callback->OnError(-988, "sdk not initialed");
    return -988;
  }
  if (cmd.empty() || content.empty()) {
    FALMO_LOG(kFalmoMgrSource, 1,
              "submitBigDataPullTask parameter error, cmd length:%u, content length:%u\n",
              static_cast<unsigned>(cmd.size()), static_cast<unsigned>(content.size()));
    callback->OnError(-989, "submit path through parameter error");
    return -989;
  }
  return enqueue("pullBigData", callback,
                 [&] { return worker_->submitPassThroughTask(cmd, content, callback); });
}

// Compresses on the caller's thread, with no callback and no queued transfer. The engine is
// started all the same, so the start codes -1 to -6 can come back from here.
int FalmoMgr::compressPic(const char* srcPath, const char* destPath, int level) {
  if (srcPath == nullptr || destPath == nullptr || (level != 1 && level != 2)) {
    FALMO_LOG(kFalmoMgrSource, 1,
              "compressPic parameter illegal. srcPath:%s, destPath:%s, level:%d",
              srcPath ? srcPath : "", destPath ? destPath : "", level);
    return -989;
  }
  const int r = startWorkerThread();
  if (r < 0) {
    FALMO_LOG(kFalmoMgrSource, 1, "start WorkerThread error:%d\n", r);
    return r;
  }
  const int64_t size = worker_->getFileSize(srcPath);
  // A negative size is an error code and skips the compressor. Any non-zero result is logged with
  // its own value but returned as -994: a size of -2 logs -2 and returns -994.
  const int c = size < 0 ? static_cast<int>(size)
                         : compressJpegFile(srcPath, static_cast<uint64_t>(size),
                                            static_cast<uint32_t>(level), destPath);
  if (c == 0) return 0;
  FALMO_LOG(kFalmoMgrSource, 1, "compress pic[%s] error:%d[%s]\n", srcPath, c, getCompressError());
  return -994;
}

int FalmoMgr::cancelFalmoTask(int32_t id) {
  FALMO_NOT_FROM_CALLBACK("cancelFalmoTask");
  const int r = worker_->cancelTransactionTask(id);
  if (r < 0) FALMO_LOG(kFalmoMgrSource, 1, "cancelTransactionTask error:%d\n", r);
  wakeLoopIfStarted();
  return r;
}

int FalmoMgr::cancelAllFalmoTask() {
  FALMO_NOT_FROM_CALLBACK("cancelAllFalmoTask");
  {
    std::lock_guard<std::mutex> lock(startMu_);
    if (stopped_) return 0;  // the stop answers every transfer itself
    if (!started_) return worker_->cancelAllTransactionTask();
  }
  const uv_thread_t self = uv_thread_self();
  // Waiting for the loop from its own thread would never end, so a call made there cancels
  // directly.
  if (uv_thread_equal(&self, &thread_)) return worker_->cancelAllTransactionTask();
  // The lists belong to the loop thread: cancel there, and answer once it is done. The closure
  // is posted under the start lock only while the engine is not stopped, so a `stop` either
  // comes after it (and drops it unrun if the loop is gone: its destruction ends the wait) or
  // before it (and the cancel has nothing left to do).
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    int result = 0;
  };
  // Its destructor ends the wait, whether the posted closure ran or was dropped. Copies of the
  // closure share one Done through a shared_ptr, so only the last of them to go gives the signal.
  struct Done {
    explicit Done(std::shared_ptr<Wait> w) : wait(std::move(w)) {}
    Done(const Done&) = delete;
    Done& operator=(const Done&) = delete;
    std::shared_ptr<Wait> wait;
    ~Done() {
      std::lock_guard<std::mutex> l(wait->mu);
      wait->done = true;
      wait->cv.notify_all();
    }
  };
  auto wait = std::make_shared<Wait>();
  {
    // The block ends this thread's own reference to done before the wait; kept alive, it would
    // hold back the very destructor that the wait depends on.
    auto done = std::make_shared<Done>(wait);
    std::lock_guard<std::mutex> lock(startMu_);
    // startMu_ was free since the first check, so a stop may have come in between.
    if (stopped_) return 0;
    worker_->post([this, done] {
      const int r = worker_->cancelAllTransactionTask();
      // The result is written before the closure is destroyed, so the waiter finds it in place
      // once done is true. A closure dropped unrun leaves the initial 0.
      std::lock_guard<std::mutex> l(done->wait->mu);
      done->wait->result = r;
    });
  }
  wakeLoopIfStarted();
  std::unique_lock<std::mutex> l(wait->mu);
  wait->cv.wait(l, [&] { return wait->done; });
  if (wait->result < 0) {
    FALMO_LOG(kFalmoMgrSource, 1, "cancelAllTransactionTask error:%d\n", wait->result);
  }
  return wait->result;
}

int FalmoMgr::getTransProgress(int32_t id) {
  FALMO_NOT_FROM_CALLBACK("getTransProgress");
  return worker_->getTransactionProgress(id);
}

void FalmoMgr::setUserInfo(const std::string& tinyId, int appId) {
  UserConf::instance().setUserInfo(tinyId, static_cast<uint32_t>(appId));
}

void FalmoMgr::setCompressCacheDir(const std::string& dir) {
  UserConf::instance().setCompressCacheDir(dir);
}

void FalmoMgr::setFalmoSessionInfo(const std::string& ticket, const std::string& key) {
  SessionConf::instance().setFalmoSessionInfo(ticket, key);
}

void FalmoMgr::setLoginedTicket(const std::string& ticket) {
  SessionConf::instance().setLoginedTicket(ticket);
}

void FalmoMgr::setServerAddr(const std::vector<sockaddr_in>& addrs, const std::string& domain) {
  ServerConf::instance().setServerAddr(addrs, domain);
}

namespace {
// Both words are copied without byte swapping: for port 80 on a little-endian host the caller
// passes 0x5000, not 0x0050.
std::vector<sockaddr_in> toAddrs(const std::vector<std::pair<uint32_t, uint16_t>>& ipPorts) {
  std::vector<sockaddr_in> out;
  for (const auto& [ip, port] : ipPorts) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ip;
    a.sin_port = port;
    out.push_back(a);
  }
  return out;
}
}  // namespace

void FalmoMgr::setServerIpPorts(const std::vector<std::pair<uint32_t, uint16_t>>& ipPorts,
                                const std::string& domain) {
  ServerConf::instance().setServerAddr(toAddrs(ipPorts), domain);
}

// setCommFileAuthKey is passed expireTime before version, the reverse of the order here. Both are
// uint32_t, so the compiler would not notice a swap.
void FalmoMgr::setCommFileServer(const std::vector<std::pair<uint32_t, uint16_t>>& ipPorts,
                                 const std::string& authKey, uint32_t version,
                                 uint32_t expireTime) {
  ServerConf::instance().setCommFileSrvAddr(toAddrs(ipPorts));
  ServerConf::instance().setCommFileAuthKey(authKey, expireTime, version);
}

void FalmoMgr::setNetType(int type) {
  // Updated before the job is posted, so the new type is already in place when the loop runs it.
  NetSegConf::instance().setNetType(static_cast<uint32_t>(type));
  worker_->post([this, type] { worker_->onNetTypeChanged(static_cast<uint32_t>(type)); });
  wakeLoopIfStarted();
}

void FalmoMgr::setNetSegConf(const std::vector<NetSegEntry>& entries, int netType) {
  // Read before the new settings go in, to tell whether this call enters or leaves type 9, in
  // which ConnMgr stops its work. Going from 2 to 9 or from 9 to 2 posts a change; 2 to 3 does
  // not, nor does a negative netType.
  const uint32_t before = NetSegConf::instance().getNetType();
  NetSegConf::instance().setNetSegConf(entries, netType);
  if (netType >= 0 && (netType == 9 || before == 9)) {
    worker_->post([this, netType] { worker_->onNetTypeChanged(static_cast<uint32_t>(netType)); });
    wakeLoopIfStarted();
  }
}

// A change may come before the first transfer started the engine thread: its notify handle
// does not exist yet, and the posted job waits for the loop's first pass.
void FalmoMgr::wakeLoopIfStarted() {
  std::lock_guard<std::mutex> lock(startMu_);
  // started_ stays true while stop() is joining, so stopped_ has to be tested as well. Waking
  // inside the lock keeps a stop from beginning between the test and the wake.
  if (started_ && !stopped_) loop_->notifyUVChange();
}

void FalmoMgr::setReportLogSink(std::shared_ptr<const LogSink> sink) {
  TransReportStore::instance().setSink(std::move(sink));
}

}  // namespace openfalmo
