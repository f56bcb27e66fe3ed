#pragma once
// The pool of HTTP connections to one server address. Each request goes to an idle connection
// (one that is connected and carries nothing); a send that finds none starts one more
// connection, up to 20, which serves a later send once it is open. A response is matched to its
// request by the connection that carried it, never by order. Every request written is answered
// to the owner exactly once: with the response frame, or with error -(1000 + state) when its
// connection fails; `ClearConns` drops what is pending without an answer.
//
// Connection ids are 1001, 1002 ... for the engine's life; request tags 1, 2, 3 ...
// Connections leave the pool on any failure state (4 and above) and are released later on
// "harlthread", never inside their own callback.
//
// Lives on "harlthread"; turnarounds run on the injected clock's monotonic time.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "harl/base/HarlThreadChecker.h"
#include "harl/net/HttpConnect.h"

namespace platform {
class Clock;
}

namespace harl {

class CHttpRequestSO;
class CHttpResponseSO;
class HarlParamMgr;

// The owner of the pool (the HTTP channel); slot order as declared.
class IHarlHttpEngineEvent {
 public:
  // No connection of the address could be opened (state 4 or 5 before any opened).
  virtual void onHttpEngineFirstConnFail(std::int32_t state) = 0;
  virtual void onHttpEngineConnOk() = 0;
  virtual void onHttpEngineResponse(const CHttpResponseSO& response, int turnaroundMs, int tag) = 0;

 protected:
  ~IHarlHttpEngineEvent() = default;
};

class HarlHttpEngine {
 public:
  static constexpr std::size_t kMaxConnNum = 20;

  // Everything is borrowed and outlives the engine.
  HarlHttpEngine(IHarlHttpEngineEvent* owner, const HarlParamMgr* params, platform::Clock* clock);
  ~HarlHttpEngine();
  HarlHttpEngine(const HarlHttpEngine&) = delete;
  HarlHttpEngine& operator=(const HarlHttpEngine&) = delete;

  // Stores the pool's address; opens nothing.
  void PrepareConns(const std::string& host, std::int32_t port, std::int32_t connTimeout);
  void ClearConns();
  // The first idle connection in id order; none when there is none (a new connection is then
  // started unless the pool is full or has no address).
  HarlHttpConnect* PrepareConn();
  // The request's tag, or -1 when no idle connection is at hand (nothing is kept then).
  int HttpRequest(const CHttpRequestSO& request);

  // The adapter's entries.
  void onHttpConnState(HarlHttpConnect& conn, std::int32_t state);
  void onHttpRecv(HarlHttpConnect& conn, const std::string& packet);

  std::size_t connCountForTesting() const { return conns_.size(); }
  std::size_t pendingCountForTesting() const { return pending_.size(); }
  HarlHttpConnect* connForTesting(std::uint32_t id) const;

 private:
  struct PendingRequest {
    std::int32_t seq = 0;
    std::string cmd;
    std::string description;
    std::chrono::nanoseconds sendTime{0};
  };
  struct ConnEntry {
    int tag = 0;  // the request last set on it, 0 for none
    std::unique_ptr<HarlHttpConnect> conn;
  };

  void onHttpConnFailOrErrorHandle(HarlHttpConnect& conn, std::int32_t state);
  int TurnaroundMs(const PendingRequest& p) const;
  static void ReleaseLater(std::unique_ptr<HarlHttpConnect> conn);

  HarlHttpConnAdapter adapter_;
  std::string host_;
  std::int32_t port_ = 0;
  std::int32_t connTimeout_ = 0;
  IHarlHttpEngineEvent* owner_;
  const HarlParamMgr* params_;
  platform::Clock* clock_;
  int reqCounter_ = 0;
  std::map<int, PendingRequest> pending_;
  std::uint32_t connCounter_ = 1000;
  std::map<std::uint32_t, ConnEntry> conns_;
  bool firstConn_ = true;
  std::shared_ptr<bool> token_ = std::make_shared<bool>(true);
  platform::ThreadChecker checker_ = HarlThreadChecker();
};

}  // namespace harl
