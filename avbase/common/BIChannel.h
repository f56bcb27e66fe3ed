#pragma once
// Command channels: the room network layer reaches the room's interface server over one channel.
// A channel keeps every packet handed to it in a send queue keyed by a send id, sends it up to
// its number of tries, one interval apart, until the caller cancels it (normally when the reply
// arrives), and tells its sink when a packet ran out of tries (if asked), when the connection is
// up, when a packet arrives and when the connection closed.
//
// Send queue entries: data (malloc'ed; the channel owns it from SendData on), length, tries left,
// interval (ms), next time (whole seconds of the stack's tick, xp_gettickcount; 0 = due at once),
// notify flag. Walks go in ascending id order; ids only grow.
//
// TCP channel: packets framed by a length parser (default: big-endian u16 total length in the
// first two bytes; head 2, buffers 5120). Sending is driven by the packet socket's writable
// events and a 1000 ms timer. A packet whose parsed length differs from its length is refused at
// SendData; a packet the socket cannot take while an earlier tail is pending counts no try and
// the walk resumes at the next writable event.
//
// States (TCP): unconnected -> connecting (Connect) -> connected (packet socket made in
// OnConnect) -> unconnected (OnClose, ForceAllTimeOut).
//
// Thread: sockets and timer live on the task thread that called Connect; the queue is guarded by
// the channel's mutex, so SendData, CancelSend and ForceAllTimeOut may come from any thread (the
// socket work they need is posted to the channel's thread). Sink calls are made with no lock held
// and with a reference on the channel, so a sink may drop its last reference inside a callback.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "avbase/common/CombineTCPSocket.h"
#include "avbase/common/RefCount.h"
#include "avbase/common/XPSocket.h"
#include "avbase/common/XPTimer.h"
#include "avbase/common/xpstl.h"
#include "platform/ThreadChecker.h"

namespace morvane::av {

class CXPTaskBase;

class CBIIChannelSink : public CRefCountSafe {
 public:
  virtual void OnConnect(bool success) = 0;
  virtual void OnRecv(const std::uint8_t* data, std::uint32_t len) = 0;
  virtual void OnTimeOut(std::uint32_t sendId, int reason) = 0;
  virtual void OnClose() = 0;
};

class CBIIChannel : public CRefCountSafe {
 public:
  virtual void SetSink(CBIIChannelSink* sink) = 0;
  virtual void Connect(std::uint32_t ip, std::uint16_t port) = 0;
  // Takes ownership of the malloc'ed `data` when it answers true.
  virtual bool SendData(std::uint8_t* data, std::uint32_t len, std::uint32_t* sendId,
                        std::uint32_t tries, std::uint32_t intervalMs, bool notifyTimeout) = 0;
  virtual bool CancelSend(std::uint32_t sendId) = 0;
  // Drops every queued packet; notifying entries get OnTimeOut(id, reason) unless reason is 255.
  virtual void ForceAllTimeOut(int reason) = 0;
  virtual std::int64_t GetSocket() = 0;
};

// Reads a packet's total length from its first `avail` bytes.
using BIPacketLenParser = bool (*)(const std::uint8_t* data, std::uint32_t avail,
                                   std::uint32_t* len);

class CBIITCPChannel : public CBIIChannel {
 public:
  virtual void SetPacketLenParser(BIPacketLenParser parser) = 0;
  virtual void SetMaxPacketSize(std::uint32_t bytes) = 0;
  virtual void SetPacketHeadLen(std::uint32_t bytes) = 0;
};

// The send queue both channels share (its own mutex).
class CBISendQueue {
 public:
  struct Entry {
    std::uint8_t* data = nullptr;
    std::uint32_t len = 0;
    std::uint32_t tries = 0;
    std::uint32_t intervalMs = 0;
    std::uint32_t nextTime = 0;
    bool notify = false;
  };
  ~CBISendQueue();

  std::uint32_t Add(std::uint8_t* data, std::uint32_t len, std::uint32_t tries,
                    std::uint32_t intervalMs, bool notify);
  bool Cancel(std::uint32_t id);
  // Frees every entry; answers the ids to notify (none for reason 255).
  void Clear(bool collectNotify, CXPIntArray* ids);
  bool Empty();

  std::mutex m_mutex;
  xpstl::map<std::uint32_t, Entry> m_entries;  // guarded by m_mutex
  std::uint32_t m_uCounter = 0;                // guarded by m_mutex
};

class CBITCPChannel : public CBIITCPChannel,
                      public CXPICombineTCPSocketSink,
                      public CXPITCPCnnSocketSink,
                      public CXPTimer {
 public:
  CBITCPChannel();

  void SetSink(CBIIChannelSink* sink) override;
  void Connect(std::uint32_t ip, std::uint16_t port) override;
  bool SendData(std::uint8_t* data, std::uint32_t len, std::uint32_t* sendId, std::uint32_t tries,
                std::uint32_t intervalMs, bool notifyTimeout) override;
  bool CancelSend(std::uint32_t sendId) override;
  void ForceAllTimeOut(int reason) override;
  std::int64_t GetSocket() override { return m_hSocket; }
  void SetPacketLenParser(BIPacketLenParser parser) override;
  void SetMaxPacketSize(std::uint32_t bytes) override { m_uMaxPacketSize = bytes; }
  void SetPacketHeadLen(std::uint32_t bytes) override { m_uPacketHeadLen = bytes; }

  // CXPTimer
  void OnTimer(std::uint32_t timerId) override;
  // CXPITCPCnnSocketSink
  void OnConnect(bool success, CXPITCPCnnSocket* socket, int closed) override;
  // CXPICombineTCPSocketSink
  void OnRecv(const std::uint8_t* packet, std::uint32_t len, CXPICombineTCPSocket* s) override;
  void OnSend(CXPICombineTCPSocket* socket) override;
  void OnClose(CXPICombineTCPSocket* socket) override;

 private:
  ~CBITCPChannel() override;
  // On the channel's thread: re-arm the writable event and the periodic timer.
  std::int32_t Kick(CRefCountSafe*);
  std::int32_t DropPacketSocket(CRefCountSafe*);
  void NotifyConnect(bool success);
  void DeleteSockets();

  std::int64_t m_hSocket = -1;
  std::uint32_t m_uServerIp = 0;
  std::uint16_t m_uServerPort = 0;
  CBIIChannelSink* m_pSink = nullptr;  // one reference; guarded by m_sinkMutex
  std::mutex m_sinkMutex;
  CBISendQueue m_queue;
  CXPITCPCnnSocket* m_pCnnSocket = nullptr;         // channel thread only
  CXPICombineTCPSocket* m_pPacketSocket = nullptr;  // channel thread only
  CXPTaskBase* m_pTask = nullptr;                   // the channel's thread (one reference)
  platform::ThreadChecker m_checker;  // the channel's thread, bound again by each Connect
  BIPacketLenParser m_pParser;
  std::uint32_t m_uMaxPacketSize = 5120;
  std::uint32_t m_uPacketHeadLen = 2;
};

// UDP channel: one datagram is one packet. Sending happens in a walk of the queue (CheckData) run
// at once for each new packet (once bound) and every second. Sends failing with a network-
// unreachable class of error rebind the local socket, at most once per 1000 ms of the tick, and
// resend at once. Only datagrams from the server's address and port reach the sink.
//
// States: waiting for bind (created) -> bound (OnBind; timer started, queue sent) -> rebinding
// (from a rebind until a send after it succeeds; a fresh OnBind then neither notifies nor walks)
// -> closed (ForceAllTimeOut deletes the socket; a new Connect starts again).
class CBIUDPChannel : public CBIIChannel, public CXPIUDPSocketSink, public CXPTimer {
 public:
  CBIUDPChannel();

  void SetSink(CBIIChannelSink* sink) override;
  void Connect(std::uint32_t ip, std::uint16_t port) override;
  bool SendData(std::uint8_t* data, std::uint32_t len, std::uint32_t* sendId, std::uint32_t tries,
                std::uint32_t intervalMs, bool notifyTimeout) override;
  bool CancelSend(std::uint32_t sendId) override;
  void ForceAllTimeOut(int reason) override;
  std::int64_t GetSocket() override;

  // CXPTimer
  void OnTimer(std::uint32_t timerId) override;
  // CXPIUDPSocketSink
  void OnBind(bool success, std::uint32_t ip, std::uint16_t port, CXPIUDPSocket* socket) override;
  void OnRecv(const std::uint8_t* data, std::uint32_t len, std::uint32_t fromIp,
              std::uint16_t fromPort, CXPIUDPSocket* socket) override;

 private:
  ~CBIUDPChannel() override;
  std::int32_t CheckData(CRefCountSafe* = nullptr);
  std::int32_t DropSocket(CRefCountSafe* = nullptr);
  bool OnOwnThread() const;
  CBIIChannelSink* TakeSink();

  std::uint32_t m_uServerIp = 0;
  std::uint16_t m_uServerPort = 0;
  std::uint64_t m_uLastRebindTick = 0;  // channel thread only
  CBIIChannelSink* m_pSink = nullptr;   // one reference; guarded by m_sinkMutex
  std::mutex m_sinkMutex;
  CBISendQueue m_queue;
  std::atomic<bool> m_bWaitingBind{true};
  CXPIUDPSocket* m_pSocket = nullptr;  // channel thread only
  platform::ThreadChecker m_checker;   // the channel's thread, bound again by each Connect
  bool m_bRebinding = false;           // channel thread only
  CXPTaskBase* m_pTask = nullptr;      // the channel's thread (one reference)
};

// A UDP channel with one reference for the caller.
bool bi_create_udp_channel(CBIIChannel** channel);

// A TCP channel with one reference for the caller (also stored in `*second` when given).
bool bi_create_tcp_channel(CBIITCPChannel** channel, CBIITCPChannel** second = nullptr);

// Request numbering and duplicate detection above the channel.
class CBICSSeqMgr {
 public:
  CBICSSeqMgr();
  virtual ~CBICSSeqMgr() = default;

  void Reset();
  std::uint16_t NextSeq();
  // True when the key (low | high << 16) is among the last 100 recorded; otherwise records it.
  bool IsRepeated(std::uint16_t low, std::uint16_t high);
  void SetSeqForTesting(std::uint16_t seq) { m_wSeq = seq; }

 private:
  std::uint16_t m_wSeq = 0;
  std::uint32_t m_keys[100] = {};
  std::int32_t m_nPos = 0;
};

}  // namespace morvane::av
