#include "imcore/third_party/falmo/layerFileTransaction/SingleExchangeTransactions.h"

#include "imcore/third_party/falmo/codec/FalmoResponse.h"
#include "imcore/third_party/falmo/layerFileTransaction/DataTransInfo.h"
#include "imcore/third_party/falmo/utils/FalmoLog.h"

namespace openfalmo {
namespace {

constexpr char kApplySource[] =
    "imcore/third_party/falmo/layerFileTransaction/applyDownloadTransaction";
constexpr char kPassSource[] =
    "imcore/third_party/falmo/layerFileTransaction/passThroughTransaction";

}  // namespace

SingleExchangeTransaction::SingleExchangeTransaction(ITransactionWorker* transWorker,
                                                     IRequestWorker* reqWorker, int32_t transId,
                                                     ITransCallback* callback)
    : Transaction(transWorker, reqWorker, transId, 0xFFFFFFFFu, callback) {}

int SingleExchangeTransaction::initTransaction() {
  dots_.assign(1, 0);
  dotCount_ = 1;
  nextDot_ = 0;
  return 0;
}

int SingleExchangeTransaction::getNextSegment(DataTransInfo* info) {
  if (!started_) {
    recordStart();
    started_ = true;
  }
  if (info == nullptr || nextDot_ != 0) return 0;
  info->setOwner(this);
  info->setFirstDot(0);
  info->setLastDot(0);
  info->setOffset(0);
  info->setLength(segmentLength());
  info->setReady(true);
  nextDot_ = 1;
  return 0;
}

int SingleExchangeTransaction::handleResponse(FalmoResponse* rsp, DataTransInfo*) {
  if (rsp == nullptr || state_ == kStateFinished) return 0;
  if (rsp->ret != 0) return onTransFail(rsp->ret, rsp->errorMsg);
  return onTransSuccess(*rsp);
}

int SingleExchangeTransaction::onTransFail(int code, const std::string& text) {
  if (state_ == kStateFinished) return 0;
  if (callback_ != nullptr) callback_->OnError(code, text);
  finish();
  return 0;
}

int SingleExchangeTransaction::onTransCancel(bool) {
  // The base is silent here; the caller of an exchange must still hear how it ended.
  return onTransFail(-997, "task is canceled");
}

int SingleExchangeTransaction::getProgress() { return dotAt(0) != 0 ? 100 : 0; }

void SingleExchangeTransaction::finish() {
  state_ = kStateFinished;
  if (dots_.empty()) dots_.assign(1, 0);
  dots_[0] = 1;
  if (reqWorker_) reqWorker_->removeTransactionRequests(static_cast<uint32_t>(transId_));
}

ApplyDownloadTransaction::ApplyDownloadTransaction(ITransactionWorker* transWorker,
                                                   IRequestWorker* reqWorker, int32_t transId,
                                                   std::vector<ApplyDownloadItem> items,
                                                   ITransCallback* callback)
    : SingleExchangeTransaction(transWorker, reqWorker, transId, callback),
      items_(std::move(items)) {
  setTransType(kTransApplyDownload);
}

int ApplyDownloadTransaction::onTransSuccess(const FalmoResponse& rsp) {
  int result = 0;
  if (rsp.urls.empty()) {
    FALMO_LOG(kApplySource, 1,
              "[falmo]apply download success, but no download url. transId:%u, sessionId:%llu\n",
              static_cast<uint32_t>(transId_), static_cast<unsigned long long>(sessionId_));
    result = -983;
  }
  for (const DownloadUrlEntry& e : rsp.urls) {
    if (!e.url.empty()) {
      FALMO_LOG(kApplySource, 3,
                "[falmo]apply download type:%u, url:%s, size:%u, width:%u, height:%u, "
                "download_flag:%u\n",
                e.type, e.url.c_str(), e.size, e.width, e.height,
                static_cast<uint32_t>(e.download_flag));
    } else {
      FALMO_LOG(kApplySource, 1,
                "[falmo]apply download success, but type:%u has no url. transId:%u, "
                "sessionId:%llu\n",
                e.type, static_cast<uint32_t>(transId_),
                static_cast<unsigned long long>(sessionId_));
      result = -983;
    }
  }
  if (callback_ != nullptr) {
    if (result == -983) {
      callback_->OnError(-983, "upload success but url is empty");
    } else {
      callback_->OnProgress(100);
      callback_->OnSuccess(rsp.urls);
    }
  } else {
    FALMO_LOG(kApplySource, 1, "apply download trans:%u success but on callback func.\n",
              static_cast<uint32_t>(transId_));
  }
  finish();
  return 0;
}

PassThroughTransaction::PassThroughTransaction(ITransactionWorker* transWorker,
                                               IRequestWorker* reqWorker, int32_t transId,
                                               std::string cmd, std::string payload,
                                               ITransCallback* callback)
    : SingleExchangeTransaction(transWorker, reqWorker, transId, callback),
      cmd_(std::move(cmd)),
      payload_(std::move(payload)) {
  setTransType(kTransPassThrough);
}

int PassThroughTransaction::getData(DataTransInfo* info) {
  if (info == nullptr) return 0;
  if (info->dataBuffer().empty()) info->dataBuffer().assign(payload_.begin(), payload_.end());
  return 0;
}

int PassThroughTransaction::onTransSuccess(const FalmoResponse& rsp) {
  if (callback_ != nullptr) {
    callback_->OnPassThroughSuccess(rsp.body);
  } else {
    FALMO_LOG(kPassSource, 1, "pass through trans:%u success but on callback func.\n",
              static_cast<uint32_t>(transId_));
  }
  finish();
  return 0;
}

}  // namespace openfalmo
