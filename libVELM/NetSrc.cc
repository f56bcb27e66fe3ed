/*
 * The public calls run under m_lock and put copied or built packets into m_queue through Queue,
 * then signal the semaphore. ThreadProc takes one buffer per wake and delivers it downstream, so
 * every successful Queue call needs its own signal. Stop joins the thread while holding m_lock,
 * which works because ThreadProc itself does not take that lock. The receive count is raised by
 * the thread and read by the periodic trace in Queue.
 */
#include "libVELM/NetSrc.h"

#include <cstdio>
#include <cstring>

#include "libFormat/format.h"
#include "libOSCpp/LogTrace.h"
#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/ObserverPort.h"
#include "libStreamFramework/StrmType.h"

namespace VELM_AACLIB_SDK {

namespace {

// One more per buffer made by any network source of the process.
std::atomic<std::uint32_t> g_netSrcRecvSequence{0};

// Without an observer the engine counts as running.
bool NetSrcEnginePaused() {
  CObserverPort* observer = CObserverPort::GetInstance();
  return observer != nullptr && observer->IsEnginePaused();
}

// "%3d " per byte into `text` (cut to its size).
void NetSrcFormatBytes(const std::uint8_t* data, int length, char* text, int size) {
  int used = 0;
  text[0] = '\0';
  for (int i = 0; i < length && used + 5 < size; ++i) {
    used += std::snprintf(text + used, static_cast<std::size_t>(size - used), "%3d ", data[i]);
  }
}

}  // namespace

CNetSrc::CNetSrc() : CPushSrcParserBase("NetSrc"), CSysThread(nullptr), m_hSem(SysSemCreate()) {}

CNetSrc::~CNetSrc() {
  Stop();
  m_queue.Clear();
  SysSemDestroyHandle(&m_hSem);
}

// On failure the caller's pointer stays untouched. The function does not check out, so callers
// must do so first, as GetOutputAvailableType does.
int CreateTalkPacketType(CParStrmType** out) {
  CParStrmType* type = nullptr;
  CParStrmType::CreateInstance(&type);
  if (type == nullptr) return SP_ENG_E_OUTOFMEMORY;
  type->SetCategory(STRM_CAT_MUX);
  type->SetType(STRM_TYPE_PN);
  *out = type;
  return SP_ENG_OK;
}

int CNetSrc::GetOutputAvailableType(int pin, int index, CParStrmType** out) {
  if (out == nullptr) return SP_ENG_E_POINTER;
  if (pin != 0 || index != 0) return SP_ENG_NO_MORE_ITEMS;
  return CreateTalkPacketType(out);
}

void CNetSrc::LogMaybeEos(const std::uint8_t* packet, int length) {
  // A larger packet cannot be an end-of-stream here, and the limit keeps the log short: 13 bytes
  // give 52 characters.
  if (packet == nullptr || length <= 0 || length > 13) return;
  char text[512];
  NetSrcFormatBytes(packet, length, text, sizeof text);
  VELM_LOG(VELM_LOG_INFO, "RecvPacket mayEOS %s\n", text);
}

int CNetSrc::GetOutputStreamInfo(int pin, StrmInfo* info) {
  if (pin != 0 || info == nullptr) return SP_ENG_E_INVALIDARG;
  info->count = 1;
  info->size = kOutputBytes;
  info->reserved = 0;
  return SP_ENG_OK;
}

int CNetSrc::AfterStartParser() {
  CSysAutoLock g(&m_lock);
  // Cleared before the thread exists, or its loop would end at once. Because the lock is held
  // until m_bStarted is set, no packet can be queued halfway through the start.
  m_bStop.store(false);
  m_llReportBase = 0;  // the receive count itself runs on from construction
  CreateThread();
  SetPriority(SYS_THREAD_PRIORITY_TIME_CRITICAL);
  m_bStarted.store(true);
  return SP_ENG_OK;
}

int CNetSrc::BeforeStopParser() {
  Stop();
  return SP_ENG_OK;
}

void CNetSrc::Stop() {
  CSysAutoLock g(&m_lock);
  m_bStop.store(true);
  // The signal cuts short a wait that could otherwise last the full kWaitMs. The queue is cleared
  // after the join, when nothing pops from it any more.
  SysSemSignal(m_hSem);
  Join();
  m_queue.Clear();
  m_bStarted.store(false);
}

// Takes a buffer from the graph, fills and stamps it, and pushes it; waking the thread is left to
// the caller. countAndReport is off for end-of-stream packets. setErrorBit covers only the failure
// to get a buffer: an oversized packet sets the bit in any case.
int CNetSrc::Queue(const std::uint8_t* packet, int length, std::uint32_t flags,
                   std::uint32_t uinLow, std::uint32_t uinHigh, std::int64_t tick,
                   bool countAndReport, bool setErrorBit) {
  CDatBuf* buffer = nullptr;
  // The tests run in this order so that the buffer is looked at only once it exists. One that came
  // without memory is still released.
  if (m_pNotify == nullptr || m_pNotify->GetOutputBuffer(0, &buffer) != 0 || buffer == nullptr ||
      buffer->GetData() == nullptr) {
    if (buffer != nullptr) buffer->Release();
    if (setErrorBit) m_nErrorFlags.fetch_or(1);
    return SP_ENG_FAIL;
  }
  if (length < 0 || length > buffer->GetCapacity()) {
    // Cutting it would hand the graph a broken packet as if whole.
    VELM_LOG(VELM_LOG_INFO, "[NetSrc] packet of %d bytes dropped, buffer holds %d\n", length,
             buffer->GetCapacity());
    m_nErrorFlags.fetch_or(1);
    buffer->Release();
    return SP_ENG_FAIL;
  }
  // The packet may be null when the length is 0, since Receive turns a null packet into an empty
  // one.
  if (length > 0) std::memcpy(buffer->GetData(), packet, static_cast<std::size_t>(length));
  buffer->m_nLength = length;
  const std::int64_t wallMs = SysGetWallClockMs();
  // Only the low 32 bits of the clock are kept before scaling to 100-ns units: 4294967297 ms
  // becomes 1 ms, stored as 10000.
  const std::int64_t timestamp =
      static_cast<std::int64_t>(static_cast<std::uint32_t>(wallMs)) * 10000;
  buffer->m_llTimestamp = timestamp;
  buffer->m_llTick = tick;
  buffer->m_uFlags = flags;
  buffer->m_uUserIdLow = uinLow;
  buffer->m_uUserIdHigh = uinHigh;
  buffer->m_uSequence = g_netSrcRecvSequence.fetch_add(1) + 1;
  if (countAndReport) {
    if (!m_bFirstPacketLogged) {
      m_bFirstPacketLogged = true;
      VELM_LOG(VELM_LOG_INFO, "[NetSrc] Receive Frist Packet\n");
    }
    m_llLastPacketTime = timestamp;
    // Stamps are multiples of 10000, so this means at least 40000000 units, or 4000 ms, since the
    // last report.
    if (timestamp - m_llLastReportTime > 39999999) {
      // This counts the buffers the receive thread has popped, end-of-stream packets included, so
      // packets still waiting in the queue are not in it yet.
      const std::int64_t count = m_llRecvCount.load();
      m_llLastPeriodCount = count - m_llReportBase;
      CLogTrace trace(__LINE__, this, "E_S");
      const int total = static_cast<int>(count);
      const int period = static_cast<int>(m_llLastPeriodCount);
      trace.AddInt(&total, "countofReceive");
      trace.AddInt(&period, "last4SCyclerecvcount");
      trace.Output();
      m_llLastReportTime = timestamp;
      m_llReportBase = count;
    }
  }
  buffer->m_llRecvTime = wallMs;
  m_queue.Push(buffer);
  // This gives up only the reference obtained above; the queued buffer lives on until ThreadProc
  // releases it after delivery.
  buffer->Release();
  return SP_ENG_OK;
}

// This form does not check whether the engine is paused, unlike the one with a user id. Input
// before the start is dropped but still reported as SP_ENG_OK.
int CNetSrc::Receive(const std::uint8_t* packet, int length) {
  CSysAutoLock g(&m_lock);
  if (!m_bStarted.load()) {
    VELM_LOG(VELM_LOG_INFO, "Not Started CNetSrc::Receive will throw data\n ");
    return SP_ENG_OK;
  }
  if (packet == nullptr) length = 0;
  LogMaybeEos(packet, length);
  const int r = Queue(packet, length, DATBUF_FLAG_TIMESTAMP, 0, 0, 0, true, true);
  if (r == SP_ENG_OK) SysSemSignal(m_hSem);
  return r;
}

int CNetSrc::Receive(const std::uint8_t* packet, int length, std::uint32_t uinLow,
                     std::uint32_t uinHigh, std::int32_t* playDelay,
                     std::uint32_t captureTimeStamp) {
  // Tested before the lock, so a paused engine never makes the caller wait for a start or stop in
  // progress.
  if (NetSrcEnginePaused()) return SP_ENG_OK;
  CSysAutoLock g(&m_lock);
  if (!m_bStarted.load()) {
    VELM_LOG(VELM_LOG_INFO, "Not Started CNetSrc::Receive will throw data\n ");
    return SP_ENG_OK;
  }
  if (packet == nullptr) length = 0;
  LogMaybeEos(packet, length);
  const int r =
      Queue(packet, length,
            DATBUF_FLAG_TIMESTAMP | DATBUF_FLAG_USERID | DATBUF_FLAG_NET | DATBUF_FLAG_CAPTURE,
            uinLow, uinHigh, captureTimeStamp, true, true);
  if (r != SP_ENG_OK) return r;
  if (m_bDump && m_dump.IsOpen()) {
    m_dump.Write(SysGetWallClockMs() * 10000, uinLow, uinHigh, packet,
                 static_cast<std::uint32_t>(length));
  }
  // The delay is written only for a packet that was queued. On every earlier return the caller's
  // value stays as it was, so it should be set beforehand.
  if (playDelay != nullptr) *playDelay = m_nPlayDelay.load();
  SysSemSignal(m_hSem);
  return SP_ENG_OK;
}

int CNetSrc::ReceiveEOS(std::uint32_t uin) {
  CSysAutoLock g(&m_lock);
  if (!m_bStarted.load()) return SP_ENG_OK;
  fmt_info info;
  // The user id travels inside the packet itself here, and the buffer carries no USERID flag.
  info.flags = FMT_F3_LEN8 | FMT_F3_UID;
  info.uid = uin;
  std::uint8_t packet[32];
  int length = 0;
  if (fmt_write_cmd_packet(&info, packet, sizeof packet, &length) != 0) return SP_ENG_FAIL;
  const int r = Queue(packet, length, DATBUF_FLAG_TIMESTAMP, 0, 0, 0, false, false);
  if (r == SP_ENG_OK) SysSemSignal(m_hSem);
  return r;
}

int CNetSrc::ReceiveEOS(std::uint32_t uinLow, std::uint32_t uinHigh) {
  CSysAutoLock g(&m_lock);
  if (!m_bStarted.load()) return SP_ENG_OK;
  fmt_info info;
  // Here the packet holds no id; the 64-bit id goes on the buffer, marked by the USERID flag.
  info.flags = FMT_F3_LEN8;
  std::uint8_t packet[32];
  int length = 0;
  if (fmt_write_cmd_packet(&info, packet, sizeof packet, &length) != 0) return SP_ENG_FAIL;
  const int r = Queue(packet, length, DATBUF_FLAG_TIMESTAMP | DATBUF_FLAG_USERID | DATBUF_FLAG_NET,
                      uinLow, uinHigh, 0, false, true);
  if (r == SP_ENG_OK) SysSemSignal(m_hSem);
  return r;
}

int CNetSrc::ThreadProc() {
  int timeouts = 0;
  int waited = SysSemWaitFor(m_hSem, kWaitMs);
  while (!m_bStop.load()) {
    // A nonzero result is the time-out. The pop below still runs and normally yields null, which
    // is passed on as the empty input.
    if (waited != 0) {
      VELM_LOG(VELM_LOG_INFO, "[CNetSrc] Waiting data timeout.\n");
      ++timeouts;
    }
    CDatBuf* buffer = nullptr;
    m_queue.Pop(&buffer);
    if (buffer != nullptr) m_llRecvCount.fetch_add(1);
    if (m_pNotify != nullptr) m_pNotify->DeliverOutput(0, buffer);
    if (buffer != nullptr) buffer->Release();
    // Waiting at the end of the loop puts the stop check right after each wake, so the signal sent
    // by Stop does not cause another delivery.
    waited = SysSemWaitFor(m_hSem, kWaitMs);
  }
  if (timeouts > 0) VELM_LOG(VELM_LOG_INFO, "[CNetSrc] Count of timeout -- %d.\n", timeouts);
  VELM_LOG(VELM_LOG_INFO, "[CNetSrc] End of Recevie,Revevie %ld packets\n",
           static_cast<long>(m_llRecvCount.load()));
  return 0;
}

}  // namespace VELM_AACLIB_SDK
