#pragma once
// The transfer engine's TCP connections: once per loop iteration (`handle`) the manager closes
// broken and silent connections, asks for heartbeats on idle ones, keeps as many live
// connections as the segment configuration allows while requests wait, and hands waiting
// requests out, starting at the least loaded connection and going round.
//
// Manager state: 0 created (passes do nothing), 1 running, 3 paused (network type 9). The
// value 2 keeps `activate` from switching to 1.
//
// A connection that wrote three heartbeats with no reply in between is closed; any reply (and
// any other request written) resets that count, so idle, healthy connections stay open.
//
// Life: connections are owned through the map; `closeConnection` hands one to libuv's close,
// whose callback deletes it. The destructor, run after the loop stopped and closed every handle,
// deletes what is left.
//
// Thread: the engine's loop thread only (checked at the top of every public method; before the
// engine thread starts and after it ends, the manager's caller stands in for it).

#include <cstdint>
#include <map>

#include "imcore/third_party/falmo/utils/UVLoop.h"
#include "platform/ThreadChecker.h"

namespace openfalmo {

class IConnStack;
class IRequestWorker;
class TcpConnection;

inline constexpr uint64_t kHeartbeatIdleMs = 60000;
inline constexpr uint32_t kMaxHeartbeatsInRow = 3;

// What the request worker needs of the connection manager.
class IConnMgr {
 public:
  virtual ~IConnMgr() = default;
  virtual void handle() = 0;
  virtual int activate() = 0;
  virtual void setConnectionState(uint32_t id, int state) = 0;
  // -1 for an unknown id.
  virtual int getConnectionState(uint32_t id) const = 0;
  virtual void onNetTypeChanged(uint32_t type) = 0;
};

class ConnMgr : public IConnMgr {
 public:
  ConnMgr(IRequestWorker* worker, UVLoop* loop);
  ~ConnMgr() override;
  ConnMgr(const ConnMgr&) = delete;
  ConnMgr& operator=(const ConnMgr&) = delete;

  void handle() override;
  // The new connection's id, or -991.
  int createNewConnection();
  int closeConnection(uint32_t id);
  void setConnectionState(uint32_t id, int state) override;
  int getConnectionState(uint32_t id) const override;
  TcpConnection* findConnection(uint32_t id) const;
  void onNetTypeChanged(uint32_t type) override;
  int activate() override;
  TcpConnection* pickLeastLoaded();
  // Process-wide: 1, 2, ... restarting at 1 instead of turning negative.
  static uint32_t nextConnectionId();

  IRequestWorker* requestWorker() const { return worker_; }
  UVLoop* loop() const { return loop_; }
  IConnStack* connStack() const {
    LANTREL_DCHECK_ON(thread_);
    return stack_;
  }
  // Replaces the IP-stack answerer (tests); nullptr restores the system one.
  void setConnStack(IConnStack* stack);
  int state() const {
    LANTREL_DCHECK_ON(thread_);
    return state_;
  }
  const std::map<uint32_t, TcpConnection*>& connections() const {
    LANTREL_DCHECK_ON(thread_);
    return conns_;
  }

 private:
  IRequestWorker* worker_;
  UVLoop* loop_;
  IConnStack* stack_;
  std::map<uint32_t, TcpConnection*> conns_;
  int state_ = 0;
  EngineThreadChecker thread_;
};

}  // namespace openfalmo
