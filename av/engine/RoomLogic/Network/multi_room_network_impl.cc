/*
 * Runs one connection to a room server over a TCP or UDP channel. A command becomes a shared
 * record, is posted to the network task, numbered, listed in the reply book, framed by the coder
 * and sent; a reply, timeout or cancel then takes the record out of the book, and whoever takes it
 * decides its end. Incoming frames pass through the optional network emulation and are sorted by
 * start byte and sub-command. Media leaves as plain stream packets or through a UDT sender. Shared
 * members have small locks of their own, and sinks and senders are copied out and called with
 * those locks released.
 */
#include "av/engine/RoomLogic/Network/multi_room_network_impl.h"

#include <sys/socket.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <utility>
#include <vector>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/Include/IAVGCsQualityStats.h"
#include "av/engine/Include/IAVNodeRecord.h"
#include "av/engine/RoomLogic/Network/RoomFramer.h"
#include "av/engine/RoomLogic/Network/TLVCodec.h"
#include "av/engine/UDT/common/UDTBase.h"
#include "av/engine/UDT/common/VRefCount.h"
#include "av/engine/UDT/udt/UDTCodec.h"
#include "avbase/arch/xpnet.h"
#include "avbase/arch/xpthread.h"
#include "avbase/common/xptask.h"
#include "avbase/common/xputil.h"

#define NETLOG(level, ...) AVLOG(level, "multi_room_network", __VA_ARGS__)

namespace morvane::av {
namespace {

// A connect starts only from idle, and frames are sent and received only while connected.
constexpr std::uint32_t kStateIdle = 0;
constexpr std::uint32_t kStateConnecting = 1;
constexpr std::uint32_t kStateConnected = 2;
// The processor keeps these two timer ids for itself; OnTimer hands every other id to the UDT
// sender.
constexpr std::uint32_t kCheckTimerId = 1;
constexpr std::uint32_t kEmulationTimerId = 2;
// Slightly shorter than the silence limit, so a stream exactly 6000 ms old at one check waits for
// the next: silence is reported roughly 6 to 12 seconds after the last packet.
constexpr std::uint32_t kStreamCheckIntervalMs = 6000;
// A stream is silent once its last packet is this old.
constexpr std::uint64_t kStreamSilentMs = 6001;
// Below this the socket's receive buffer is raised to kRecvBufferBytes.
constexpr int kRecvBufferFloor = 0x7FFFF;
// One more than the floor: a buffer of 524287 bytes or less leads to a request for 524288.
constexpr int kRecvBufferBytes = 0x80000;

// One record for the whole process, shared by all processors: byte 0 is the latest outcome, byte 1
// whether that attempt used TCP, bytes 2 and 3 the failure counts.
struct ConnectRecord {
  std::mutex mutex;
  std::uint8_t bytes[4] = {0, 0, 0, 0};  // guarded by mutex
};

ConnectRecord& TheConnectRecord() {
  static ConnectRecord record;
  return record;
}

void RecordConnect(bool success, bool tcp) {
  ConnectRecord& r = TheConnectRecord();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.bytes[0] = success ? 1 : 0;
  r.bytes[1] = tcp ? 1 : 0;
  // Byte 2 counts failed TCP connects and byte 3 failed UDP ones. Each counter is a single byte,
  // so 255 is followed by 0.
  if (!success) ++r.bytes[tcp ? 2 : 3];
}

void ReportPoint(std::uint32_t path, std::uint32_t point) {
  // Without a node record the point is silently not reported.
  if (auto record = GetAVNodeRecord()) record->RecordNodeInfo(path, point, 0, 0);
}

// "Buffer is Full Count" is written at most once per this span.
constexpr std::uint64_t kFullLogSpanMs = 2001;
// Version 2 adds 0x100 to the sub-command, so outgoing data 0xA1 becomes 0x1A1.
constexpr std::uint16_t kUDTDataOut = 0xA1;
constexpr std::uint16_t kUDTV2 = 0x100;

// Held while AsynStartUDTSend runs the factory, so a factory must not install another one from
// inside its own call: the mutex is not recursive.
std::mutex& UDTSendFactoryMutex() {
  static std::mutex mutex;
  return mutex;
}
// Never destroyed: a network thread may make its sender while the process exits.
multi::room::NetworkImpl::UDTSendFactory& InstalledUDTSendFactory() {
  static auto* const factory = new multi::room::NetworkImpl::UDTSendFactory;
  return *factory;
}

// UDT sub-commands that arrive from the server (either version).
bool IsUDTRecvSubCmd(std::uint16_t sub) {
  const std::uint16_t low = sub & 0xFF;
  // The high byte is the version: 0x00A2 and 0x01A2 pass, 0x02A2 does not.
  return (sub >> 8) <= 1 &&
         (low == 0xA2 || low == 0xA4 || low == 0xA6 || low == 0xA8 || low == 0xAA);
}

// The UDT layer's lines go to the AV log writer under their own tags.
void UDTLogToWriter(int level, const char* tag, const char* file, int line, const char* func,
                    const char* format, va_list args) {
  // A line logged while there is no current writer is dropped.
  if (LogWriter* writer = LogWriter::Current()) {
    writer->WriteV(level, tag, file, line, func, format, args);
  }
}

}  // namespace

// Copies all four bytes under one lock, so they describe the same moment. The caller's array must
// have room for four.
void GetCsConnectRecord(std::uint8_t out[4]) {
  ConnectRecord& r = TheConnectRecord();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (int i = 0; i < 4; ++i) out[i] = r.bytes[i];
}

void ResetCsConnectRecord() {
  ConnectRecord& r = TheConnectRecord();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (std::uint8_t& b : r.bytes) b = 0;
}

namespace multi::room {

// Forwards channel events to the processor while it lives.
class NetworkImpl::ChannelSinkAdapter final : public CBIIChannelSink {
 public:
  // Holds the processor weakly. Each event locks the pointer for the length of its call, so a
  // handler works on a live object, and events that come after the processor has gone are dropped.
  explicit ChannelSinkAdapter(NetworkImpl* owner) : m_owner(owner) {}
  void OnConnect(bool success) override {
    if (auto owner = m_owner.Lock()) owner->Channel_OnConnect(success);
  }
  void OnRecv(const std::uint8_t* data, std::uint32_t len) override {
    if (auto owner = m_owner.Lock()) owner->Channel_OnRecv(data, len);
  }
  void OnTimeOut(std::uint32_t cookie, int reason) override {
    if (auto owner = m_owner.Lock()) owner->Channel_OnTimeOut(cookie, reason);
  }
  void OnClose() override {
    if (auto owner = m_owner.Lock()) owner->Channel_OnClose();
  }

 private:
  AVWeakPtr<NetworkImpl> m_owner;
};

// Makes the channel for the entry's transport and wraps it in a processor. Nothing connects until
// Connect is called. A zero address or port, or a channel that cannot be made, gives false with a
// null result.
bool CreateNetworkImpl(tagRoomInfo* room, const tagCsServerEntry& entry, IAVGCsSink* sink,
                       ICoreCsProcessor** out) {
  if (out == nullptr) return false;
  *out = nullptr;
  if (entry.dwIP == 0 || entry.wPort == 0) return false;
  CBIIChannel* channel = nullptr;
  if (entry.cTCP != 0) {
    CBIITCPChannel* tcp = nullptr;
    if (!bi_create_tcp_channel(&tcp)) return false;
    // Only TCP needs a length parser: it is a byte stream without frame boundaries, while a UDP
    // datagram arrives whole.
    tcp->SetPacketLenParser(&RoomPacketLenParser);
    tcp->SetPacketHeadLen(kRoomFramerHeadLen);
    tcp->SetMaxPacketSize(kRoomMaxFrameLen);
    channel = tcp;
  } else if (!bi_create_udp_channel(&channel)) {
    return false;
  }
  *out = new NetworkImpl(room, entry, sink, channel);
  // The constructor took its own reference, so the one from creation is given back here.
  channel->Release();
  return true;
}

NetworkImpl::NetworkImpl(tagRoomInfo* room, const tagCsServerEntry& entry, IAVGCsSink* sink,
                         CBIIChannel* channel)
    : CXPTimer(/*threadSafe=*/true),
      m_coder(room),
      m_entry(entry),
      m_netEmulation(CreateNetEmulationManage()) {
  // The processor keeps its own hold on the sink until DestroyInternal swaps it out.
  m_pSink.Assign(sink);
  // The channel is kept only if a reference was really added. Otherwise the member stays null,
  // which the connect and send paths test for.
  if (channel != nullptr && channel->AddRef() > 1) m_pChannel = channel;
  m_replies.ResetSeq();
  // The start lies in 0 to 32767. Senders use the value after the increment, so a start of 500
  // makes 501 the first sequence sent.
  m_dwStreamSeq.store(static_cast<std::uint32_t>(xp_rand()) % 32768);
  // Each sub-type starts at a multiple of 1000 up to 255000: a random 513 leaves 1, so the start
  // is 1000 and the first packet carries 1001.
  for (auto& seq : m_subTypeSeq) seq.store((static_cast<std::uint32_t>(xp_rand()) % 256) * 1000);
  // The UDT library's process-wide hooks: without the tick source every UDT tick is 0 and
  // nothing time-driven (resends, re-gets, the output clock) ever moves.
  udtns::UDTSetLogCallback(&UDTLogToWriter);
  udtns::UDTSetTickCount(udtns::UDTProcessTickCount());
  m_pTask = new CXPTaskIO("sdk_task_network", 1, 1);
  if (m_pTask->Start()) {
    NETLOG(2, "THREAD. network task start. thread id = %u.", m_pTask->GetThreadId());
  }
  SetTask(m_pTask);
  m_pAdapter = new ChannelSinkAdapter(this);
  // Attached late, once the reply book, the counters and the network task are ready, because
  // channel events use all of them.
  if (m_pChannel != nullptr) m_pChannel->SetSink(m_pAdapter);
  m_netEmulation->SetDelegate(this);
  NETLOG(2, "CAVGCsProcessor construct...");
}

// Reached from the delete at the end of DestroyInternal, when the channel, timers and task have
// already been let go.
NetworkImpl::~NetworkImpl() {
  if (tagStreamPacket* spare = m_pSpareStreamPacket.exchange(nullptr)) spare->Release();
  NETLOG(2, "NetworkImpl::~NetworkImpl()");
}

// Turns false on every thread once the teardown has cleared the task pointer.
bool NetworkImpl::OnNetworkThread() const {
  return m_pTask != nullptr && m_pTask->GetThreadId() == xpthread_selfid();
}

void NetworkImpl::DeleteObject() {
  // The last reference may drop on any thread; the channel and the timers belong to the
  // network thread, so the teardown runs there (at once when already on it). The task keeps
  // itself alive until this post has returned, though the teardown releases it.
  if (m_pTask == nullptr || !PostAsynCall(m_pTask, "DeleteObject", [this] { DestroyInternal(); })) {
    // With no task, or one that refuses the post, the teardown runs on the calling thread instead.
    DestroyInternal();
  }
}

// Replaces the factory for senders started later; a running sender is untouched. An empty factory,
// or one that returns null, leaves AsynStartUDTSend to make the built-in sender.
void NetworkImpl::SetUDTSendFactoryForTesting(UDTSendFactory factory) {
  std::lock_guard<std::mutex> lock(UDTSendFactoryMutex());
  InstalledUDTSendFactory() = std::move(factory);
}

// Takes the object apart in dependency order: media first, then timers, emulation, sink, channel
// and pending commands, with the task last because this normally runs on it.
void NetworkImpl::DestroyInternal() {
  // UDT stops while the channel and timers still exist, since the sender calls back into this
  // object for both.
  StopUDTRecv();
  StopUDTSend();
  AsynStopCheckTimer();
  // The base class is named on purpose: this class's own KillTimer would stop only the timers the
  // UDT sender asked for.
  CXPTimer::KillTimer(0xFFFFFFFF);
  // Packets still queued in the emulation are dropped with it.
  m_netEmulation->SetDelegate(nullptr);
  {
    AVObjectPtr<IAVGCsSink> gone;  // released after the lock
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    std::swap(m_pSink, gone);
  }
  if (m_pChannel != nullptr) {
    // Detached before the forced timeouts, so they reach no handler here and no command callback
    // runs during teardown.
    m_pChannel->SetSink(nullptr);
    m_pChannel->ForceAllTimeOut(255);
    m_pChannel->Release();
    m_pChannel = nullptr;
  }
  m_pAdapter->Release();
  m_pAdapter = nullptr;
  // Commands still pending are released without a callback.
  m_replies.TakeAll().clear();
  SetTask(nullptr);
  CXPTaskIO* task = m_pTask;
  m_pTask = nullptr;
  if (task != nullptr) {
    task->Stop();
    task->Release();
  }
  NETLOG(2, "CAVGCsProcessor::DestroyInternal()");
  // Must stay the last step, as no member may be touched after it.
  delete this;
}

// True means only that the attempt was queued. The outcome arrives through the sink's state change
// or connect failure calls.
bool NetworkImpl::Connect() {
  return PostAsynCall(m_pTask, "AsynConnect", [this] { AsynConnect(); });
}

void NetworkImpl::AsynConnect() {
  const bool tcp = m_entry.cTCP != 0;
  if (auto stats = GetAVGCsQualityStats()) {
    stats->SetServerAddr(m_entry.dwIP, m_entry.wPort);
    // The mode is 3 with a UDT sender and 1 without; RecordSendMode uses the same values when the
    // sender comes or goes.
    stats->SetSendMode(HasUDTSend() ? 3 : 1);
  } else {
    NETLOG(1, "AVGQualityStatistics::GetInstance fialed");
  }
  NETLOG(2, "*******************%s Channel Connect Start %s:%d", tcp ? "TCP" : "UDP",
         xpnet_iptostr(m_entry.dwIP), m_entry.wPort);
  // A second request while connecting or connected ends here. OnClose and a failed connect return
  // the state to idle, which allows another attempt.
  if (m_dwState.load() != kStateIdle || m_pChannel == nullptr) return;
  // Set before the channel is asked to connect, so a result that comes back at once is not
  // overwritten by the connecting state.
  SetCsState(kStateConnecting);
  m_pChannel->Connect(m_entry.dwIP, m_entry.wPort);
}

void NetworkImpl::SetCsState(std::uint32_t state) {
  // The atomic exchange gives each change to exactly one caller, so the sink hears of it once, and
  // setting the current state again is silent.
  const std::uint32_t old = m_dwState.exchange(state);
  if (old == state) return;
  NETLOG(2, "Channel State Changed - OldState = %u, NewState = %u", old, state);
  if (auto sink = GetSink()) sink->OnCsStateChanged(old, state);
}

// Returns a counted copy, so callers use the sink without holding the lock and it outlives a
// teardown running meanwhile. After teardown the copy is empty, which is why each caller tests it.
AVObjectPtr<IAVGCsSink> NetworkImpl::GetSink() {
  std::lock_guard<std::mutex> lock(m_sinkMutex);
  return m_pSink;
}

void NetworkImpl::Channel_OnConnect(bool success) {
  NETLOG(2, "%s : CAVGCsProcessor::OnConnect(bSuccess=%d)",
         OnNetworkThread() ? "Work Thread" : "UI Thread", success ? 1 : 0);
  const bool tcp = m_entry.cTCP != 0;
  RecordConnect(success, tcp);
  if (auto stats = GetAVGCsQualityStats()) {
    // The local address is recorded once; later connects keep the one already there.
    if (!stats->HasLocalAddr()) {
      std::uint32_t ip = 0;
      std::uint16_t port = 0;
      GetLocalAddress(&ip, &port);
      stats->SetLocalAddr(ip, port);
    }
  } else {
    NETLOG(1, "AVGQualityStatistics::GetInstance fialed");
  }
  if (success) {
    NETLOG(2, "*******************Channel connected successfully.*******************");
    ReportPoint(10000, 10902);
    // Raised before the state says connected, so no traffic meets the small buffer.
    RaiseRecvBuffer();
    SetCsState(kStateConnected);
    return;
  }
  NETLOG(1, "*******************Channel connected failed.*******************");
  // The sink hears of a failed connect only while the UDT room state is 2 or lower; the state
  // still returns to idle in either case.
  if (m_dwUDTRoomState.load() <= 2) {
    if (auto sink = GetSink()) {
      tagCsAddress address;
      address.dwIP = m_entry.dwIP;
      address.dwPort = m_entry.wPort;
      sink->OnConnectFail(1, 1, address);
    }
  }
  if (m_pChannel != nullptr) m_pChannel->ForceAllTimeOut(255);
  SetCsState(kStateIdle);
}

// Enlarges the socket's receive buffer when it is small. This is best effort: without a socket, or
// if an option call fails, the connection carries on with what it has.
void NetworkImpl::RaiseRecvBuffer() {
  if (m_pChannel == nullptr) return;
  const int fd = static_cast<int>(m_pChannel->GetSocket());
  if (fd < 0) return;
  int size = 0;
  socklen_t len = sizeof size;
  if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &len) != 0 || size > kRecvBufferFloor) return;
  const int want = kRecvBufferBytes;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want) != 0) {
    NETLOG(1, "set recv buffer size failed");
    return;
  }
  // The kernel doubles the value and caps it at rmem_max: log what it kept.
  len = sizeof size;
  getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &len);
  NETLOG(3, "recv buffer size = %d", size);
}

// Only the state changes here. Commands already listed stay in the book, and new ones are refused
// until a connect succeeds.
void NetworkImpl::Channel_OnClose() {
  NETLOG(2, "%s : CAVGCsProcessor::OnClose()", OnNetworkThread() ? "Work Thread" : "UI Thread");
  SetCsState(kStateIdle);
}

bool NetworkImpl::GetLocalAddress(std::uint32_t* ip, std::uint16_t* port) {
  if (ip == nullptr || port == nullptr) return false;
  std::lock_guard<std::mutex> lock(m_addrMutex);
  // Zero marks an address not yet found. Once found it is cached, and the socket is not asked
  // again.
  if (m_dwLocalIP == 0 && m_pChannel != nullptr) {
    std::uint32_t a = 0;
    std::uint16_t p = 0;
    if (xpsocket_getsockname(m_pChannel->GetSocket(), &a, &p) && a != 0) {
      m_dwLocalIP = a;
      m_wLocalPort = p;
    } else {
      // If the socket gives no address, the host's own is used and the port is left as it was.
      m_dwLocalIP = xpnet_getlocalip();
    }
  }
  *ip = m_dwLocalIP;
  *port = m_wLocalPort;
  // True says that both outputs were written; the address may still be 0 if no lookup found one.
  return true;
}

void NetworkImpl::EnableUDT_V2(bool enable) {
  NETLOG(2, "Enable UDT 64 UIN b [%u]", enable ? 1u : 0u);
  // Read afresh for each UDT frame sent and each UDT reply decoded, so settle it before UDT
  // commands are in flight.
  m_bUDTV2.store(enable);
}

// ---- commands ----

bool NetworkImpl::SendCsCmd(tagCsCmdDataSend* send, std::unique_ptr<IAVGCmdCodec> codec,
                            bool mainThread, IAVGCsCmdCallback* callback) {
  return QueueCmd(kKindBinary, send, std::move(codec), mainThread, callback);
}

bool NetworkImpl::SendPBCsCmd(tagCsCmdDataSend* send, std::unique_ptr<IAVGCmdCodec> codec,
                              bool mainThread, IAVGCsCmdCallback* callback) {
  return QueueCmd(kKindProtobuf, send, std::move(codec), mainThread, callback);
}

bool NetworkImpl::SendUDTCsCmd(tagCsCmdDataSend* send, std::unique_ptr<IAVGCmdCodec> codec,
                               bool mainThread, IAVGCsCmdCallback* callback) {
  return QueueCmd(kKindUDT, send, std::move(codec), mainThread, callback);
}

// Common entry for the three kinds of command, which differ only in how AsynSendCsCmd frames them
// and how the reply is decoded. It may be called off the network thread, since it only builds a
// record and posts it.
bool NetworkImpl::QueueCmd(int kind, tagCsCmdDataSend* send, std::unique_ptr<IAVGCmdCodec> codec,
                           bool mainThread, IAVGCsCmdCallback* callback) {
  // A refused command returns false and its callback is never run. After true, the callback gets
  // the result unless the command is cancelled or the processor goes away first.
  if (m_dwState.load() != kStateConnected || send == nullptr || !codec || callback == nullptr) {
    return false;
  }
  // Shared, because the posted call, the reply book and a waiting completion may all hold the
  // record at the same time.
  auto record = std::make_shared<CmdRecord>();
  record->send.Assign(send);
  record->codec = std::move(codec);
  record->mainThread = mainThread;
  record->kind = kind;
  record->callback.Assign(callback);
  if (!record->send || !record->callback) return false;
  return PostAsynCall(m_pTask, "AsynSendCsCmd", [this, record] { AsynSendCsCmd(record); });
}

// Runs on the network thread, which owns the sequence counter. It lists, frames and sends the
// command, and completes it as a timeout if any of that fails.
void NetworkImpl::AsynSendCsCmd(CmdRecordPtr record) {
  tagCsCmdDataSend* send = record->send.Get();
  const std::uint16_t seq = m_replies.NextSeq();
  // Reply sub-command 0x12 with sequence 5 gives key 0x00050012. MatchFrame builds the same key
  // from the received frame, so the codec must send this sequence unchanged.
  const std::uint32_t key = Replies::Key(send->wSubCmdReply, seq);
  // Listed before sending: from here on a cancel on another thread can take the record, which the
  // steps after the send allow for.
  m_replies.Add(key, record);
  bool sent = false;
  // Checked again because the channel may have closed between the queueing and this call.
  if (m_dwState.load() == kStateConnected && m_pChannel != nullptr) {
    CBIBuffer frame;
    bool framed = false;
    switch (record->kind) {
      case kKindBinary:
        framed = m_coder.EncodeCsCmd(seq, send, record->codec.get(), &frame);
        break;
      case kKindProtobuf:
        framed = m_coder.EncodePBCmd(seq, send, record->codec.get(), &frame);
        break;
      default:
        framed = m_bUDTV2.load() ? m_coder.EncodeUDTCmd_V2(seq, send, record->codec.get(), &frame)
                                 : m_coder.EncodeUDTCmd(seq, send, record->codec.get(), &frame);
        break;
    }
    if (framed) {
      if (send->wSubCmdSend == 0x109) ReportPoint(10000, 10903);
      if (send->wSubCmdSend == 0x13) ReportPoint(22000, 22100);
      if (send->wSubCmdSend == 0x11) ReportPoint(40000, 40101);
      const std::uint32_t len = frame.GetSize();
      // Detach takes the block out of the buffer. The channel owns it once SendData succeeds;
      // otherwise it must be freed here.
      std::uint8_t* bytes = frame.Detach();
      std::uint32_t cookie = 0;
      // The channel repeats the send as the try count and interval ask, until CancelSend is called
      // with the cookie, and reports when it gives up.
      sent = m_pChannel->SendData(bytes, len, &cookie, send->dwTryCount, send->dwTryInterval,
                                  /*notifyTimeout=*/true);
      if (sent) {
        // A cancel on the main thread reads the cookie once it has taken the record out of the
        // book; one that took it before the cookie was known read none, so the send it left
        // running is cancelled here.
        if (!m_replies.UpdateIfPending(key, record, [cookie](const CmdRecordPtr& listed) {
              listed->send->dwCookie = cookie;
            })) {
          m_pChannel->CancelSend(cookie);
        }
      } else {
        std::free(bytes);
      }
    }
  }
  // Taking the record decides who finishes the command: if a cancel already took it, no callback
  // runs. A frame that could not be built is also reported as a timeout.
  if (!sent && m_replies.Take(key)) Complete(record, EAVGCALLBACK_TIMEOUT, nullptr);
}

// Ends a command with OK, FAIL for a reply that did not decode, or TIMEOUT for one that was not
// answered or not sent. The reply may be null, and the caller keeps its own reference to release.
void NetworkImpl::Complete(const CmdRecordPtr& record, std::int32_t result,
                           tagCsCmdDataReply* reply) {
  // The closure owns its reference: a call dropped unrun (the processor gone before the main
  // thread ran it) releases the reply with it.
  TagObjPtr<tagCsCmdDataReply> kept(reply);
  auto deliver = [record, result, kept] {
    tagCsCmdDataReply* answer = kept.Get();
    // Only a decoded reply carries the server's result (an undecodable one keeps its initial 1).
    if (record->mainThread && result == EAVGCALLBACK_OK && answer != nullptr &&
        answer->nRetCode != 0) {
      if (auto stats = GetAVGCsQualityStats()) stats->SetLastResultCode(answer->nRetCode);
    }
    record->callback->OnCallback(result, record->send.Get(), answer);
  };
  // Without the main-thread wish the callback runs right here, on the thread that finished the
  // command, and holds that thread up until it returns.
  if (!record->mainThread) {
    deliver();
    return;
  }
  // Dropped with the processor when it is gone before the main thread runs it.
  PostAsynCallToMain("SendCsCmd_SafeCallback", std::move(deliver));
}

// Drops every listed command of this callback and stops its sends. It returns true even when
// nothing was listed.
bool NetworkImpl::CancelCsCmd(IAVGCsCmdCallback* callback) {
  if (callback == nullptr) return false;
  // Taken out in one step under the book's lock, so a reply or timeout cannot also claim one of
  // these. A record claimed earlier is not among them.
  const std::vector<CmdRecordPtr> dropped = m_replies.TakeWhere(
      [callback](const CmdRecordPtr& record) { return record->callback.Get() == callback; });
  for (const CmdRecordPtr& record : dropped) {
    if (m_pChannel != nullptr && record->send->dwCookie != 0) {
      m_pChannel->CancelSend(record->send->dwCookie);
    }
  }
  return true;
}

void NetworkImpl::Channel_OnTimeOut(std::uint32_t cookie, int reason) {
  NETLOG(2, "%s : CAVGCsProcessor::OnTimeOut() Cookie[%u] Reason[%d]",
         OnNetworkThread() ? "Work Thread" : "UI Thread", cookie, reason);
  // The channel knows a send only by its cookie, so the book is searched by value instead of by
  // key.
  auto [key, record] = m_replies.TakeFirstWhere(
      [cookie](const CmdRecordPtr& r) { return r->send->dwCookie == cookie; });
  // Nothing found means a reply or a cancel took the command first.
  if (!record) return;
  // A reply arriving later is a duplicate now.
  m_replies.MarkAnswered(key);
  Complete(record, EAVGCALLBACK_TIMEOUT, nullptr);
}

// ---- receiving ----

void NetworkImpl::Channel_OnRecv(const std::uint8_t* data, std::uint32_t len) {
  if (data != nullptr && len > 0 && m_netEmulation->IsActive(CNetEmulationManage::kDirectionRecv)) {
    // The emulation holds the frame beyond this callback, so it gets its own copy.
    // NetEmulation_RecvFrame frees that copy with free, hence malloc here.
    auto* copy = static_cast<std::uint8_t*>(std::malloc(len));
    if (copy == nullptr) return;
    std::memcpy(copy, data, len);
    m_netEmulation->Recv(copy, len);
    ScheduleEmulationPass();
    return;
  }
  OnRecvPacket(data, len);
}

// Takes a frame straight into the normal receive path, past the emulation.
void NetworkImpl::RecvPacket(const std::uint8_t* data, std::uint32_t len) {
  OnRecvPacket(data, len);
}

void NetworkImpl::OnRecvPacket(const std::uint8_t* data, std::uint32_t len) {
  // Frames that arrive before the connected state or after a close are ignored, including those
  // the emulation had delayed.
  if (m_dwState.load() != kStateConnected || data == nullptr || len == 0) return;
  // The start byte picks the format, as in the TCP framer. A UDP datagram has not been through
  // that framer, so an unknown first byte is dropped here.
  if (data[0] == kPBStartMark) {
    RecvPBPacket(data, len);
  } else if (data[0] == kRoomStx) {
    RecvCmdPacket(data, len);
  }
}

void NetworkImpl::RecvCmdPacket(const std::uint8_t* data, std::uint32_t len) {
  std::uint16_t sub = 0;
  std::uint32_t seq = 0;
  if (!m_coder.PeekCsHead(data, len, &sub, &seq)) return;
  // UDT and stream frames leave before the reply book is consulted; otherwise their traffic would
  // push real reply keys out of its ring of 100.
  if (IsUDTRecvSubCmd(sub)) {
    RecvUDTPacket(data, len, sub);
    return;
  }
  if (sub == kSubCmdStreamRecv) {
    // Asked for on each stream packet, but only the first call has an effect. It comes before
    // RecvStream because arrival times are noted only while the check is on.
    AsynStartCheckTimer(kStreamCheckIntervalMs);
    if (!RecvStream(data, len)) NETLOG(1, "RecvStream Fail");
    return;
  }
  CmdRecordPtr record;
  const Replies::Match match = m_replies.MatchFrame(sub, seq, &record);
  if (match == Replies::Match::kDuplicate) return;
  if (match == Replies::Match::kReply) {
    const std::uint16_t sent = record->send->wSubCmdSend;
    if (sent == 0x13) ReportPoint(22000, 22200);
    if (sent == 0x11) ReportPoint(40000, 40102);
    RecvCsCmdReply(record, data, len);
    return;
  }
  tagScPushPacketRecv* push = nullptr;
  // Whatever is neither a duplicate nor a reply is tried as a push, and dropped if it does not
  // decode.
  if (!m_coder.DecodeScPush(data, len, &push)) return;
  // The packet is released right after the call, so a sink that wants to keep it must take its own
  // reference.
  if (auto sink = GetSink()) sink->OnRecvScPush(push);
  push->Release();
}

void NetworkImpl::RecvCsCmdReply(const CmdRecordPtr& record, const std::uint8_t* data,
                                 std::uint32_t len) {
  // The answer is here, so the channel must stop repeating the command and must not report a
  // timeout for it.
  if (m_pChannel != nullptr && record->send->dwCookie != 0) {
    m_pChannel->CancelSend(record->send->dwCookie);
  }
  tagCsCmdDataReply* reply = nullptr;
  bool ok = false;
  if (record->kind == kKindUDT) {
    ok = m_bUDTV2.load() ? m_coder.DecodeUDTCmdReply_V2(data, len, record->codec.get(),
                                                        record->send.Get(), &reply)
                         : m_coder.DecodeUDTCmdReply(data, len, record->codec.get(),
                                                     record->send.Get(), &reply);
  } else {
    ok = m_coder.DecodeCsCmdReply(data, len, record->codec.get(), record->send.Get(), &reply);
  }
  // A bad 0x16 reply still reaches its callback as a failure; it is only left out of the log.
  if (!ok && record->send->wSubCmdReply != 0x16) {
    NETLOG(1, "RecvCsCmdReply Fail, SubCmdReply=0x%.2X", record->send->wSubCmdReply);
  }
  Complete(record, ok ? EAVGCALLBACK_OK : EAVGCALLBACK_FAIL, reply);
  // Complete holds its own reference, so this one can go even while the callback is still waiting
  // for the main thread.
  if (reply != nullptr) reply->Release();
}

// The protobuf counterpart of RecvCmdPacket: the packet is decoded before matching, and this
// function releases it on every path.
void NetworkImpl::RecvPBPacket(const std::uint8_t* data, std::uint32_t len) {
  tagPBCmdPacket* packet = nullptr;
  if (!m_coder.DecodePBPacket(data, len, &packet)) return;
  // The book's keys have 16 bits for the sub-command, so the protobuf value is cut to match:
  // 0x10109 would be looked up as 0x109.
  const std::uint16_t sub = static_cast<std::uint16_t>(packet->dwSubCmd);
  CmdRecordPtr record;
  const Replies::Match match = m_replies.MatchFrame(sub, packet->dwSeq, &record);
  if (match == Replies::Match::kDuplicate) {
    packet->Release();
    return;
  }
  if (match == Replies::Match::kReply) {
    if (record->send->wSubCmdSend == 0x109) ReportPoint(10000, 10904);
    if (m_pChannel != nullptr && record->send->dwCookie != 0) {
      m_pChannel->CancelSend(record->send->dwCookie);
    }
    tagCsCmdDataReply* reply = nullptr;
    const bool ok =
        m_coder.DecodePBCmdReply(packet, record->codec.get(), record->send.Get(), &reply);
    Complete(record, ok ? EAVGCALLBACK_OK : EAVGCALLBACK_FAIL, reply);
    if (reply != nullptr) reply->Release();
  } else if (auto sink = GetSink()) {
    sink->OnRecvScPBPush(packet);
  }
  packet->Release();
}

// ---- acknowledgements and media ----

bool NetworkImpl::SendOnce(CBIBuffer* frame) {
  if (m_pChannel == nullptr) return false;
  const std::uint32_t len = frame->GetSize();
  std::uint8_t* bytes = frame->Detach();
  // One try, no cookie and no timeout notice, as nothing waits for an answer.
  if (m_pChannel->SendData(bytes, len, nullptr, 1, 0, false)) return true;
  std::free(bytes);
  return false;
}

// Like SendOnce, but goes through the emulation when that is active. True then means the emulation
// has the frame, not that it was sent.
bool NetworkImpl::SendMediaOnce(CBIBuffer* frame) {
  if (!m_netEmulation->IsActive(CNetEmulationManage::kDirectionSend)) return SendOnce(frame);
  const std::uint32_t len = frame->GetSize();
  m_netEmulation->Send(frame->Detach(), len);
  ScheduleEmulationPass();
  return true;
}

void NetworkImpl::ScheduleEmulationPass() {
  // Held over both reading the due time and arming the timer; otherwise a slower thread could arm
  // an older due time over a newer one.
  std::lock_guard<std::mutex> lock(m_emuTimerMutex);
  const std::uint64_t due = m_netEmulation->NextDueTick();
  if (due == 0) return;
  const std::uint64_t now = xp_gettickcount();
  // Past due (the clock moved on since the pass): at once.
  const std::uint64_t wait = due > now ? due - now : 0;
  // A packet due at tick 1050 arms 50 ms at tick 1000, and one due at 990 arms 0. Longer waits are
  // clipped to the timer's 32 bits.
  CXPTimer::SetTimer(static_cast<std::uint32_t>(std::min<std::uint64_t>(wait, 0xFFFFFFFF)),
                     kEmulationTimerId, /*once=*/true);
  m_emuArmedDue = due;
}

std::uint64_t NetworkImpl::GetEmulationArmedDueForTesting() {
  std::lock_guard<std::mutex> lock(m_emuTimerMutex);
  return m_emuArmedDue;
}

void NetworkImpl::NetEmulation_SendFrame(std::uint8_t* bytes, std::uint32_t len) {
  if (bytes == nullptr) return;
  // The frame waited in the emulation, so the connection is checked again. The block belongs to
  // this call and is freed unless the channel takes it.
  if (m_dwState.load() != kStateConnected || m_pChannel == nullptr ||
      !m_pChannel->SendData(bytes, len, nullptr, 1, 0, false)) {
    std::free(bytes);
  }
}

void NetworkImpl::NetEmulation_RecvFrame(std::uint8_t* bytes, std::uint32_t len) {
  // The receive path only borrows the bytes, so they are freed once it returns.
  OnRecvPacket(bytes, len);
  std::free(bytes);
}

bool NetworkImpl::SendScPushReply(tagScPushPacketRecv* push, tagScPushDataReply* reply,
                                  IAVGCmdCodec* codec) {
  if (m_dwState.load() != kStateConnected) return false;
  CBIBuffer frame;
  // Acknowledgements use SendOnce and so skip the emulation, which is applied to media on the way
  // out.
  return m_coder.EncodeScPushReply(push, reply, codec, &frame) && SendOnce(&frame);
}

bool NetworkImpl::SendPBPushReply(tagPBCmdPacket* push, tagScPushDataReply* reply,
                                  IAVGCmdCodec* codec) {
  if (m_dwState.load() != kStateConnected) return false;
  CBIBuffer frame;
  return m_coder.EncodePBPushReply(push, reply, codec, &frame) && SendOnce(&frame);
}

bool NetworkImpl::SendStream(const std::uint8_t* packet, std::uint32_t len, ITLVCodec* ext,
                             std::uint8_t subType) {
  if (m_dwState.load() != kStateConnected || packet == nullptr || len == 0) return false;
  // While UDT is enabled but its sender has not started, media still goes out as plain stream
  // packets, without the extension and sub-type.
  if (m_bUDTEnabled.load() && HasUDTSend()) return SendUDTMedia(packet, len, ext, subType);
  CBIBuffer frame;
  // Both media paths draw from this one counter, so numbering carries on when the sending path
  // changes.
  return m_coder.EncodeStream(m_dwStreamSeq.fetch_add(1) + 1, packet, len, &frame) &&
         SendMediaOnce(&frame);
}

bool NetworkImpl::RecvStream(const std::uint8_t* data, std::uint32_t len) {
  tagStreamPacket* packet = nullptr;
  if (!m_coder.DecodeStream(data, len, &packet)) return false;
  // Shorter payloads skip the bookkeeping but still reach the sink.
  if (packet->bufPayload.m_uLength > 6) {
    const std::uint8_t type = packet->bufPayload.m_pData[4];
    // The type is tested first, so a packet outside 2 to 5 does not use up the one-time flag.
    if (type >= 2 && type <= 5 && m_bFirstStreamVideo.exchange(false)) {
      if (auto record = GetAVNodeRecord()) {
        record->ResetNodeInfo(20000);
        record->RecordNodeInfo(20000, 20000, 0, 0);
      }
    }
    std::lock_guard<std::mutex> lock(m_streamMutex);
    // Each sender and media type pair has its own last arrival time, so one of a user's streams
    // can time out while another continues.
    if (m_bCheckTimerOn) m_streamCheck[{packet->ddwUin, type}] = xp_gettickcount();
  }
  if (auto sink = GetSink()) sink->OnRecvStream(packet, 0, nullptr);
  packet->Release();
  return true;
}

void NetworkImpl::AsynStartCheckTimer(std::uint32_t intervalMs) {
  {
    std::lock_guard<std::mutex> lock(m_streamMutex);
    if (m_bCheckTimerOn) return;
    m_bCheckTimerOn = true;
    // Starts from an empty table, so times from an earlier run cannot raise a timeout.
    m_streamCheck.clear();
  }
  CXPTimer::SetTimer(intervalMs, kCheckTimerId, /*once=*/false);
}

void NetworkImpl::AsynStopCheckTimer() {
  {
    std::lock_guard<std::mutex> lock(m_streamMutex);
    if (!m_bCheckTimerOn) return;
    m_bCheckTimerOn = false;
    // Streams are forgotten without a timeout call, since stopping the check does not mean that
    // they ended.
    m_streamCheck.clear();
  }
  CXPTimer::KillTimer(kCheckTimerId);
}

void NetworkImpl::OnTimer(std::uint32_t timerId) {
  if (timerId == kEmulationTimerId) {
    // The timer fires once per arming, so each pass must arm the next one for whatever is still
    // queued.
    m_netEmulation->RunDuePass();
    ScheduleEmulationPass();
    return;
  }
  if (timerId != kCheckTimerId) {
    std::shared_ptr<udtns::IUDTSend> sender;
    {
      std::lock_guard<std::mutex> lock(m_udtMutex);
      // The copy keeps the sender alive through the call even if StopUDTSend removes it meanwhile,
      // and lets it run without the lock.
      sender = m_pUDTSend;
    }
    if (sender) sender->UDTOnTimer(timerId);
    return;
  }
  const std::uint64_t now = xp_gettickcount();
  std::vector<std::pair<std::uint64_t, std::uint8_t>> silent;
  {
    std::lock_guard<std::mutex> lock(m_streamMutex);
    for (auto it = m_streamCheck.begin(); it != m_streamCheck.end();) {
      // With a last packet at tick 10000, a check at 16000 sees an age of 6000 and keeps the
      // entry; the check at 22000 reports it.
      if (now - it->second >= kStreamSilentMs) {
        silent.push_back(it->first);
        // Erased so that one silence is reported once. A later packet enters the stream again.
        it = m_streamCheck.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (silent.empty()) return;
  // Called after the lock is released, so the sink may call back into the processor.
  if (auto sink = GetSink()) {
    for (const auto& [uin, type] : silent) sink->OnStreamTimeOut(uin, type);
  }
}

std::uint32_t NetworkImpl::GetPendingCountForTesting() {
  return static_cast<std::uint32_t>(m_replies.Size());
}

// ---- UDT sending ----

bool NetworkImpl::EnableUDT(bool enable) {
  if (m_bUDTEnabled.exchange(enable) == enable) return true;
  if (enable) {
    // The silence check serves plain stream packets, and the next one to arrive starts it again.
    PostAsynCall(m_pTask, "AsynStopCheckTimer", [this] { AsynStopCheckTimer(); });
  } else {
    StopUDTSend();
    StopUDTRecv();
  }
  return false;
}

// Starting is posted to the network thread, while stopping takes effect before the call returns.
// The send mode is recorded after either, once the sender's presence is settled.
void NetworkImpl::EnableUDTSend(bool enable) {
  if (enable) {
    PostAsynCall(m_pTask, "AsynStartUDTSend", [this] {
      AsynStartUDTSend();
      RecordSendMode();
    });
  } else {
    StopUDTSend();
    RecordSendMode();
  }
}

void NetworkImpl::RecordSendMode() {
  if (auto stats = GetAVGCsQualityStats()) {
    stats->SetSendMode(HasUDTSend() ? 3 : 1);
  } else {
    NETLOG(1, "AVGQualityStatistics::GetInstance fialed");
  }
}

bool NetworkImpl::HasUDTSend() {
  std::lock_guard<std::mutex> lock(m_udtMutex);
  return m_pUDTSend != nullptr;
}

void NetworkImpl::SetRTT(std::uint32_t rttMs) {
  std::shared_ptr<udtns::IUDTSend> sender;
  std::shared_ptr<udtns::IUDTRecv> receiver;
  std::uint32_t smoothed;
  {
    std::lock_guard<std::mutex> lock(m_udtMutex);
    // Weighs the new sample 3 to 7 against the old value: 100 followed by a sample of 200 gives
    // (600 + 700) / 10 = 130. The sum is 64-bit so large samples cannot overflow it.
    m_dwSmoothedRTT = static_cast<std::uint32_t>((3ull * rttMs + 7ull * m_dwSmoothedRTT) / 10);
    smoothed = m_dwSmoothedRTT;
    sender = m_pUDTSend;
    receiver = m_pUDTRecv;
  }
  if (sender) sender->SetHelloRTT(smoothed);
  if (receiver) receiver->UDTSetRecvRTT(smoothed);
}

void NetworkImpl::AsynStartUDTSend() {
  // Senders are made only here, on the network thread, and only while UDT is enabled.
  if (!m_bUDTEnabled.load() || HasUDTSend()) return;
  udtns::IUDTSend* made = nullptr;
  {
    // This lock ends before the UDT lock is taken below, so the two are never held together here.
    std::lock_guard<std::mutex> factoryLock(UDTSendFactoryMutex());
    if (InstalledUDTSendFactory()) made = InstalledUDTSendFactory()(this);
  }
  if (made == nullptr) made = new udtns::CAVGUdtSend(this);
  std::shared_ptr<udtns::IUDTSend> sender(made);
  // Over TCP the channel already delivers: the sender only numbers, the frames go out at once,
  // and nothing is resent. Configured and started before it is published, so no packet meets
  // it half set up.
  sender->Start();
  bool applySend = false;
  udtns::tagUDTSendParam params;
  {
    std::lock_guard<std::mutex> lock(m_udtMutex);
    // The stored parameters are changed too, so applying them further down does not turn
    // congestion control back on over TCP.
    if (m_entry.cTCP != 0) m_sendParam.Congestion = 0;
    // Parameters set while there was no sender wait under this flag. It is cleared as they are
    // copied, so they are applied once.
    applySend = (m_dwParamPending & kSendParamPending) != 0;
    m_dwParamPending &= ~kSendParamPending;
    params = m_sendParam;
  }
  if (m_entry.cTCP != 0) {
    sender->UDTEnableResend(false);
    sender->UDTEnableCongestion(false);
    NETLOG(2, "Set UDTEnableResend False");
  }
  if (applySend) sender->UDTSetSendParams(params);
  {
    std::lock_guard<std::mutex> lock(m_udtMutex);
    m_pUDTSend = sender;
  }
  NETLOG(2, "AsynStartUDTSend: UDT sender started (%s)", m_entry.cTCP != 0 ? "TCP" : "UDP");
}

void NetworkImpl::StopUDTSend() {
  std::shared_ptr<udtns::IUDTSend> sender;
  {
    std::lock_guard<std::mutex> lock(m_udtMutex);
    // Removed under the lock but stopped outside it, so the sender can call back into this object
    // while stopping. Other threads' copies keep it alive until they finish.
    sender.swap(m_pUDTSend);
    m_dwParamPending &= ~kSendParamPending;
  }
  if (sender) sender->Stop();
}

bool NetworkImpl::SendUDTMedia(const std::uint8_t* packet, std::uint32_t len, ITLVCodec* ext,
                               std::uint8_t subType) {
  std::shared_ptr<udtns::IUDTSend> sender;
  {
    std::lock_guard<std::mutex> lock(m_udtMutex);
    sender = m_pUDTSend;
  }
  if (!sender) return false;
  // A full queue drops the new packet before it uses up a sequence number, so the receiver sees no
  // gap from it.
  if (sender->IsSendQueueFull()) {
    std::lock_guard<std::mutex> lock(m_fullMutex);
    ++m_dwDropCount;
    const std::uint64_t now = xp_gettickcount();
    // The first drop is logged at once with a count of 1. Later ones add up, and the first drop at
    // least 2001 ms after that line logs the total and starts again.
    if (m_ullLastFullLog == 0 || now - m_ullLastFullLog >= kFullLogSpanMs) {
      NETLOG(1, "Buffer is Full Count = %u", m_dwDropCount);
      m_dwDropCount = 0;
      m_ullLastFullLog = now;
    }
    return false;
  }
  CBIBuffer extension;
  if (ext != nullptr) ext->GetBuffer(&extension);
  const std::uint32_t seq = m_dwStreamSeq.fetch_add(1) + 1;
  CBIBuffer frame;
  bool framed;
  if (m_bUDTV2.load()) {
    // Sub-types 0 to 9 each have their own running number; others carry 0. The bound also keeps
    // the index inside the array.
    const std::uint32_t subSeq = subType < 10 ? m_subTypeSeq[subType].fetch_add(1) + 1 : 0;
    framed = m_coder.EncodeUDT_V2(kUDTDataOut + kUDTV2, seq, packet, len, extension.GetNativeBuf(),
                                  extension.GetSize(), &frame, subType, subSeq);
  } else {
    // The version 1 frame has no place for the extension, the sub-type or its sequence.
    framed = m_coder.EncodeUDT(kUDTDataOut, seq, packet, len, &frame);
  }
  if (!framed) return false;
  auto* raw = new udtns::UDTSendRawData;
  raw->Buffer().Swap(frame);
  // True asks for the frame to be sent here and now. Otherwise the packet is left to the sender,
  // and only this function's reference is dropped.
  const bool sendNow = sender->UDTSaveRawData(raw, raw->GetSize(), seq, subType);
  if (!sendNow) {
    // The logged time stamp reads the payload's first four bytes with the lowest first: 10 27 00
    // 00 prints 10000.
    NETLOG(4, "NetworkImpl::SendStream UDTSaveRawData SubType:%d, TimeStamp:%u, Seq:%d", subType,
           len >= 4 ? static_cast<std::uint32_t>(packet[0] | packet[1] << 8 | packet[2] << 16 |
                                                 static_cast<std::uint32_t>(packet[3]) << 24)
                    : 0u,
           static_cast<int>(seq));
    raw->Release();
    return true;
  }
  // The bytes are swapped back into the frame before the release, which would otherwise free them
  // with the raw packet.
  frame.Swap(raw->Buffer());
  raw->Release();
  return SendMediaOnce(&frame);
}

void NetworkImpl::RecvUDTAck(const std::uint8_t* data, std::uint32_t len, bool v2) {
  std::shared_ptr<udtns::IUDTSend> sender;
  {
    std::lock_guard<std::mutex> lock(m_udtMutex);
    sender = m_pUDTSend;
  }
  // An acknowledgement that arrives after the sender has stopped has nobody to go to.
  if (!sender) return;
  udtns::UDTAckBody ack;
  bool ok;
  if (v2) {
    udtns::UDTDataOutCodec_V2 codec;
    auto* head = new udtns::UDTCodecBaseDecode_V2;
    ok = codec.Decode(data, len, head);
    // Copied out of the codec, which lives only in this block.
    ack = codec.m_ack;
    head->Release();
  } else {
    udtns::UDTDataOutCodec codec;
    auto* head = new udtns::UDTCodecBaseDecode;
    ok = codec.Decode(data, len, head);
    ack = codec.m_ack;
    head->Release();
  }
  if (!ok) return;
  sender->UDTRecvACK(ack.vecSeq.data(), static_cast<std::uint16_t>(ack.vecSeq.size()));
  // Over TCP the channel never loses: resends stay off whatever the server says.
  if (m_entry.cTCP == 0) sender->UDTEnableResend(ack.wResendSwitch != 0);
}

// Takes ownership of the block on every path: the emulation or the channel gets it, or it is freed
// here. The sender must not touch it afterwards.
void NetworkImpl::SendData(std::uint8_t* block, std::uint32_t len) {
  if (block == nullptr) return;
  if (m_dwState.load() == kStateConnected &&
      m_netEmulation->IsActive(CNetEmulationManage::kDirectionSend)) {
    m_netEmulation->Send(block, len);
    ScheduleEmulationPass();
    return;
  }
  if (m_dwState.load() != kStateConnected || m_pChannel == nullptr ||
      !m_pChannel->SendData(block, len, nullptr, 1, 0, false)) {
    std::free(block);
  }
}

void NetworkImpl::SetTimer(std::uint32_t intervalMs, std::uint32_t id) {
  // The stream check's and the emulation's ids are not the sender's to take.
  if (id == kCheckTimerId || id == kEmulationTimerId) return;
  {
    std::lock_guard<std::mutex> lock(m_senderTimersMutex);
    // Each id is listed once however often it is set, so stopping all of them kills each one once.
    if (std::find(m_senderTimers.begin(), m_senderTimers.end(), id) == m_senderTimers.end()) {
      m_senderTimers.push_back(id);
    }
  }
  CXPTimer::SetTimer(intervalMs, id, /*once=*/false);
}

void NetworkImpl::KillTimer(std::uint32_t id) {
  std::vector<std::uint32_t> ids;
  {
    std::lock_guard<std::mutex> lock(m_senderTimersMutex);
    // This value means all timers the sender asked for; the stream check and the emulation keep
    // running.
    if (id == 0xFFFFFFFF) {
      ids.swap(m_senderTimers);
    } else if (id != kCheckTimerId && id != kEmulationTimerId) {
      m_senderTimers.erase(std::remove(m_senderTimers.begin(), m_senderTimers.end(), id),
                           m_senderTimers.end());
      ids.push_back(id);
    }
  }
  for (std::uint32_t one : ids) CXPTimer::KillTimer(one);
}

bool NetworkImpl::SendReGetRequest(std::uint32_t kind, const udtns::UDTReqEntry* entries,
                                   std::uint32_t count, bool forceV2) {
  // Only kind 0 is handled, and the count must fit the body's 16-bit field.
  if (kind != 0 || (entries == nullptr && count > 0) || count > 0xFFFF) return false;
  if (m_dwState.load() != kStateConnected) return false;
  // Fixed now and carried into the posted call, so body and head use the same version even if the
  // setting changes in between.
  const bool v2 = forceV2 || m_bUDTV2.load();
  udtns::UDTReqBody body;
  body.wCount = static_cast<std::uint16_t>(count);
  // Copied, so the caller's array need not outlive this call.
  body.vecEntry.assign(entries, entries + count);
  auto payload = std::make_shared<CBIBuffer>();
  if (!body.BuildRequest(v2, payload.get())) return false;
  // The command sequence belongs to the network thread: the request is framed there.
  return PostAsynCall(m_pTask, "SendReGetRequest", [this, payload, v2] {
    const std::uint16_t seq = m_replies.NextSeq();
    CBIBuffer frame;
    const bool framed =
        v2 ? m_coder.EncodeUDT_V2(0x1A5, seq, payload->GetNativeBuf(), payload->GetSize(), nullptr,
                                  0, &frame, 0, 0)
           : m_coder.EncodeUDT(0xA5, seq, payload->GetNativeBuf(), payload->GetSize(), &frame);
    // True from this function means only that the request was queued; a failed send is not
    // reported.
    if (framed) SendOnce(&frame);
  });
}

std::int32_t NetworkImpl::ParseMediaHead(const std::uint8_t* payload, std::uint32_t len,
                                         std::uint8_t out[12]) {
  // Twelve bytes are required for every type, because the fullest case reads up to payload byte
  // 11.
  if (payload == nullptr || out == nullptr || len < 12) return -1;
  std::memset(out, 0, 12);
  out[0] = 12;
  out[1] = payload[4];
  out[2] = payload[5];
  // Other types leave these five bytes at zero from the memset.
  if (payload[4] == 2 || payload[4] == 3 || payload[4] == 7) {
    out[3] = payload[6];
    out[4] = payload[7];
    out[5] = payload[8];
    // Payload byte 9 is skipped, so output byte 6 comes from payload byte 10.
    out[6] = payload[10];
    out[7] = payload[11];
  }
  // The first four payload bytes are copied as they stand, with no change of byte order.
  std::memcpy(out + 8, payload, 4);
  return 1;
}

}  // namespace multi::room
}  // namespace morvane::av
