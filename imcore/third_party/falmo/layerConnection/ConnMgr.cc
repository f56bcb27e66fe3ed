/*
 * Keeps a configured number of TCP connections and shares the worker's pending requests among
 * them. Each handle() pass closes dead connections and sends heartbeats, then opens what is
 * missing if requests wait, then deals requests out in turn, beginning at the least used
 * connection. conns_ holds the connections until closeConnection removes them. Apart from the
 * atomic id counter, this state belongs to the loop's thread.
 */
#include "imcore/third_party/falmo/layerConnection/ConnMgr.h"

#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>

#include "imcore/third_party/falmo/config/TransferConfig.h"
#include "imcore/third_party/falmo/layerConnection/ConnStack.h"
#include "imcore/third_party/falmo/layerConnection/TcpConnection.h"
#include "imcore/third_party/falmo/layerFileTransaction/Transaction.h"
#include "imcore/third_party/falmo/layerRequest/FalmoRequest.h"
#include "imcore/third_party/falmo/utils/FalmoLog.h"
#include "imcore/third_party/falmo/utils/UVLoop.h"

namespace openfalmo {
namespace {

constexpr char kMgrSource[] = "imcore/third_party/falmo/layerConnection/connMgr";

std::atomic<int32_t> gConnectionId{0};

}  // namespace

// Ids run from 1 to INT32_MAX and then start again: 2147483647 is followed by 1.
// createNewConnection returns them as int beside a negative error code, so they must stay
// positive. A failed exchange reloads cur, and next is worked out afresh.
uint32_t ConnMgr::nextConnectionId() {
  int32_t cur = gConnectionId.load();
  int32_t next;
  do {
    next = cur == INT32_MAX ? 1 : cur + 1;
  } while (!gConnectionId.compare_exchange_weak(cur, next));
  return static_cast<uint32_t>(next);
}

ConnMgr::ConnMgr(IRequestWorker* worker, UVLoop* loop)
    : worker_(worker), loop_(loop), stack_(&ConnStack::instance()), thread_(loop) {}

ConnMgr::~ConnMgr() {
  for (auto& [id, conn] : conns_) delete conn;
  conns_.clear();
}

void ConnMgr::setConnStack(IConnStack* stack) {
  LANTREL_DCHECK_ON(thread_);
  stack_ = stack ? stack : &ConnStack::instance();
}

int ConnMgr::activate() {
  LANTREL_DCHECK_ON(thread_);
  if (state_ != 2) state_ = 1;
  return 0;
}

// Type 9 parks the manager: handle() returns at once while state_ is 3, and the connections stay
// in the map. Another type resumes work and wakes the loop.
void ConnMgr::onNetTypeChanged(uint32_t type) {
  LANTREL_DCHECK_ON(thread_);
  if (type == 9) {
    state_ = 3;
    return;
  }
  state_ = 1;
  loop_->notifyUVChange();
}

TcpConnection* ConnMgr::findConnection(uint32_t id) const {
  LANTREL_DCHECK_ON(thread_);
  auto it = conns_.find(id);
  return it == conns_.end() ? nullptr : it->second;
}

void ConnMgr::setConnectionState(uint32_t id, int state) {
  LANTREL_DCHECK_ON(thread_);
  if (TcpConnection* c = findConnection(id)) c->setState(state);
}

int ConnMgr::getConnectionState(uint32_t id) const {
  LANTREL_DCHECK_ON(thread_);
  const TcpConnection* c = findConnection(id);
  return c ? c->getState() : -1;
}

int ConnMgr::closeConnection(uint32_t id) {
  LANTREL_DCHECK_ON(thread_);
  auto it = conns_.find(id);
  if (it == conns_.end()) return 0;
  TcpConnection* conn = it->second;
  // Taken out of the map before disconnect, so a lookup by this id during the close finds nothing.
  conns_.erase(it);
  // A handle never initialised has no close callback to delete the object.
  if (conn->disconnect() == -1 && !conn->handleInitialised()) delete conn;
  worker_->onConnectionClosed(id);
  return 0;
}

// Returns the new id or -991; a connection enters conns_ only once doConnect has succeeded. After
// a failure, an initialised handle must be closed through libuv before its object can go, while
// one never initialised is deleted directly.
int ConnMgr::createNewConnection() {
  LANTREL_DCHECK_ON(thread_);
  const uint32_t id = nextConnectionId();
  auto* conn = new TcpConnection(this, ServerConf::instance().getAddr(), id);
  const int r = conn->doConnect();
  if (r >= 0) {
    conns_.emplace(id, conn);
    return static_cast<int>(id);
  }
  FALMO_LOG(kMgrSource, 1, "[falmo]doConnect failed:%d\n", r);
  TcpConnection::pauseAfterFailures(loop_->now());
  if (conn->handleInitialised()) {
    conn->disconnect();
  } else {
    delete conn;
  }
  loop_->notifyUVChange();
  return -991;
}

TcpConnection* ConnMgr::pickLeastLoaded() {
  LANTREL_DCHECK_ON(thread_);
  TcpConnection* best = nullptr;
  for (auto& [id, conn] : conns_) {
    if (best == nullptr || conn->sentCount() < best->sentCount()) best = conn;
  }
  // best has the smallest count, so when it reaches 2147483648 the others have too, and all are
  // reset together.
  if (best != nullptr && (best->sentCount() & 0x80000000u) != 0) {
    for (auto& [id, conn] : conns_) conn->resetSentCount();
  }
  return best;
}

void ConnMgr::handle() {
  LANTREL_DCHECK_ON(thread_);
  if (state_ != 1) return;
  const uint32_t n = NetSegConf::instance().getConnNum();
  const uint64_t now = loop_->now();

  uint32_t live = 0;
  for (auto it = conns_.begin(); it != conns_.end();) {
    TcpConnection* conn = it->second;
    ++it;  // the current entry may be removed
    const int st = conn->getState();
    if (st == kConnConnecting || st == kConnReady || st == kConnDetecting) ++live;
    if (st == kConnBroken || conn->heartbeatsInRow() >= kMaxHeartbeatsInRow) {
      if (st != kConnBroken) --live;
      closeConnection(conn->getId());
      continue;
    }
    if (st == kConnReady && now - conn->lastActive() > kHeartbeatIdleMs) {
      worker_->sendHeartBeat(conn->getId());
      // Restarts the idle period; without it the next pass could send another heartbeat straight
      // away.
      conn->refreshActiveTime();
    }
  }

  const size_t pending = worker_->getPendingCount();
  // Signed, so a surplus comes out negative: n 2 with live 3 gives -1 and opens nothing.
  int64_t missing = static_cast<int64_t>(n) - live;
  // After a run of failed connects, nothing connects until the back-off ends.
  const bool backingOff = now < TcpConnection::backoffUntil();
  if (missing > 0 && pending > 0 && !backingOff) {
    for (auto& [id, conn] : conns_) {
      if (conn->getState() == kConnCreated || conn->getState() == kConnRefused) {
        conn->doConnect();
        --missing;
      }
    }
    while (missing > 0) {
      const int r = createNewConnection();
      if (r < 0) FALMO_LOG(kMgrSource, 1, "create a new connetion failed:%d\n", r);
      // Counted down on failure as well, so the loop ends even when no connect succeeds.
      --missing;
    }
  }

  if (conns_.empty()) return;
  TcpConnection* start = pickLeastLoaded();
  auto it = conns_.find(start->getId());
  // Bounds the turns, since a connection that is not ready takes one without using a request: 3
  // pending and n 2 give at most 6 steps.
  const int64_t budget = static_cast<int64_t>(pending) * n;
  for (int64_t step = 0; step < budget; ++step) {
    TcpConnection* conn = it->second;
    const int st = conn->getState();
    if (st == kConnReady || st == kConnDetecting) {
      std::unique_ptr<FalmoRequest> req =
          worker_->takeRequestForConnection(conn->getId(), st == kConnDetecting);
      if (req) {
        const bool isDetect = req->getKind() == kReqDetect;
        if ((st == kConnDetecting && isDetect) || (st == kConnReady && !isDetect)) {
          const int r = conn->sendRequest(req.get());
          if (r < 0) {
            FALMO_LOG(kMgrSource, 1, "[falmo]conn:%u send data error:%d\n", conn->getId(), r);
            // Only marked broken, because the iterator still points at its entry; a later pass
            // closes it. The request goes back to the worker.
            conn->setState(kConnBroken);
            worker_->addRequest(std::move(req));
          } else {
            // Read before the move, which leaves req empty.
            const uint32_t seq = req->getSeq();
            worker_->markSent(std::move(req), conn->getId());
            // Encoded to nothing: counted written now, so its time-out and resends apply.
            if (r == kSendNotWritten) worker_->updateRequestAfterSend(seq);
          }
        } else {
          worker_->addRequest(std::move(req));
        }
      } else {
        FALMO_LOG(kMgrSource, 3, "[falmo]no more request for conn %u currently.\n",
                  conn->getId());
        // Nothing for this connection need not mean nothing at all, so the round stops only when
        // no request is pending.
        if (worker_->getPendingCount() < 1) break;
      }
    }
    if (++it == conns_.end()) it = conns_.begin();
  }
}

}  // namespace openfalmo
