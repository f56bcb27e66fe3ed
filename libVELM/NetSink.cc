/*
 * Buffers enter through ProcessInput on the graph's thread, pass through m_queue and leave in
 * ThreadProc, which calls the network sink. Each push is followed by a semaphore signal, while the
 * send thread drains the queue without waiting and sleeps once a pop comes back empty. Stopping
 * needs a fixed order: set the flag, signal, join, then clear the queue. The process-wide send
 * count starts again from zero whenever a send thread starts.
 */
#include "libVELM/NetSink.h"

#include <algorithm>
#include <cstdio>

#include "libOSCpp/LogTrace.h"
#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/include/CNetworkSink.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/ObserverPort.h"
#include "libStreamFramework/StrmType.h"
#include "libVELM/NetSrc.h"

namespace VELM_AACLIB_SDK {

namespace {
// Written by the send thread, read by the engine statistics from their own thread.
std::atomic<std::int64_t> g_netSinkSendCount{0};
}  // namespace

std::int64_t CNetSink::GetSendCount() { return g_netSinkSendCount.load(); }

CNetSink::CNetSink() : CRndBase("NetSink"), CSysThread(nullptr), m_hSem(SysSemCreate()) {}

CNetSink::~CNetSink() {
  // The flag is set before the signal so that the woken thread sees it. The thread uses both the
  // queue and the semaphore, so it must be joined before either is torn down.
  m_bStop.store(true);
  SysSemSignal(m_hSem);
  Join();
  m_queue.Clear();
  SysSemDestroyHandle(&m_hSem);
}

int CNetSink::GetInputAvailableType(int pin, int index, CParStrmType** out) {
  if (out == nullptr) return SP_ENG_E_POINTER;
  if (pin != 0 || index != 0) return SP_ENG_NO_MORE_ITEMS;
  return CreateTalkPacketType(out);
}

int CNetSink::SetInputType(int pin, const CParStrmType* type) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  // A null type is accepted on pin 0 just like the talk packet type.
  if (type == nullptr || (type->GetCategory() == STRM_CAT_MUX && type->GetType() == STRM_TYPE_PN)) {
    return SP_ENG_OK;
  }
  return SP_ENG_FAIL;
}

int CNetSink::GetInputStreamInfo(int pin, StrmInfo* info) {
  if (pin != 0 || info == nullptr) return SP_ENG_E_INVALIDARG;
  info->count = 1;
  info->size = 1275;
  info->reserved = 0;
  return SP_ENG_OK;
}

int CNetSink::SetInputInfo(int pin, const PinInfo* info) {
  if (pin != 0 || info == nullptr) return SP_ENG_E_INVALIDARG;
  m_userId[0] = info->value[0];
  m_userId[1] = info->value[1];
  // The caller's third value is not taken over, so GetInputInfo reports 0 there.
  m_userId[2] = 0;
  return SP_ENG_OK;
}

int CNetSink::GetInputInfo(int pin, PinInfo* info) {
  if (pin != 0 || info == nullptr) return SP_ENG_E_INVALIDARG;
  for (int i = 0; i < 3; ++i) info->value[i] = m_userId[i];
  return SP_ENG_OK;
}

int CNetSink::ProcessInput(int pin, CDatBuf* buffer) {
  if (buffer == nullptr) {
    m_nErrorFlags.fetch_or(1);
    return SP_ENG_INPUT_DROPPED;
  }
  const std::int64_t now = SysGetWallClockMs();
  // Zero means no input yet, so the first packet cannot count as a gap. After an input at 1000 ms,
  // one at 1160 is quiet and one at 1161 is logged.
  if (m_llLastInputMs != 0 && now - m_llLastInputMs > kLargeGapMs) {
    VELM_LOG(VELM_LOG_INFO, "Netsink Processin AudioPacket deleta %u\n",
             static_cast<unsigned>(now - m_llLastInputMs));
  }
  m_llLastInputMs = now;
  if (m_bDump && m_inDump.IsOpen()) {
    m_inDump.Write(now * 10000, buffer->m_uUserIdLow, buffer->m_uUserIdHigh, buffer->GetData(),
                   static_cast<std::uint32_t>(buffer->m_nLength));
  }
  // The packet must be in the queue before the signal, or the send thread could wake, find nothing
  // and go back to sleep.
  m_queue.Push(buffer);
  SysSemSignal(m_hSem);
  if (buffer->m_uFlags & DATBUF_FLAG_EOS) {
    m_nQueuePeak.store(0);
  } else {
    // The peak jumps up at once but fades by 3% per packet, cut to a whole number: with a short
    // queue, 10 becomes 9, then 8. An end-of-stream packet resets it.
    const auto decayed = static_cast<std::int32_t>(m_nQueuePeak.load() * 0.97);
    m_nQueuePeak.store(std::max(m_queue.GetCount(), decayed));
  }
  return SP_ENG_INPUT_DROPPED;
}

int CNetSink::StartParser() {
  // This must come before CreateThread, since a flag left over from the last stop would end the
  // new thread's loop.
  m_bStop.store(false);
  CreateThread();
  SetPriority(SYS_THREAD_PRIORITY_TIME_CRITICAL);
  m_nQueuePeak.store(0);
  return SP_ENG_OK;
}

int CNetSink::StopParser() {
  m_bStop.store(true);
  SysSemSignal(m_hSem);
  Join();
  m_queue.Clear();
  m_nQueuePeak.store(0);
  return SP_ENG_OK;
}

int CNetSink::ThreadProc() {
  g_netSinkSendCount.store(0);
  m_llReportBase = 0;
  std::int64_t countedSinceStart = 0;
  SysSemWait(m_hSem);
  while (!m_bStop.load()) {
    CDatBuf* buffer = nullptr;
    m_queue.Pop(&buffer);
    // Surplus signals are harmless here: they lead to an empty pop and another wait, and the stop
    // flag is checked again after each wake.
    if (buffer == nullptr) {
      SysSemWait(m_hSem);
      continue;
    }
    CObserverPort* observer = CObserverPort::GetInstance();
    if (observer != nullptr && observer->IsEnginePaused()) {
      buffer->Release();
      continue;
    }
    const std::int64_t now = SysGetWallClockMs();
    // Starting the report clock at the first packet puts the first trace at least four seconds
    // later instead of right away.
    if (m_llLastSendMs == 0 && countedSinceStart == 0) {
      VELM_LOG(VELM_LOG_INFO, "CNetSink Send First Packet\n");
      m_llReportMs = now;
    }
    const std::int64_t count = g_netSinkSendCount.fetch_add(1) + 1;
    ++countedSinceStart;
    CNetworkSink* sink = m_pSink.load();
    if (sink != nullptr) {
      const std::uint8_t* packet = buffer->GetData();
      const std::int32_t length = buffer->m_nLength;
      const auto sequence = static_cast<std::uint32_t>(buffer->m_llMediaTime);
      if (m_llLastSendMs != 0 && now - m_llLastSendMs > kLargeGapMs) {
        VELM_LOG(VELM_LOG_INFO, "large SendAudioPacket deleta %u\n",
                 static_cast<unsigned>(now - m_llLastSendMs));
      }
      m_llLastSendMs = now;
      const auto tick = static_cast<std::uint32_t>(
          buffer->m_llTick != 0 ? static_cast<std::uint64_t>(buffer->m_llTick) : SysGetTickCount());
      // This is checked only when a packet arrives, so a period can last longer than four seconds.
      // With a base of 250 and a count of 450, the trace shows 200 for the period.
      if (now - m_llReportMs >= 4000) {
        CLogTrace trace(__LINE__, this, "E_S");
        const auto total = static_cast<unsigned long>(count);
        const auto period = static_cast<unsigned long>(count - m_llReportBase);
        trace.AddULong(&total, "sendPacketCnt");
        trace.AddULong(&period, "last4SRoutePacketCnt");
        trace.Output();
        m_llReportMs = now;
        m_llReportBase = count;
      }
      bool send = true;
      if (buffer->m_uFlags & DATBUF_FLAG_EOS) {
        if (countedSinceStart == 1) {
          VELM_LOG(VELM_LOG_INFO, " Ignore First EOS Packet\n");
          send = false;
        } else {
          VELM_LOG(VELM_LOG_INFO, " SendEOS,nLen = %d,buf[0] = %d,nSqNo = %d\n", length,
                   length > 0 && packet != nullptr ? packet[0] : 0, static_cast<int>(sequence));
          char text[512];
          int used = 0;
          text[0] = '\0';
          // A byte takes four characters plus the terminator, hence the margin of 5. The last byte
          // is written at used = 504, so at most 127 bytes are shown.
          for (int i = 0; packet != nullptr && i < length && used + 5 < 512; ++i) {
            used += std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), "%3d ",
                                  packet[i]);
          }
          VELM_LOG(VELM_LOG_INFO, "EOS %s\n", text);
        }
      }
      if (send && packet != nullptr) {
        if (m_bDump && m_outDump.IsOpen()) {
          m_outDump.Write(now * 10000, buffer->m_uUserIdLow, buffer->m_uUserIdHigh, packet,
                          static_cast<std::uint32_t>(length));
        }
        sink->SendAudioPacket(packet, length, sequence, tick);
      }
    }
    buffer->Release();
  }
  VELM_LOG(VELM_LOG_INFO, "CNetSink End of sendpacket,send packets = %ld\n",
           static_cast<long>(g_netSinkSendCount.load()));
  return 0;
}

}  // namespace VELM_AACLIB_SDK
