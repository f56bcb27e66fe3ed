#include "imcore/third_party/falmo/layerFileTransaction/Transaction.h"

#include "imcore/third_party/falmo/config/TransferConfig.h"
#include "imcore/third_party/falmo/layerFileTransaction/DataTransInfo.h"
#include "imcore/third_party/falmo/utils/FalmoLog.h"
#include "imcore/third_party/falmo/utils/UVLoop.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"

namespace openfalmo {
namespace {

int64_t wallSeconds() { return platform::Clock::process().wallMs() / 1000; }

}  // namespace

Transaction::Transaction(ITransactionWorker* transWorker, IRequestWorker* reqWorker,
                         int32_t transId, uint32_t busiId, ITransCallback* callback)
    : transId_(transId),
      busiId_(busiId),
      startTime_(wallSeconds()),
      relay_(transWorker, callback),
      callback_(callback != nullptr ? &relay_ : nullptr),
      transWorker_(transWorker),
      reqWorker_(reqWorker) {
  // The high word is random so two transfers started in the same second differ.
  sessionId_ = (static_cast<uint64_t>(platform::crypto::randomU32()) << 32) +
               static_cast<uint64_t>(startTime_);
}

Transaction::~Transaction() = default;

void Transaction::CallbackRelay::run(std::function<void()> call) {
  if (worker_ != nullptr) {
    worker_->deliver(std::move(call));
  } else {
    call();
  }
}

void Transaction::CallbackRelay::OnError(int32_t code, const std::string& text) {
  run([t = target_, code, text] { t->OnError(code, text); });
}

void Transaction::CallbackRelay::OnSuccess(const std::vector<TransResultEntry>& entries) {
  run([t = target_, entries] { t->OnSuccess(entries); });
}

void Transaction::CallbackRelay::OnDownloadSuccess() {
  run([t = target_] { t->OnDownloadSuccess(); });
}

void Transaction::CallbackRelay::OnPassThroughSuccess(const std::string& body) {
  run([t = target_, body] { t->OnPassThroughSuccess(body); });
}

void Transaction::CallbackRelay::OnProgress(int32_t percent) {
  run([t = target_, percent] { t->OnProgress(percent); });
}

void Transaction::CallbackRelay::OnStopped() {
  run([t = target_] { t->OnStopped(); });
}

uint64_t Transaction::loopNow() const {
  UVLoop* loop = transWorker_ ? transWorker_->getUVLoop() : nullptr;
  return loop ? loop->now() : static_cast<uint64_t>(platform::Clock::process().nowMs());
}

void Transaction::recordStart() {
  startTime_ = wallSeconds();
  firstSendTime_ = loopNow();
}

void Transaction::recordEnd() { endTime_ = loopNow(); }

void Transaction::buildDotBitmap(uint64_t fileSize) {
  fileSize_ = fileSize;
  dotCount_ = static_cast<int32_t>((fileSize + kDotSize - 1) / kDotSize);
  dots_.assign(static_cast<size_t>(dotCount_), 0);
}

bool Transaction::setDots(uint32_t first, uint32_t last, uint8_t value) {
  if (first > last || last >= dots_.size()) return false;
  for (uint32_t i = first; i <= last; ++i) dots_[i] = value;
  return true;
}

uint32_t Transaction::countDoneDots() const {
  uint32_t n = 0;
  for (uint8_t d : dots_) n += d != 0 ? 1 : 0;
  return n;
}

void Transaction::markSegmentDone(const DataTransInfo& info, const char* source) {
  const uint32_t first = info.getFirstDot();
  uint32_t last = info.getLastDot();
  if (last >= dots_.size()) {
    FALMO_LOG(source, 1, "update dot status error, start:%u, end:%u, bitmap length:%u\n", first,
              last, static_cast<uint32_t>(dots_.size()));
    if (dots_.empty()) return;
    last = static_cast<uint32_t>(dots_.size() - 1);
  }
  setDots(first, last, 1);
}

int Transaction::getNextSegment(DataTransInfo* info) {
  if (!started_) {
    recordStart();
    started_ = true;
  }
  if (info == nullptr) return 0;
  const uint32_t segSize = NetSegConf::instance().getSegSize();
  int32_t perSegment = static_cast<int32_t>((segSize + kDotSize - 1) / kDotSize);
  if (perSegment < 1) perSegment = 1;

  int32_t first = -1;
  for (int32_t i = nextDot_ < 0 ? 0 : nextDot_; i < dotCount_; ++i) {
    if (dots_[static_cast<size_t>(i)] == 0) {
      first = i;
      break;
    }
  }
  if (first < 0) return 0;
  int32_t last = first;
  for (int32_t taken = 1; taken < perSegment && last + 1 < dotCount_;) {
    ++last;
    ++taken;
    // An acknowledged dot ends the run and is sent again with it.
    if (dots_[static_cast<size_t>(last)] != 0) break;
  }

  info->setFileSize(fileSize_);
  info->setOffset(static_cast<uint64_t>(first) * kDotSize);
  info->setFirstDot(static_cast<uint32_t>(first));
  info->setLastDot(static_cast<uint32_t>(last));
  info->setReady(true);
  if (last == dotCount_ - 1) {
    info->setLength(fileSize_ - static_cast<uint64_t>(first) * kDotSize);
  } else {
    info->setLength(static_cast<uint64_t>(last - first + 1) * kDotSize);
  }
  nextDot_ = last + 1;
  return 0;
}

}  // namespace openfalmo
