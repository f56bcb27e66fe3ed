#include "imcore/third_party/falmo/layerFileTransaction/TransactionWorker.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "imcore/third_party/falmo/codec/FalmoResponse.h"
#include "imcore/third_party/falmo/config/TransferConfig.h"
#include "imcore/third_party/falmo/layerConnection/ConnMgr.h"
#include "imcore/third_party/falmo/layerFileTransaction/DataTransInfo.h"
#include "imcore/third_party/falmo/layerFileTransaction/FalmoDownTransaction.h"
#include "imcore/third_party/falmo/layerFileTransaction/FalmoUpTransaction.h"
#include "imcore/third_party/falmo/layerFileTransaction/SingleExchangeTransactions.h"
#include "imcore/third_party/falmo/layerRequest/RequestWorker.h"
#include "imcore/third_party/falmo/utils/FalmoLog.h"
#include "imcore/third_party/falmo/utils/UVLoop.h"

namespace openfalmo {
namespace {

constexpr char kTransWorkerSource[] =
    "imcore/third_party/falmo/layerFileTransaction/transactionWorker";

std::atomic<int32_t> gLastTransId{0};

bool endsWithJpg(const std::string& name) {
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".jpg") == 0;
}

}  // namespace

int32_t TransactionWorker::nextTransId() {
  int32_t cur = gLastTransId.load();
  int32_t next;
  do {
    next = cur == INT32_MAX ? 1 : cur + 1;
  } while (!gLastTransId.compare_exchange_weak(cur, next));
  return next;
}

void TransactionWorker::setLastTransIdForTesting(int32_t id) { gLastTransId.store(id); }

TransactionWorker::TransactionWorker(UVLoop* loop, IConnMgr* connMgr)
    : loop_(loop), requestWorker_(std::make_unique<RequestWorker>(this, loop, connMgr)) {}

TransactionWorker::~TransactionWorker() {
  {
    Guard guard(*this);
    // The manager going away: every caller still hears of its transfer once.
    for (auto& t : transactions_) {
      t->onTransCancel(true);
      requestWorker_->endTransaction(static_cast<uint32_t>(t->getTransId()));
    }
    transactions_.clear();
  }
  requestWorker_.reset();
}

int TransactionWorker::init() {
  uv_loop_t* l = loop_ ? loop_->loop() : nullptr;
  int r = l ? uv_prepare_init(l, loop_->prepareHandle()) : UV_EINVAL;
  if (r != 0) {
    FALMO_LOG(kTransWorkerSource, 1, "init uv prepare error:%d\n", r);
    return r;
  }
  loop_->prepareHandle()->data = this;
  r = uv_prepare_start(loop_->prepareHandle(), &TransactionWorker::onLoopPrepare);
  if (r != 0) FALMO_LOG(kTransWorkerSource, 1, "start uv prepare error:%d\n", r);
  FALMO_LOG(kTransWorkerSource, 1, "call uv_prepare_init succeed.\n");
  return r;
}

int TransactionWorker::append(std::unique_ptr<Transaction> t, const char* what) {
  const int32_t id = t->getTransId();
  const uint64_t session = t->getSessionId();
  {
    Guard guard(*this);
    transactions_.push_back(std::move(t));
  }
  FALMO_LOG(kTransWorkerSource, 1, "submit %s task, tranId:%u, sessionId:%llu\n", what,
            static_cast<uint32_t>(id), static_cast<unsigned long long>(session));
  workState_ = 1;
  return id;
}

int TransactionWorker::submitFalmoUpTask(const std::string& path, uint32_t busiId,
                                         ITransCallback* callback, uint32_t type, uint32_t level,
                                         uint64_t resumeOffset, const VideoUploadParam* video) {
  auto t = std::make_unique<FalmoUpTransaction>(this, requestWorker_.get(), nextTransId(), path,
                                                busiId, callback, type, level, resumeOffset, video);
  FALMO_LOG(kTransWorkerSource, 1,
            "[falmo]submit falmo up task, tinyid:%s, busiId:%u, tranId:%u, sessionId:%llu, "
            "type:%u, lever:%u, path:%s\n",
            UserConf::instance().getTinyId().c_str(), busiId,
            static_cast<uint32_t>(t->getTransId()),
            static_cast<unsigned long long>(t->getSessionId()), type, level, path.c_str());
  return append(std::move(t), "falmo up");
}

int TransactionWorker::submitFalmoDownTask(const std::string& url, const std::string& localPath,
                                           uint32_t busiId, ITransCallback* callback,
                                           uint32_t type) {
  return append(std::make_unique<FalmoDownTransaction>(this, requestWorker_.get(), nextTransId(),
                                                       url, localPath, busiId, callback, type),
                "falmo down");
}

int TransactionWorker::submitApplyDownloadTask(const std::vector<ApplyDownloadItem>& items,
                                               ITransCallback* callback) {
  return append(std::make_unique<ApplyDownloadTransaction>(this, requestWorker_.get(),
                                                           nextTransId(), items, callback),
                "apply download");
}

int TransactionWorker::submitPassThroughTask(const std::string& cmd, const std::string& body,
                                             ITransCallback* callback) {
  return append(std::make_unique<PassThroughTransaction>(this, requestWorker_.get(), nextTransId(),
                                                         cmd, body, callback),
                "pass through");
}

int TransactionWorker::cancelTransactionTask(int32_t id) {
  Guard guard(*this);
  for (auto& t : transactions_) {
    if (t->getTransId() != id) continue;
    if (t->getState() == kStateNew || t->getState() == kStateRunning) {
      t->setState(kStateCancelling);
    }
    break;
  }
  return 0;
}

int TransactionWorker::cancelAllTransactionTask() {
  Guard guard(*this);
  for (auto& t : transactions_) {
    t->onTransCancel(false);
    requestWorker_->endTransaction(static_cast<uint32_t>(t->getTransId()));
  }
  transactions_.clear();
  return 0;
}

void TransactionWorker::dropAllSilently() {
  Guard guard(*this);
  for (auto& t : transactions_) {
    requestWorker_->endTransaction(static_cast<uint32_t>(t->getTransId()));
  }
  transactions_.clear();
}

void TransactionWorker::stopAll() {
  std::vector<std::function<void()>> unrun;
  {
    std::lock_guard<std::mutex> lock(postMu_);
    unrun.swap(posted_);
  }
  unrun.clear();  // outside the lock: a closure's destruction may wake its waiter
  Guard guard(*this);
  for (auto& t : transactions_) {
    if (t->getState() != kStateFinished) {
      if (ITransCallback* cb = t->getCallback()) cb->OnStopped();
      t->forgetCallback();
      t->onTransCancel(true);
    }
    requestWorker_->endTransaction(static_cast<uint32_t>(t->getTransId()));
  }
  transactions_.clear();
}

int TransactionWorker::getTransactionProgress(int32_t id) {
  Guard guard(*this);
  for (auto& t : transactions_) {
    if (t->getTransId() == id) return t->getProgress();
  }
  return 100;
}

size_t TransactionWorker::transactionCount() {
  Guard guard(*this);
  return transactions_.size();
}

void TransactionWorker::onNetTypeChanged(uint32_t type) { requestWorker_->onNetTypeChanged(type); }

int64_t TransactionWorker::getFileSize(const std::string& path) {
  uv_loop_t* l = loop_ ? loop_->loop() : nullptr;
  uv_fs_t req;
  int r = uv_fs_access(l, &req, path.c_str(), R_OK, nullptr);
  uv_fs_req_cleanup(&req);
  if (r != 0) return -1000;
  r = uv_fs_stat(l, &req, path.c_str(), nullptr);
  const int64_t size = r == 0 ? static_cast<int64_t>(req.statbuf.st_size) : -999;
  uv_fs_req_cleanup(&req);
  return size;
}

int TransactionWorker::fetchNextSegment(DataTransInfo* info) {
  Guard guard(*this);
  for (auto& t : transactions_) {
    if (t->getState() != kStateRunning) continue;
    t->getNextSegment(info);
    if (info->isReady()) break;
  }
  return 0;
}

int TransactionWorker::updateTransactionProgress(uint32_t transId, FalmoResponse* rsp,
                                                 DataTransInfo* info) {
  Guard guard(*this);
  for (auto& t : transactions_) {
    if (static_cast<uint32_t>(t->getTransId()) == transId) return t->handleResponse(rsp, info);
  }
  FALMO_LOG(kTransWorkerSource, 1, "cannot find transaction by the response transId:%u.\n",
            transId);
  return 0;
}

void TransactionWorker::deliver(std::function<void()> call) {
  // Only the lock's holder can be here with it held; it releases it through its Guard, which
  // runs the queue.
  if (lockHeldByCurrentThread()) {
    deferred_.push_back(std::move(call));
  } else {
    call();
  }
}

void TransactionWorker::post(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(postMu_);
  posted_.push_back(std::move(fn));
}

void TransactionWorker::onLoopPrepare(uv_prepare_t* handle) {
  auto* self = static_cast<TransactionWorker*>(handle->data);
  std::vector<std::function<void()>> todo;
  {
    std::lock_guard<std::mutex> lock(self->postMu_);
    todo.swap(self->posted_);
  }
  for (auto& fn : todo) {
    fn();
    fn = nullptr;  // what it holds goes now, before the pass
  }
  self->handle();
  self->requestWorker_->handle();
  self->requestWorker_->handleConnections();
}

void TransactionWorker::handleTransTimeout() {
  const uint64_t now = loop_ ? loop_->now() : 0;
  for (auto& t : transactions_) {
    if (t->getState() != kStateRunning) continue;
    if (now - t->getFirstSendTime() > t->getTimeout()) {
      FALMO_LOG(kTransWorkerSource, 1, "transaction timeout, transId:%u\n",
                static_cast<uint32_t>(t->getTransId()));
      const int r = t->onTransFail(-995, "transaction timeout");
      if (r != 0) {
        FALMO_LOG(kTransWorkerSource, 1, "transaction timeout, but exec onTransFail error:%d\n", r);
      }
    }
  }
}

void TransactionWorker::handle() {
  if (workState_ != 1) return;
  Guard guard(*this);
  if (transactions_.empty()) {
    workState_ = 3;
    clearCompressCacheFile();
    return;
  }
  handleTransTimeout();
  for (auto it = transactions_.begin(); it != transactions_.end();) {
    Transaction& t = **it;
    const auto id = static_cast<uint32_t>(t.getTransId());
    switch (t.getState()) {
      case kStateNew: {
        const int r = t.initTransaction();
        if (r == 0) {
          requestWorker_->activate();
          t.setState(kStateRunning);
          t.recordStart();
        } else {
          FALMO_LOG(kTransWorkerSource, 1, "init Transaction error : %d\n", r);
          t.setState(kStateFinished);
          if (ITransCallback* cb = t.getCallback()) {
            cb->OnError(r, r == -998 ? "init Transaction failed. file too big."
                                     : "init Transaction failed");
          }
        }
        ++it;
        break;
      }
      case kStateCancelling: {
        const int r = t.onTransCancel(false);
        if (r < 0) FALMO_LOG(kTransWorkerSource, 1, "cancel transaction[%u] error:%d\n", id, r);
        requestWorker_->endTransaction(id);
        it = transactions_.erase(it);
        break;
      }
      case kStateFinished:
        requestWorker_->endTransaction(id);
        it = transactions_.erase(it);
        break;
      case kStateRunning:
      case 3:
        ++it;
        break;
      default:
        FALMO_LOG(kTransWorkerSource, 1, "transaction[%u]'s state[%d] is error\n", id,
                  t.getState());
        ++it;
        break;
    }
  }
}

int TransactionWorker::clearCompressCacheFile() {
  const std::string dir = UserConf::instance().getCompressCacheDir();
  if (dir.empty()) return 0;
  uv_loop_t* l = loop_ ? loop_->loop() : nullptr;
  uv_fs_t req;
  const int r = uv_fs_scandir(l, &req, dir.c_str(), 0, nullptr);
  if (r < 0) {
    FALMO_LOG(kTransWorkerSource, 1, "scandir:%s error:%d[%s]\n", dir.c_str(), r, uv_strerror(r));
    uv_fs_req_cleanup(&req);
    return r;
  }
  std::vector<std::string> doomed;
  uv_dirent_t ent;
  while (uv_fs_scandir_next(&req, &ent) != UV_EOF) {
    if (endsWithJpg(ent.name)) doomed.push_back(dir + "/" + ent.name);
  }
  uv_fs_req_cleanup(&req);
  for (const std::string& path : doomed) {
    uv_fs_t un;
    const int u = uv_fs_unlink(l, &un, path.c_str(), nullptr);
    uv_fs_req_cleanup(&un);
    if (u != 0) {
      FALMO_LOG(kTransWorkerSource, 1, "delete compress cached pic[%s] failed:%d[%s]\n",
                path.c_str(), u, uv_strerror(u));
    }
  }
  return 0;
}

}  // namespace openfalmo
