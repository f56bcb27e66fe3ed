#pragma once
// The node "NetSink", last of the send graph: takes finished engine audio packets, queues them
// and hands them one by one, on its own send thread, to the media engine's `CNetworkSink`, so
// the graph's thread never waits for the network.
//
// Per packet on the send thread: released unsent while the engine is paused (not counted);
// counted; with a network sink, sent as (payload, length, low 32 bits of the media time = the
// talk packet sequence number, tick or the current tick when 0). An end-of-stream packet that is
// the first one counted since the thread started is dropped unsent. Without a network sink
// packets are counted and released.
//
// States: stopped → started (`StartParser`: thread waiting on the semaphore) → stopping
// (`StopParser`: stop flag, wake, join, queue cleared) → stopped.
//
// Threads: `ProcessInput` on the graph's send-side thread, the sink on its own thread; they
// share the safe queue and the semaphore. The network sink pointer is set on the control thread
// while stopped.

#include <atomic>
#include <cstdint>

#include "libOSCpp/SysSem.h"
#include "libOSCpp/SysThread.h"
#include "libStreamFramework/BufQueue.h"
#include "libStreamFramework/Parser.h"
#include "libVELM/PNFile.h"

namespace VELM_AACLIB_SDK {

class CNetworkSink;

class CNetSink final : public CRndBase, public CSysThread {
 public:
  // A gap of more than eight 20-ms frames between two inputs or two sends is logged.
  static constexpr std::int64_t kLargeGapMs = 160;

  CNetSink();
  ~CNetSink() override;

  int GetInputAvailableType(int pin, int index, CParStrmType** out) override;
  int SetInputType(int pin, const CParStrmType* type) override;
  int GetInputStreamInfo(int pin, StrmInfo* info) override;
  int SetInputInfo(int pin, const PinInfo* info) override;
  int GetInputInfo(int pin, PinInfo* info) override;
  int ProcessInput(int pin, CDatBuf* buffer) override;
  int StartParser() override;
  int StopParser() override;
  // The topology's pass-through call: nothing.
  int Flush() { return 0; }

  int ThreadProc() override;

  void SetNetworkSink(CNetworkSink* sink) { m_pSink.store(sink); }
  void EnableRecvStat(bool on) { m_bStat = on; }
  std::int32_t GetErrorFlags() const { return m_nErrorFlags.load(); }
  std::int32_t GetSendQueuePeak() const { return m_nQueuePeak.load(); }
  // Packets taken for sending since the last thread start, by any sink of the process.
  static std::int64_t GetSendCount();

 private:
  std::atomic<CNetworkSink*> m_pSink{nullptr};
  CSafeBufQueue m_queue;
  SysSemHandle m_hSem;
  std::atomic<bool> m_bStop{false};
  std::int32_t m_userId[3] = {};
  std::int64_t m_llLastInputMs = 0;  // graph thread
  std::int64_t m_llLastSendMs = 0;   // send thread
  std::int64_t m_llReportMs = 0;     // send thread
  std::int64_t m_llReportBase = 0;   // send thread
  std::atomic<std::int32_t> m_nErrorFlags{0};
  std::atomic<std::int32_t> m_nQueuePeak{0};
  bool m_bStat = true;
  bool m_bDump = false;
  CPnFile m_inDump;
  CPnFile m_outDump;
};

}  // namespace VELM_AACLIB_SDK
