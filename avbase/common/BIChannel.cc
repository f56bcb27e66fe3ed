#include "avbase/common/BIChannel.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "avbase/arch/xpnet.h"
#include "avbase/arch/xpthread.h"
#include "avbase/common/XPProxy.h"
#include "avbase/common/xplog.h"
#include "avbase/common/xptask.h"
#include "avbase/common/xputil.h"

namespace morvane::av {

namespace {

constexpr const char* kTcpChannelTag = "tcpchannel";

bool bigEndianU16Length(const std::uint8_t* data, std::uint32_t avail, std::uint32_t* len) {
  if (data == nullptr || avail < 2) return false;
  *len = static_cast<std::uint32_t>(data[0]) << 8 | data[1];
  return true;
}

// Retries run in whole seconds of the stack's monotonic tick.
std::uint32_t nowSeconds() { return static_cast<std::uint32_t>(xp_gettickcount() / 1000); }

}  // namespace

// ---- send queue ----

CBISendQueue::~CBISendQueue() {
  for (auto it = m_entries.begin(); !it.atEnd(); ++it) std::free(it->value.data);
}

std::uint32_t CBISendQueue::Add(std::uint8_t* data, std::uint32_t len, std::uint32_t tries,
                                std::uint32_t intervalMs, bool notify) {
  std::lock_guard<std::mutex> g(m_mutex);
  const std::uint32_t id = ++m_uCounter;
  Entry e;
  e.data = data;
  e.len = len;
  e.tries = tries;
  e.intervalMs = intervalMs;
  e.notify = notify;
  m_entries.set(id, e);
  return id;
}

bool CBISendQueue::Cancel(std::uint32_t id) {
  std::lock_guard<std::mutex> g(m_mutex);
  auto* node = m_entries.findnode(id);
  if (node == nullptr) return false;
  std::free(node->value.data);
  m_entries.erase(id);
  return true;
}

void CBISendQueue::Clear(bool collectNotify, CXPIntArray* ids) {
  std::lock_guard<std::mutex> g(m_mutex);
  for (auto it = m_entries.begin(); !it.atEnd(); ++it) {
    if (collectNotify && it->value.notify && ids != nullptr) ids->Add(it->key);
    std::free(it->value.data);
  }
  m_entries.clear();
}

bool CBISendQueue::Empty() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_entries.empty();
}

// ---- TCP channel ----

CBITCPChannel::CBITCPChannel() : CXPTimer(/*threadSafe=*/true), m_pParser(bigEndianU16Length) {}

CBITCPChannel::~CBITCPChannel() {
  StopTimers();
  DeleteSockets();
  if (m_pSink != nullptr) m_pSink->Release();
  if (m_pTask != nullptr) m_pTask->Release();
}

void CBITCPChannel::DeleteSockets() {
  delete m_pPacketSocket;
  m_pPacketSocket = nullptr;
  delete m_pCnnSocket;
  m_pCnnSocket = nullptr;
}

void CBITCPChannel::SetSink(CBIIChannelSink* sink) {
  if (sink != nullptr) sink->AddRef();
  CBIIChannelSink* old;
  {
    std::lock_guard<std::mutex> g(m_sinkMutex);
    old = m_pSink;
    m_pSink = sink;
  }
  if (old != nullptr) old->Release();
}

void CBITCPChannel::SetPacketLenParser(BIPacketLenParser parser) {
  if (parser != nullptr) m_pParser = parser;
}

void CBITCPChannel::NotifyConnect(bool success) {
  CBIIChannelSink* sink;
  {
    std::lock_guard<std::mutex> g(m_sinkMutex);
    sink = m_pSink;
    if (sink != nullptr) sink->AddRef();
  }
  if (sink == nullptr) return;
  sink->OnConnect(success);
  sink->Release();
}

void CBITCPChannel::Connect(std::uint32_t ip, std::uint16_t port) {
  // The channel's thread is the one that connects: a reconnect may move it.
  m_checker.detach();
  LANTREL_DCHECK_ON(m_checker);
  AddRef();
  if (ip == 0 || port == 0) {
    NotifyConnect(false);
    Release();
    return;
  }
  m_uServerIp = ip;
  m_uServerPort = port;
  // The sockets and the timer live on the thread that connects.
  CXPTaskBase* current = xptask_current();
  if (current != nullptr && current != m_pTask) {
    current->AddRef();
    if (m_pTask != nullptr) m_pTask->Release();
    m_pTask = current;
    SetTask(current);
  }
  DeleteSockets();
  m_hSocket = -1;
  CXPITCPCnnSocket* cnn = CreateTCPCnnSocket();  // as the process-wide proxy setting says
  if (cnn == nullptr) {
    NotifyConnect(false);
    Release();
    return;
  }
  cnn->SetSink(this);
  m_pCnnSocket = cnn;
  const std::string host = xpnet_iptostr(ip);
  if (cnn->Connect(host.c_str(), port, 5000)) {
    XPLOG(3, kTcpChannelTag, "tcp connect %s:%d", host.c_str(), port);
  } else {
    delete cnn;
    m_pCnnSocket = nullptr;
    NotifyConnect(false);
  }
  Release();
}

void CBITCPChannel::OnConnect(bool success, CXPITCPCnnSocket* socket, int) {
  LANTREL_DCHECK_ON(m_checker);
  XPLOG(3, kTcpChannelTag, "CBITCPChannel::OnConnect [%d]", success);
  AddRef();
  if (!success) {
    NotifyConnect(false);
    Release();
    return;
  }
  const std::int64_t fd = socket->Detach();
  if (socket == m_pCnnSocket) m_pCnnSocket = nullptr;
  delete socket;  // its handler touches nothing after this call
  if (fd == -1) {
    NotifyConnect(false);
    Release();
    return;
  }
  delete m_pPacketSocket;
  m_pPacketSocket = CreateCombineTCPSocketNoLock();
  m_pPacketSocket->SetSink(this);
  m_pPacketSocket->SetPacketParam(m_uPacketHeadLen, m_pParser, m_uMaxPacketSize);
  m_pPacketSocket->Attach(fd);
  m_pPacketSocket->AsyncSelect(6, false);
  m_hSocket = fd;
  bool haveSink;
  {
    std::lock_guard<std::mutex> g(m_sinkMutex);
    haveSink = m_pSink != nullptr;
  }
  if (haveSink) {
    std::uint32_t peerIp = 0;
    std::uint16_t peerPort = 0;
    m_pPacketSocket->GetPeerName(&peerIp, &peerPort);
    XPLOG(4, kTcpChannelTag, "Notify OnConnect Success [%s:%d]!", xpnet_iptostr(peerIp), peerPort);
    NotifyConnect(true);
  }
  Release();
}

bool CBITCPChannel::SendData(std::uint8_t* data, std::uint32_t len, std::uint32_t* sendId,
                             std::uint32_t tries, std::uint32_t intervalMs, bool notifyTimeout) {
  if (data == nullptr || len == 0) return false;
  // The packet socket takes only packets whose head gives their own length: refuse others now
  // rather than let them fail every try.
  std::uint32_t parsed = 0;
  if (len < m_uPacketHeadLen || !m_pParser(data, m_uPacketHeadLen, &parsed) || parsed != len) {
    return false;
  }
  const std::uint32_t id = m_queue.Add(data, len, tries, intervalMs, notifyTimeout);
  if (sendId != nullptr) *sendId = id;
  if (m_pTask == nullptr || xpthread_selfid() == m_pTask->GetThreadId()) {
    Kick(nullptr);
  } else {
    m_pTask->PushTask(
        CScopeCall(this, this, &CBITCPChannel::Kick, static_cast<CRefCountSafe*>(nullptr)));
  }
  return true;
}

std::int32_t CBITCPChannel::Kick(CRefCountSafe*) {
  if (m_pPacketSocket != nullptr) m_pPacketSocket->AsyncSelect(6, false);
  if (m_pTask != nullptr) SetTimer(1000, 0, false);
  return 0;
}

bool CBITCPChannel::CancelSend(std::uint32_t sendId) { return m_queue.Cancel(sendId); }

void CBITCPChannel::OnSend(CXPICombineTCPSocket*) {
  LANTREL_DCHECK_ON(m_checker);
  AddRef();
  CXPIntArray timedOut;
  bool pending;
  {
    std::lock_guard<std::mutex> g(m_queue.m_mutex);
    const std::uint32_t now = nowSeconds();
    auto it = m_queue.m_entries.begin();
    while (!it.atEnd()) {
      const std::uint32_t id = it->key;
      CBISendQueue::Entry& e = it->value;
      if (now < e.nextTime) {
        ++it;
        continue;
      }
      if (e.tries > 0) {
        if (m_pPacketSocket != nullptr && m_pPacketSocket->Send(e.data, e.len) == 0) {
          break;  // an earlier tail is still going out: no try spent, resume at the next event
        }
        --e.tries;
        e.nextTime = now + e.intervalMs / 1000;
        if (m_pPacketSocket == nullptr) break;
        ++it;
        continue;
      }
      if (e.notify) {
        XPLOG(3, kTcpChannelTag, "TimeOut,TryCount[%u] Next Time[%u]", 0u, e.nextTime);
        timedOut.Add(id);
      }
      auto next = it;
      ++next;
      std::free(e.data);
      m_queue.m_entries.erase(id);
      it = next;
    }
    pending = !m_queue.m_entries.empty();
  }
  if (pending && m_pPacketSocket != nullptr) m_pPacketSocket->AsyncSelect(6, false);
  for (std::uint32_t i = 0; i < timedOut.GetCount(); ++i) {
    CBIIChannelSink* sink;
    {
      std::lock_guard<std::mutex> g(m_sinkMutex);
      sink = m_pSink;
      if (sink != nullptr) sink->AddRef();
    }
    if (sink == nullptr) break;
    sink->OnTimeOut(timedOut[i], 0);
    sink->Release();
  }
  Release();
}

void CBITCPChannel::OnTimer(std::uint32_t) {
  LANTREL_DCHECK_ON(m_checker);
  bool due = false;
  {
    std::lock_guard<std::mutex> g(m_queue.m_mutex);
    const std::uint32_t now = nowSeconds();
    for (auto it = m_queue.m_entries.begin(); !it.atEnd() && !due; ++it) {
      due = it->value.nextTime <= now;
    }
  }
  if (due && m_pPacketSocket != nullptr) m_pPacketSocket->AsyncSelect(6, false);
}

void CBITCPChannel::OnRecv(const std::uint8_t* packet, std::uint32_t len, CXPICombineTCPSocket*) {
  LANTREL_DCHECK_ON(m_checker);
  AddRef();
  CBIIChannelSink* sink;
  {
    std::lock_guard<std::mutex> g(m_sinkMutex);
    sink = m_pSink;
    if (sink != nullptr) sink->AddRef();
  }
  if (sink != nullptr) {
    sink->OnRecv(packet, len);
    sink->Release();
  }
  Release();
}

void CBITCPChannel::OnClose(CXPICombineTCPSocket*) {
  LANTREL_DCHECK_ON(m_checker);
  XPLOG(3, kTcpChannelTag, "OnClose...");
  AddRef();
  CBIIChannelSink* sink;
  {
    std::lock_guard<std::mutex> g(m_sinkMutex);
    sink = m_pSink;
    if (sink != nullptr) sink->AddRef();
  }
  if (sink != nullptr) {
    sink->OnClose();
    sink->Release();
  }
  Release();
}

void CBITCPChannel::ForceAllTimeOut(int reason) {
  AddRef();
  CXPIntArray ids;
  m_queue.Clear(reason != 255, &ids);
  for (std::uint32_t i = 0; i < ids.GetCount(); ++i) {
    CBIIChannelSink* sink;
    {
      std::lock_guard<std::mutex> g(m_sinkMutex);
      sink = m_pSink;
      if (sink != nullptr) sink->AddRef();
    }
    if (sink == nullptr) break;
    sink->OnTimeOut(ids[i], reason);
    sink->Release();
  }
  if (m_pTask == nullptr || xpthread_selfid() == m_pTask->GetThreadId()) {
    DropPacketSocket(nullptr);
  } else {
    m_pTask->PushTask(CScopeCall(this, this, &CBITCPChannel::DropPacketSocket,
                                 static_cast<CRefCountSafe*>(nullptr)));
  }
  Release();
}

std::int32_t CBITCPChannel::DropPacketSocket(CRefCountSafe*) {
  delete m_pPacketSocket;
  m_pPacketSocket = nullptr;
  return 0;
}

bool bi_create_tcp_channel(CBIITCPChannel** channel, CBIITCPChannel** second) {
  if (channel == nullptr) return false;
  *channel = new CBITCPChannel;
  if (second != nullptr) *second = *channel;
  return true;
}

// ---- sequence numbers ----

CBICSSeqMgr::CBICSSeqMgr() { Reset(); }

void CBICSSeqMgr::Reset() {
  m_wSeq = static_cast<std::uint16_t>(xp_rand() % 65535);
  for (std::uint32_t& k : m_keys) k = 0;
  m_nPos = 0;
}

std::uint16_t CBICSSeqMgr::NextSeq() { return ++m_wSeq; }

bool CBICSSeqMgr::IsRepeated(std::uint16_t low, std::uint16_t high) {
  const std::uint32_t key = low | static_cast<std::uint32_t>(high) << 16;
  // One pass over the whole ring without an early exit: the compiler turns it into vector
  // compares, cheaper than a branch per key on every received frame.
  bool found = false;
  for (std::uint32_t k : m_keys) found |= k == key;
  if (found) return true;
  m_keys[m_nPos] = key;
  m_nPos = (m_nPos + 1) % 100;
  return false;
}

}  // namespace morvane::av

// ---- UDP channel ----

namespace morvane::av {

namespace {

constexpr const char* kUdpChannelTag = "udpchannel";

bool isUnreachableClass(int err) {
  return err == ENETUNREACH || err == EHOSTUNREACH || err == EBADF || err == ENOTSOCK ||
         err == EPROTOTYPE || err == ESOCKTNOSUPPORT;
}

}  // namespace

CBIUDPChannel::CBIUDPChannel() : CXPTimer(/*threadSafe=*/true) {}

CBIUDPChannel::~CBIUDPChannel() {
  XPLOG(3, kUdpChannelTag, "clear all send data");
  StopTimers();
  delete m_pSocket;
  if (m_pSink != nullptr) m_pSink->Release();
  if (m_pTask != nullptr) m_pTask->Release();
}

bool CBIUDPChannel::OnOwnThread() const {
  return m_pTask == nullptr || xpthread_selfid() == m_pTask->GetThreadId();
}

CBIIChannelSink* CBIUDPChannel::TakeSink() {
  std::lock_guard<std::mutex> g(m_sinkMutex);
  if (m_pSink != nullptr) m_pSink->AddRef();
  return m_pSink;
}

void CBIUDPChannel::SetSink(CBIIChannelSink* sink) {
  if (sink != nullptr) sink->AddRef();
  CBIIChannelSink* old;
  {
    std::lock_guard<std::mutex> g(m_sinkMutex);
    old = m_pSink;
    m_pSink = sink;
  }
  if (old != nullptr) old->Release();
}

std::int64_t CBIUDPChannel::GetSocket() {
  return m_pSocket != nullptr ? m_pSocket->GetSocket() : -1;
}

void CBIUDPChannel::Connect(std::uint32_t ip, std::uint16_t port) {
  m_checker.detach();  // the channel's thread is the one that connects
  LANTREL_DCHECK_ON(m_checker);
  AddRef();
  auto fail = [this] {
    if (CBIIChannelSink* sink = TakeSink()) {
      sink->OnConnect(false);
      sink->Release();
    }
  };
  if (ip == 0 || port == 0) {
    fail();
    Release();
    return;
  }
  std::uint32_t proxyType = XP_PROXY_NONE;
  GetGlobalProxy(&proxyType, nullptr, nullptr, nullptr, nullptr);
  if (proxyType == XP_PROXY_NONE) {
    bool flag = false;
    const std::string dotted = xpnet_iptostr(ip);
    ip = xpnet_gethostbyname(dotted.c_str(), &flag);
    if (ip == 0) {
      fail();
      Release();
      return;
    }
  }
  CXPTaskBase* current = xptask_current();
  if (current != nullptr && current != m_pTask) {
    current->AddRef();
    if (m_pTask != nullptr) m_pTask->Release();
    m_pTask = current;
    SetTask(current);
  }
  m_uServerIp = ip;
  m_uServerPort = port;
  delete m_pSocket;
  m_pSocket = CreateUDPSocket();  // plain, or SOCKS5 UDP as the proxy setting says
  if (m_pSocket == nullptr) {
    fail();
    Release();
    return;
  }
  m_pSocket->SetSink(this);
  m_bWaitingBind = true;
  if (!m_pSocket->Create(5000, 0, 0)) {
    delete m_pSocket;
    m_pSocket = nullptr;
    fail();
  }
  Release();
}

void CBIUDPChannel::OnBind(bool success, std::uint32_t, std::uint16_t, CXPIUDPSocket*) {
  LANTREL_DCHECK_ON(m_checker);
  m_bWaitingBind = false;
  XPLOG(3, kUdpChannelTag, "Enter CBIUDPChannel::OnBind [%d]", success);
  if (!m_bRebinding) {
    if (CBIIChannelSink* sink = TakeSink()) {
      sink->OnConnect(success);
      sink->Release();
    }
  }
  if (success) {
    SetTimer(1000, 0, false);
    if (!m_bRebinding) CheckData();
  }
}

bool CBIUDPChannel::SendData(std::uint8_t* data, std::uint32_t len, std::uint32_t* sendId,
                             std::uint32_t tries, std::uint32_t intervalMs, bool notifyTimeout) {
  if (data == nullptr || len == 0) return false;
  const std::uint32_t id = m_queue.Add(data, len, tries, intervalMs, notifyTimeout);
  XPLOG(4, kUdpChannelTag, "SendData id = %d", static_cast<int>(id));
  if (sendId != nullptr) *sendId = id;
  if (!m_bWaitingBind) {
    if (OnOwnThread()) {
      CheckData();
    } else {
      m_pTask->PushTask(
          CScopeCall(this, this, &CBIUDPChannel::CheckData, static_cast<CRefCountSafe*>(nullptr)));
    }
  }
  return true;
}

bool CBIUDPChannel::CancelSend(std::uint32_t sendId) {
  XPLOG(3, kUdpChannelTag, "cancelSend id = %d", static_cast<int>(sendId));
  return m_queue.Cancel(sendId);
}

void CBIUDPChannel::OnTimer(std::uint32_t) {
  LANTREL_DCHECK_ON(m_checker);
  CheckData();
}

std::int32_t CBIUDPChannel::CheckData(CRefCountSafe*) {
  AddRef();
  CXPIntArray timedOut;
  bool rebound = false;
  {
    std::lock_guard<std::mutex> g(m_queue.m_mutex);
    const std::uint32_t now = nowSeconds();
    auto it = m_queue.m_entries.begin();
    while (!it.atEnd()) {
      const std::uint32_t id = it->key;
      CBISendQueue::Entry& e = it->value;
      XPLOG(4, kUdpChannelTag, "checkdata id = %d  trycount = %d", static_cast<int>(id),
            static_cast<int>(e.tries));
      if (now < e.nextTime) {
        ++it;
        continue;
      }
      if (e.tries > 0) {
        std::uint16_t cmd1 = 0, cmd2 = 0;
        if (e.len >= 8) {
          cmd1 = static_cast<std::uint16_t>(e.data[3] << 8 | e.data[4]);
          cmd2 = static_cast<std::uint16_t>(e.data[5] << 8 | e.data[6]);
        }
        XPLOG(4, kUdpChannelTag, "Send Cmd : 0x%x  0x%x", cmd1, cmd2);
        if (m_pSocket != nullptr) {
          int r = m_pSocket->SendTo(m_uServerIp, m_uServerPort, e.data, e.len);
          const int err = errno;
          if (r < 0) {
            XPLOG(1, kUdpChannelTag, "Send Fail %d", err);
            if (isUnreachableClass(err)) {
              XPLOG(1, kUdpChannelTag, "send [%u:%d] fail $$$$ ret[%d],to rebind udp port[%d]",
                    m_uServerIp, m_uServerPort, r, m_uServerPort);
              const std::uint64_t tick = xp_gettickcount();
              if (tick - m_uLastRebindTick > 1000) {
                m_bRebinding = true;
                m_pSocket->Close();
                const bool bound = m_pSocket->Create(5000, 0, 0);
                m_pSocket->SetSink(this);
                rebound = true;  // the sink hears OnConnect(true) once the lock is released
                if (bound) {
                  XPLOG(1, kUdpChannelTag, "resend [%u:%d] $$$$ ret[%d],rebind udp port[%d] suc",
                        m_uServerIp, m_uServerPort, r, m_uServerPort);
                  for (std::uint32_t k = 0; k < e.tries; ++k) {
                    if (m_pSocket->SendTo(m_uServerIp, m_uServerPort, e.data, e.len) > 0) {
                      m_bRebinding = false;
                    }
                  }
                } else {
                  XPLOG(1, kUdpChannelTag,
                        "send [%u:%d] fail $$$$ ret[%d],rebind udp port[%d] fail,error[%d]",
                        m_uServerIp, m_uServerPort, r, m_uServerPort, errno);
                }
                m_uLastRebindTick = tick;
              }
            }
          } else if (r > 0) {
            m_bRebinding = false;
          }
        }
        XPLOG(4, kUdpChannelTag,
              "Send Once, checkdata id = %d TryCount[%d] Next Time[%u] bCallTimeOut[%d] "
              "Cmd[0x%x:0x%x]",
              static_cast<int>(id), static_cast<int>(e.tries), e.nextTime, e.notify, cmd1, cmd2);
        --e.tries;
        e.nextTime = now + e.intervalMs / 1000;
        ++it;
        continue;
      }
      XPLOG(4, kUdpChannelTag, "checkdata id = %d", static_cast<int>(id));
      if (e.notify) {
        XPLOG(4, kUdpChannelTag, "TimeOut,TryCount[%d] Next Time[%u]", 0, e.nextTime);
        timedOut.Add(id);
      }
      auto next = it;
      ++next;
      std::free(e.data);
      m_queue.m_entries.erase(id);
      it = next;
    }
  }
  if (rebound) {
    if (CBIIChannelSink* sink = TakeSink()) {
      sink->OnConnect(true);
      sink->Release();
    }
  }
  for (std::uint32_t i = 0; i < timedOut.GetCount(); ++i) {
    CBIIChannelSink* sink = TakeSink();
    if (sink == nullptr) break;
    sink->OnTimeOut(timedOut[i], 0);
    sink->Release();
  }
  Release();
  return 0;
}

void CBIUDPChannel::OnRecv(const std::uint8_t* data, std::uint32_t len, std::uint32_t fromIp,
                           std::uint16_t fromPort, CXPIUDPSocket*) {
  LANTREL_DCHECK_ON(m_checker);
  // Only the server speaks on this channel.
  if (fromIp != m_uServerIp || fromPort != m_uServerPort) return;
  AddRef();
  if (CBIIChannelSink* sink = TakeSink()) {
    sink->OnRecv(data, len);
    sink->Release();
  }
  Release();
}

void CBIUDPChannel::ForceAllTimeOut(int reason) {
  XPLOG(3, kUdpChannelTag, "ForceAllTimeOut reason = %d", reason);
  AddRef();
  CXPIntArray ids;
  m_queue.Clear(reason != 255, &ids);
  for (std::uint32_t i = 0; i < ids.GetCount(); ++i) {
    CBIIChannelSink* sink = TakeSink();
    if (sink == nullptr) break;
    sink->OnTimeOut(ids[i], reason);
    sink->Release();
  }
  if (OnOwnThread()) {
    DropSocket();
  } else {
    m_pTask->PushTask(
        CScopeCall(this, this, &CBIUDPChannel::DropSocket, static_cast<CRefCountSafe*>(nullptr)));
  }
  Release();
}

std::int32_t CBIUDPChannel::DropSocket(CRefCountSafe*) {
  delete m_pSocket;
  m_pSocket = nullptr;
  return 0;
}

bool bi_create_udp_channel(CBIIChannel** channel) {
  if (channel == nullptr) return false;
  *channel = new CBIUDPChannel;
  return true;
}

}  // namespace morvane::av
