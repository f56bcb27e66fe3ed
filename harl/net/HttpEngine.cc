#include "harl/net/HttpEngine.h"

#include "harl/base/HarlLog.h"
#include "harl/base/HarlTimer.h"
#include "harl/net/NetworkRecords.h"
#include "platform/Clock.h"
#include "platform/RunLoopThread.h"

namespace harl {
namespace {

constexpr char kHttpEngineTag[] = "@NH";
constexpr char kHttpEnginePacketTag[] = "@PKH";
constexpr char kHttpEngineVersion[] = LANTREL_BUNDLE_VERSION;

}  // namespace

HarlHttpEngine::HarlHttpEngine(IHarlHttpEngineEvent* owner, const HarlParamMgr* params,
                               platform::Clock* clock)
    : adapter_(this), owner_(owner), params_(params), clock_(clock) {}

HarlHttpEngine::~HarlHttpEngine() {
  owner_ = nullptr;
  ClearConns();
}

void HarlHttpEngine::ReleaseLater(std::unique_ptr<HarlHttpConnect> conn) {
  if (!conn) return;
  std::shared_ptr<HarlHttpConnect> held(std::move(conn));
  platform::RunLoopThread* loop = HarlThread();
  if (loop == nullptr) loop = platform::RunLoopThread::current();
  if (loop == nullptr || !loop->post([held] {})) {
    HARL_LOG(1, kHttpEngineTag, "no framework thread: conn(%d) released now", held->connId());
  }
}

void HarlHttpEngine::PrepareConns(const std::string& host, std::int32_t port,
                                  std::int32_t connTimeout) {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, kHttpEngineTag, "prepare conns,%s:%d:%d,cn:%d", host.c_str(), port, connTimeout,
           static_cast<int>(conns_.size()));
  host_ = host;
  port_ = port;
  connTimeout_ = connTimeout;
  firstConn_ = true;
}

void HarlHttpEngine::ClearConns() {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, kHttpEngineTag, "clear conns,cn:%d", static_cast<int>(conns_.size()));
  auto conns = std::move(conns_);
  conns_.clear();
  pending_.clear();
  for (auto& [id, entry] : conns) {
    entry.conn->disConnect();
    ReleaseLater(std::move(entry.conn));
  }
  host_.clear();
  port_ = 0;
  connTimeout_ = 0;
}

HarlHttpConnect* HarlHttpEngine::connForTesting(std::uint32_t id) const {
  auto it = conns_.find(id);
  return it == conns_.end() ? nullptr : it->second.conn.get();
}

HarlHttpConnect* HarlHttpEngine::PrepareConn() {
  LANTREL_DCHECK_ON(checker_);
  if (host_.empty()) return nullptr;
  for (auto& [id, entry] : conns_) {
    if (entry.conn->getProtoState() == 1) return entry.conn.get();
  }
  if (conns_.size() >= kMaxConnNum) {
    HARL_LOG(1, kHttpEngineTag, "already max conn num:%d", static_cast<int>(conns_.size()));
    return nullptr;
  }
  const std::uint32_t id = ++connCounter_;
  auto conn = std::make_unique<HarlHttpConnect>(static_cast<std::int32_t>(id), params_);
  conn->setDelegate(&adapter_);
  HarlHttpConnect* raw = conn.get();
  conns_[id] = ConnEntry{0, std::move(conn)};
  HARL_LOG(1, kHttpEngineTag, "create conn(%u),%s:%d:%d,cn:%d", id, host_.c_str(), port_,
           connTimeout_, static_cast<int>(conns_.size()));
  raw->connect(host_, port_, connTimeout_, true, std::string());
  return nullptr;
}

int HarlHttpEngine::HttpRequest(const CHttpRequestSO& request) {
  LANTREL_DCHECK_ON(checker_);
  HarlHttpConnect* conn = PrepareConn();
  if (conn == nullptr) return -1;
  const int tag = ++reqCounter_;
  PendingRequest p;
  p.seq = request.seq;
  p.cmd = request.cmd;
  p.description = request.description;
  p.sendTime = clock_->now().time_since_epoch();
  pending_[tag] = std::move(p);
  const auto id = static_cast<std::uint32_t>(conn->connId());
  conns_[id].tag = tag;
  conn->setPacketData(request.body, request.timeout, request.cmd, request.seq);
  HARL_LOG(1, kHttpEnginePacketTag, "hSend:%s, seqId:%d, connId:%d, tag:%d - %s",
           request.cmd.c_str(), request.seq, conn->connId(), tag, kHttpEngineVersion);
  // Written on the next turn: a write that fails at once then answers a tag its sender knows.
  std::weak_ptr<bool> token = token_;
  platform::RunLoopThread* loop = HarlThread();
  if (loop == nullptr) loop = platform::RunLoopThread::current();
  if (loop != nullptr) {
    loop->post([this, token, id] {
      if (token.expired()) return;
      if (HarlHttpConnect* c = connForTesting(id)) c->tryWrite();
    });
  }
  return tag;
}

int HarlHttpEngine::TurnaroundMs(const PendingRequest& p) const {
  auto d = clock_->now().time_since_epoch() - p.sendTime;
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

void HarlHttpEngine::onHttpConnState(HarlHttpConnect& conn, std::int32_t state) {
  LANTREL_DCHECK_ON(checker_);
  switch (state) {
    case 3:
      HARL_LOG(3, "@TT", "(%d)conn ok", conn.connId());
      firstConn_ = false;
      if (owner_ != nullptr) owner_->onHttpEngineConnOk();
      break;
    case 4:
    case 5:
    case 6: {
      const bool first = firstConn_;
      onHttpConnFailOrErrorHandle(conn, state);
      if ((state == 4 || state == 5) && first && owner_ != nullptr) {
        owner_->onHttpEngineFirstConnFail(state);
      }
      break;
    }
    default:
      if (state >= 8 && state <= 21) onHttpConnFailOrErrorHandle(conn, state);
      break;
  }
}

void HarlHttpEngine::onHttpRecv(HarlHttpConnect& conn, const std::string& packet) {
  LANTREL_DCHECK_ON(checker_);
  auto entry = conns_.find(static_cast<std::uint32_t>(conn.connId()));
  if (entry == conns_.end()) return;
  auto it = pending_.find(entry->second.tag);
  if (it == pending_.end()) return;
  const int tag = it->first;
  PendingRequest p = std::move(it->second);
  pending_.erase(it);
  entry->second.tag = 0;
  CHttpResponseSO response(p.seq, 0, std::string(), packet);
  const int tc = TurnaroundMs(p);
  HARL_LOG(1, kHttpEnginePacketTag, "hRecv:%s, seqId:%d, connId:%d, body size:%d, tc:%d - %s",
           p.cmd.c_str(), p.seq, conn.connId(), static_cast<int>(packet.size()), tc,
           kHttpEngineVersion);
  if (owner_ != nullptr) owner_->onHttpEngineResponse(response, tc, tag);
}

void HarlHttpEngine::onHttpConnFailOrErrorHandle(HarlHttpConnect& conn, std::int32_t state) {
  const auto id = static_cast<std::uint32_t>(conn.connId());
  auto entry = conns_.find(id);
  std::unique_ptr<HarlHttpConnect> owned;
  std::optional<std::pair<int, PendingRequest>> pending;
  if (entry == conns_.end()) {
    HARL_LOG(1, kHttpEngineTag, "destroy unknown conn(%d),%s:%d-%d", conn.connId(),
             conn.address().c_str(), conn.port(), state);
  } else {
    auto it = pending_.find(entry->second.tag);
    if (it != pending_.end()) {
      pending.emplace(it->first, std::move(it->second));
      pending_.erase(it);
    }
    HARL_LOG(1, kHttpEngineTag, "destroy conn(%d),%s:%d-%d,cn:%d", conn.connId(),
             conn.address().c_str(), conn.port(), state, static_cast<int>(conns_.size()));
    owned = std::move(entry->second.conn);
    conns_.erase(entry);
  }
  conn.disConnect();
  ReleaseLater(std::move(owned));
  if (pending) {
    const PendingRequest& p = pending->second;
    const int code = -(1000 + state);
    const int tc = TurnaroundMs(p);
    HARL_LOG(1, kHttpEnginePacketTag, "hRecvErr:%s, seqId:%d, connId:%d, err:%d:%s, tc:%d - %s",
             p.cmd.c_str(), p.seq, static_cast<int>(id), code, "", tc, kHttpEngineVersion);
    CHttpResponseSO response(p.seq, code, std::string(), std::string());
    if (owner_ != nullptr) owner_->onHttpEngineResponse(response, tc, pending->first);
  }
}

}  // namespace harl
