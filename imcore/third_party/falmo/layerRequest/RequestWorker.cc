/*
 * Moves transfer segments through two lists: pending_ holds requests waiting for a connection,
 * sent_ those written and awaiting a reply. A connection takes a request, encodes and writes it,
 * and gives it back through markSent; replies enter through addResponses and are matched by
 * sequence number in handle. A pass settles replies first, then time-outs, then fetches new
 * segments up to the configured number, the first and last of these only while workState_ is 1.
 * Failed data requests return to pending_ until their send limit is reached, after which the
 * transfer is told. The lists have no lock and belong to the loop thread.
 */
#include "imcore/third_party/falmo/layerRequest/RequestWorker.h"

#include <atomic>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "imcore/third_party/falmo/codec/FalmoResponse.h"
#include "imcore/third_party/falmo/config/TransferConfig.h"
#include "imcore/third_party/falmo/layerConnection/ConnMgr.h"
#include "imcore/third_party/falmo/layerConnection/TcpConnection.h"
#include "imcore/third_party/falmo/layerFileTransaction/DataTransInfo.h"
#include "imcore/third_party/falmo/layerRequest/FalmoRequest.h"
#include "imcore/third_party/falmo/utils/FalmoLog.h"
#include "imcore/third_party/falmo/utils/TransReport.h"
#include "imcore/third_party/falmo/utils/UVLoop.h"
#include "platform/Clock.h"

namespace openfalmo {
namespace {

constexpr char kReqWorkerSource[] = "imcore/third_party/falmo/layerRequest/requestWorker";
// Stands for "no transfer" in detects and heartbeats. Transfer ids are positive signed 32-bit
// values, so removing a transfer's requests cannot match it.
constexpr uint32_t kNoTransaction = 4294967295u;
constexpr uint32_t kMaxLogSends = 9;
constexpr uint64_t kVideoTailTimeoutMs = 60000;

// Shared by the whole process; 30 seconds applies until the first matched reply adjusts it.
std::atomic<uint32_t> gRequestTimeout{30000};
std::atomic<int32_t> gLastSeq{0};

// Tells the kinds whose replies go to a transfer. Log uploads carry a transfer id too but are left
// out, because their reply only ends the report record.
bool isDataKind(uint32_t kind) {
  return kind == kReqDataUp || kind == kReqDataDown || kind == kReqPassThrough ||
         kind == kReqApplyDownload;
}

}  // namespace

uint32_t RequestTimeout::get() { return gRequestTimeout.load(); }

// Sets the time-out to eight times the latest reply delay, held between 15 and 90 seconds: 1000 ms
// gives 15000, 5000 gives 40000 and 20000 gives 90000. Widening to 64 bits before multiplying
// keeps a large delay from wrapping to a small one.
void RequestTimeout::update(uint32_t replyDelayMs) {
  uint64_t t = uint64_t{replyDelayMs} * 8;
  if (t < 15000) t = 15000;
  if (t > 90000) t = 90000;
  gRequestTimeout.store(static_cast<uint32_t>(t));
}

void RequestTimeout::resetForTesting() { gRequestTimeout.store(30000); }

uint32_t RequestWorker::nextSeq() {
  int32_t cur = gLastSeq.load();
  int32_t next;
  // A failed exchange reloads cur, so next is worked out again and two threads cannot take the
  // same number. After INT32_MAX the count restarts at 1, which keeps it positive and skips 0.
  do {
    next = cur == INT32_MAX ? 1 : cur + 1;
  } while (!gLastSeq.compare_exchange_weak(cur, next));
  return static_cast<uint32_t>(next);
}

void RequestWorker::setLastSeqForTesting(int32_t seq) { gLastSeq.store(seq); }

RequestWorker::RequestWorker(ITransactionWorker* transWorker, UVLoop* loop, IConnMgr* connMgr)
    : transWorker_(transWorker), loop_(loop), connMgr_(connMgr), thread_(loop) {
  // A manager passed in stays the caller's; only one created here is owned and destroyed with the
  // worker.
  if (connMgr_ == nullptr) {
    ownedConnMgr_ = std::make_unique<ConnMgr>(this, loop);
    connMgr_ = ownedConnMgr_.get();
  }
}

// The connection manager goes first: its connections reach back into this worker until then.
// Report uploads still queued will never go: their records go with them.
RequestWorker::~RequestWorker() {
  ownedConnMgr_.reset();
  for (auto* list : {&pending_, &sent_}) {
    for (const auto& r : *list) {
      if (r->getKind() == kReqLog) TransReportStore::instance().erase(r->getTransId());
    }
  }
}

uint64_t RequestWorker::now() const {
  return loop_ ? loop_->now() : static_cast<uint64_t>(platform::Clock::process().nowMs());
}

void RequestWorker::handleConnections() {
  LANTREL_DCHECK_ON(thread_);
  connMgr_->handle();
}

void RequestWorker::onNetTypeChanged(uint32_t type) {
  LANTREL_DCHECK_ON(thread_);
  connMgr_->onNetTypeChanged(type);
}

std::list<std::unique_ptr<FalmoRequest>>::iterator RequestWorker::findSent(uint32_t seq) {
  for (auto it = sent_.begin(); it != sent_.end(); ++it) {
    if ((*it)->getSeq() == seq) return it;
  }
  return sent_.end();
}

void RequestWorker::handle() {
  LANTREL_DCHECK_ON(thread_);
  const bool run = workState_ == 1;
  // Replies are settled before time-outs so that a request whose answer has already arrived leaves
  // sent_ and is not also treated as late.
  if (run) handleDataResponse();
  // Time-outs are checked on every pass, not only after a start or a reply: a silent server
  // sends nothing that would wake the worker otherwise.
  handleTimeoutRequest();
  if (!run) return;
  // Free slots count queued and unanswered requests of every kind: with 4 segments allowed, 1
  // pending and 2 sent, one more is fetched. The arithmetic is signed because detects, heartbeats
  // and logs can push the total past the limit, and an unsigned difference would wrap to a huge
  // quota.
  const int64_t quota = static_cast<int64_t>(NetSegConf::instance().getSegNum()) -
                        static_cast<int64_t>(pending_.size() + sent_.size());
  if (quota <= 0) {
    workState_ = 2;
    return;
  }
  const int remaining = prepareRequests(static_cast<int>(quota));
  // State 2 means the slots are full, 3 that the transfers ran out of segments first. Either way
  // fetching stops until something sets the state back to 1, as addResponses does.
  workState_ = remaining == 0 ? 2 : 3;
  // Fewer slots left than before means at least one request was queued, so the connections have
  // something to take.
  if (remaining < quota) {
    const int r = connMgr_->activate();
    if (r < 0) FALMO_LOG(kReqWorkerSource, 1, "notify connmgr to work error:%d\n", r);
  }
}

// Returns the number of slots left unfilled: asked for 4 with 3 segments ready, it queues 3 and
// returns 1.
int RequestWorker::prepareRequests(int count) {
  LANTREL_DCHECK_ON(thread_);
  const std::string tinyId = UserConf::instance().getTinyId();
  const uint32_t appId = UserConf::instance().getAppId();
  while (count > 0) {
    auto seg = std::make_unique<DataTransInfo>();
    if (transWorker_) transWorker_->fetchNextSegment(seg.get());
    if (!seg->isReady() || seg->getOwner() == nullptr) break;
    // The owner and its ids are read before make moves the segment into the request, since seg is
    // empty afterwards.
    Transaction* owner = seg->getOwner();
    const uint32_t busiId = owner->getBusiId();
    const auto transId = static_cast<uint32_t>(owner->getTransId());
    std::unique_ptr<FalmoRequest> req;
    // The tag is a null pointer that only carries the request type to build; it is never
    // dereferenced.
    auto make = [&](auto* tag, const std::string& cmd) {
      using Kind = std::remove_pointer_t<decltype(tag)>;
      req = std::make_unique<Kind>(this, tinyId, appId, cmd, busiId, transId, nextSeq(),
                                   std::move(seg));
    };
    switch (owner->getTransType()) {
      case kTransPicUp:
        make(static_cast<DataUpRequest*>(nullptr), "IMFALMO.PicUp");
        break;
      case kTransPicDown:
        make(static_cast<DataDownRequest*>(nullptr), "IMFALMO.PicDown");
        break;
      case kTransFileUp:
        make(static_cast<DataUpRequest*>(nullptr), "IMFALMO.FileUp");
        break;
      case kTransVideoUp:
        make(static_cast<DataUpRequest*>(nullptr), "IMFALMO.VideoUp");
        break;
      case kTransPassThrough:
        make(static_cast<PassThroughRequest*>(nullptr), owner->getCmd());
        break;
      case kTransPttUp:
        make(static_cast<DataUpRequest*>(nullptr), "IMFALMO.PttUp");
        break;
      case kTransApplyDownload:
        make(static_cast<FalmoApplyDownloadRequest*>(nullptr), "IMFALMO.ApplyDownload");
        break;
      default:
        FALMO_LOG(kReqWorkerSource, 1, "invaid transaction type:%d when prepare request.\n",
                  owner->getTransType());
        continue;
    }
    pending_.push_back(std::move(req));
    --count;
  }
  return count;
}

void RequestWorker::addRequest(std::unique_ptr<FalmoRequest> request) {
  LANTREL_DCHECK_ON(thread_);
  if (!request) return;
  const uint32_t kind = request->getKind();
  // Connections scan pending_ from the front, so control requests placed there are not held up
  // behind queued data.
  if (kind == kReqDetect || kind == kReqHeartBeat) {
    pending_.push_front(std::move(request));
  } else {
    pending_.push_back(std::move(request));
  }
}

// Hands over the first request this connection may send, or null. Until markSent files it in
// sent_, the request is in neither list, so the quota, transfer removal and connection closing do
// not see it.
std::unique_ptr<FalmoRequest> RequestWorker::takeRequestForConnection(uint32_t connId,
                                                                      bool detectOnly) {
  LANTREL_DCHECK_ON(thread_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    FalmoRequest& r = **it;
    const uint32_t kind = r.getKind();
    bool fits;
    if (detectOnly) {
      fits = kind == kReqDetect && r.getConnectionId() == connId;
    } else if (kind == kReqDetect || kind == kReqHeartBeat) {
      // Detects and heartbeats test one particular connection and must go out on it; data and logs
      // may use whichever connection asks first.
      fits = r.getConnectionId() == connId;
    } else {
      fits = isDataKind(kind) || kind == kReqLog;
    }
    if (!fits) continue;
    std::unique_ptr<FalmoRequest> out = std::move(*it);
    pending_.erase(it);
    return out;
  }
  return nullptr;
}

void RequestWorker::markSent(std::unique_ptr<FalmoRequest> request, uint32_t connId) {
  LANTREL_DCHECK_ON(thread_);
  if (!request) return;
  request->setConnectionId(connId);
  // Counts this send; the retry limits compare against this number.
  request->setSendCount(request->getSendCount() + 1);
  request->setSendDoneTime(now());
  // The time-out scan skips requests not marked sent, so a slow write does not use up the reply
  // time.
  request->setSent(false);  // until this write completes
  sent_.push_back(std::move(request));
}

void RequestWorker::updateRequestAfterSend(uint32_t seq) {
  LANTREL_DCHECK_ON(thread_);
  auto it = findSent(seq);
  // The request may already be gone, for example because its transfer was removed while the write
  // was pending.
  if (it == sent_.end()) {
    FALMO_LOG(kReqWorkerSource, 1, "cannot find request %u when updateRequestAfterSend.\n", seq);
    return;
  }
  (*it)->setSendDoneTime(now());
  (*it)->setSent(true);
  writesDone_.fetch_add(1);
}

void RequestWorker::addResponses(std::vector<std::unique_ptr<FalmoResponse>> responses) {
  LANTREL_DCHECK_ON(thread_);
  const uint64_t t = now();
  for (auto& rsp : responses) {
    if (!rsp) continue;
    auto it = findSent(rsp->seq);
    if (it != sent_.end()) {
      FalmoRequest& req = **it;
      req.setResponseTime(t);
      if (req.getKind() != kReqDetect && req.getKind() != kReqHeartBeat) {
        // Error codes are reported as negative whichever sign the server used: 5 and -5 both
        // become -5.
        const int32_t code = rsp->ret == 0 ? 0 : -std::abs(rsp->ret);
        // Adds sequence, code, reply wait and send duration to the transfer's report: request 7
        // answered without error 120 ms after a 30 ms send adds "7_0_120_30;".
        TransReportStore::instance().append(
            req.getTransId(), 0, "%u_%d_%llu_%llu;", req.getSeq(), code,
            static_cast<unsigned long long>(t - req.getSendDoneTime()),
            static_cast<unsigned long long>(req.getSendDoneTime() - req.getSendStartTime()));
      }
    }
    responses_.push_back(std::move(rsp));
  }
  // Replies are only stored here; state 1 makes the next handle pass process them and refill the
  // freed slots.
  workState_ = 1;
}

void RequestWorker::handleDataResponse() {
  while (!responses_.empty()) {
    std::unique_ptr<FalmoResponse> rsp = std::move(responses_.front());
    responses_.pop_front();
    auto it = findSent(rsp->seq);
    if (it == sent_.end()) {
      FALMO_LOG(kReqWorkerSource, 1, "cannot find request same to the response seqence:%u.\n",
                rsp->seq);
      continue;
    }
    // Taken out of sent_ before the transfer hears of the reply, because the transfer may then
    // drop its requests from the lists. The local pointer keeps this request and its segment alive
    // through that call.
    std::unique_ptr<FalmoRequest> req = std::move(*it);
    sent_.erase(it);
    RequestTimeout::update(static_cast<uint32_t>(now() - req->getSendDoneTime()));
    const uint32_t kind = req->getKind();
    if (isDataKind(kind)) {
      // With a limit of 2, a first failed send (count 1) is queued again and a second (count 2)
      // goes to the transfer. A reply that forbids retrying goes there at once.
      if (rsp->ret != 0 && !rsp->rejectRetry && req->getSendCount() < req->maxRetryTimes()) {
        pending_.push_back(std::move(req));  // the transfer never sees this reply
        continue;
      }
      if (transWorker_) {
        transWorker_->updateTransactionProgress(req->getTransId(), rsp.get(), req->getSegment());
      }
    } else if (kind == kReqDetect) {
      // An answered detect proves the connection works again, so it is marked ready and woken to
      // take waiting requests.
      connMgr_->setConnectionState(req->getConnectionId(), kConnReady);
      connMgr_->activate();
    } else if (kind == kReqLog) {
      TransReportStore::instance().erase(req->getTransId());
    }
  }
}

void RequestWorker::handleTimeoutRequest() {
  const uint64_t t = now();
  // Collected first: a transfer told of its failure drops its requests from these lists.
  std::vector<std::unique_ptr<FalmoRequest>> failed;
  std::vector<uint32_t> probe;
  for (auto it = sent_.begin(); it != sent_.end();) {
    FalmoRequest& req = **it;
    if (!req.isSent()) {
      ++it;
      continue;
    }
    const uint64_t age = t - req.getSendDoneTime();
    const uint32_t kind = req.getKind();
    // Copied because req refers into the list element and is no longer valid once that element is
    // erased or moved out.
    const uint32_t conn = req.getConnectionId();
    if (kind == kReqDetect) {
      if (age > RequestTimeout::detectTimeout()) {
        FALMO_LOG(kReqWorkerSource, 1, "detect hb timout on conn:%u\n", conn);
        it = sent_.erase(it);
        connMgr_->setConnectionState(conn, kConnBroken);
        if (loop_) loop_->notifyUVChange();
        continue;
      }
    } else if (kind == kReqHeartBeat) {
      if (age > RequestTimeout::get()) {
        FALMO_LOG(kReqWorkerSource, 1, "heartbeat req timeout on conn:%u, seq:%u\n", conn,
                  req.getSeq());
        it = sent_.erase(it);
        continue;
      }
    } else if (kind == kReqLog) {
      if (age > RequestTimeout::get()) {
        FALMO_LOG(kReqWorkerSource, 1, "log req timeout on conn:%u, seq:%u, retryTimers:%u\n", conn,
                  req.getSeq(), req.getSendCount());
        std::unique_ptr<FalmoRequest> r = std::move(*it);
        it = sent_.erase(it);
        // The count already includes the send that timed out: after the ninth it is queued again,
        // after the tenth its record is erased.
        if (r->getSendCount() <= kMaxLogSends) {
          pending_.push_back(std::move(r));
        } else {
          TransReportStore::instance().erase(r->getTransId());  // abandoned
        }
        continue;
      }
    } else if (kind == kReqDataUp || kind == kReqDataDown || kind == kReqPassThrough) {
      uint64_t limit = RequestTimeout::get();
      const DataTransInfo* seg = req.getSegment();
      // True when the bytes from the offset to the end fit in this segment: in a file of 1000 with
      // length 300, offset 900 leaves 100 and qualifies, while offset 600 leaves 400 and does not.
      if (kind == kReqDataUp && seg != nullptr && seg->getTransType() == kTransVideoUp &&
          seg->getFileSize() - seg->getOffset() <= seg->getLength()) {
        limit = kVideoTailTimeoutMs;  // the service transcodes before it answers the last one
      }
      if (age > limit) {
        FALMO_LOG(kReqWorkerSource, 1,
                  "[falmo]request timeout on conn:%u, seq:%u, reqType:%d, retryTimers:%u\n", conn,
                  req.getSeq(), static_cast<int>(kind), req.getSendCount());
        std::unique_ptr<FalmoRequest> r = std::move(*it);
        it = sent_.erase(it);
        if (r->getSendCount() < r->maxRetryTimes()) {
          pending_.push_back(std::move(r));
        } else {
          failed.push_back(std::move(r));
        }
        // A connection is noted once per late request. The first detect below changes its state to
        // detecting, so repeated entries send no second one.
        probe.push_back(conn);
        continue;
      }
    }
    ++it;
  }
  // These requests have used up their sends, so a made-up failure reply goes straight to the
  // transfer, bypassing the retry check in handleDataResponse. No segment is passed with it.
  for (auto& r : failed) {
    FalmoResponse rsp;
    rsp.seq = r->getSeq();
    rsp.ret = -995;
    rsp.errorMsg = "segment timeout too much times";
    if (transWorker_) transWorker_->updateTransactionProgress(r->getTransId(), &rsp, nullptr);
  }
  for (uint32_t conn : probe) {
    // A connection already probed (3), or gone (-1), gets no further detect.
    const int st = connMgr_->getConnectionState(conn);
    if (st >= 0 && st != kConnDetecting) {
      sendDetect(conn);
      connMgr_->setConnectionState(conn, kConnDetecting);
    }
  }
}

void RequestWorker::sendHeartBeat(uint32_t connId) {
  LANTREL_DCHECK_ON(thread_);
  auto hb = std::make_unique<HeartBeatRequest>(this, UserConf::instance().getTinyId(),
                                               UserConf::instance().getAppId(), "IMFALMO.Echo", 0,
                                               kNoTransaction, nextSeq(), nullptr);
  // Must be set before queuing: takeRequestForConnection gives a heartbeat only to the connection
  // with this id.
  hb->setConnectionId(connId);
  pending_.push_front(std::move(hb));
  connMgr_->activate();
}

void RequestWorker::sendDetect(uint32_t connId) {
  LANTREL_DCHECK_ON(thread_);
  auto d = std::make_unique<DetectRequest>(this, UserConf::instance().getTinyId(),
                                           UserConf::instance().getAppId(), "IMFALMO.Detect", 0,
                                           kNoTransaction, nextSeq(), nullptr);
  d->setConnectionId(connId);
  pending_.push_front(std::move(d));
  connMgr_->activate();
}

// Queues the upload without its text, which is read from the report store on encoding. Call it
// before endTransaction, which erases the record unless a log request is in one of the lists.
void RequestWorker::sendLog(uint32_t transId) {
  LANTREL_DCHECK_ON(thread_);
  pending_.push_back(std::make_unique<LogRequest>(this, UserConf::instance().getTinyId(),
                                                  UserConf::instance().getAppId(), "IMFALMO.LogUp",
                                                  0, transId, nextSeq(), nullptr));
}

void RequestWorker::removeTransactionRequests(uint32_t transId) {
  LANTREL_DCHECK_ON(thread_);
  for (auto* list : {&pending_, &sent_}) {
    for (auto it = list->begin(); it != list->end();) {
      FalmoRequest& r = **it;
      // The transfer's report upload outlives it.
      if (r.getTransId() != transId || r.getKind() == kReqLog) {
        ++it;
        continue;
      }
      // Has to come before the erase, which destroys the request and the segment it owns.
      if (DataTransInfo* seg = r.getSegment()) seg->resetDotStatus();
      it = list->erase(it);
    }
  }
}

bool RequestWorker::hasLogRequest(uint32_t transId) const {
  for (const auto* list : {&pending_, &sent_}) {
    for (const auto& r : *list) {
      if (r->getKind() == kReqLog && r->getTransId() == transId) return true;
    }
  }
  return false;
}

void RequestWorker::endTransaction(uint32_t transId) {
  LANTREL_DCHECK_ON(thread_);
  removeTransactionRequests(transId);
  // With a log upload still queued or unanswered, the record is left for that upload's reply, its
  // last time-out or the destructor to erase.
  if (!hasLogRequest(transId)) TransReportStore::instance().erase(transId);
}

// Puts the closed connection's unanswered data and log requests back in the queue for another
// connection, keeping their send counts. Its detects and heartbeats are dropped from both lists,
// since no other connection may take them.
void RequestWorker::onConnectionClosed(uint32_t connId) {
  LANTREL_DCHECK_ON(thread_);
  for (auto it = sent_.begin(); it != sent_.end();) {
    if ((*it)->getConnectionId() != connId) {
      ++it;
      continue;
    }
    std::unique_ptr<FalmoRequest> r = std::move(*it);
    it = sent_.erase(it);
    if (isDataKind(r->getKind()) || r->getKind() == kReqLog) {
      r->setSent(false);
      pending_.push_back(std::move(r));
    }
  }
  for (auto it = pending_.begin(); it != pending_.end();) {
    const uint32_t kind = (*it)->getKind();
    if ((kind == kReqDetect || kind == kReqHeartBeat) && (*it)->getConnectionId() == connId) {
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace openfalmo
