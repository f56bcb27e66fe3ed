#pragma once
// The node "NetSrc", first of the receive graph: the media engine's thread hands it each received
// engine audio packet (`Receive`) and each departed user (`ReceiveEOS`); both copy or build a
// packet buffer, stamp it and queue it, and the node's own receive thread delivers the queued
// buffers into the graph (the demultiplexer and the per-user chains run on that thread).
//
// Buffers made here:
//   member        Receive (bytes)  Receive (with user id)          ReceiveEOS
//   timestamp     wall ms × 10000 (the ms taken modulo 2^32), in every form
//   tick          0                the caller's capture time stamp  0
//   flags         TIMESTAMP        TIMESTAMP|USERID|NET|CAPTURE     0x308 (64-bit), TIMESTAMP (32)
//   user id       none             the caller's                     the 64-bit form's
//   sequence      a process-wide receive counter, one more per buffer made by any call
//   receive time  wall-clock ms
// A packet longer than the output buffer's block is dropped (error bit 1), never cut.
//
// States: constructed → started (`AfterStartParser`) → stopped (`BeforeStopParser`, queued
// buffers released). `Receive` and `ReceiveEOS` outside the started state drop their input.
// The receive thread waits at most 8 s for a packet; a time-out delivers an empty input so the
// demultiplexer can purge silent users.
//
// Threads: `Receive`/`ReceiveEOS` on the caller's thread under the node lock; start and stop on
// the control thread; the queue has its own lock, the semaphore carries the wake-ups.

#include <atomic>
#include <cstdint>

#include "libOSCpp/SysLock.h"
#include "libOSCpp/SysSem.h"
#include "libOSCpp/SysThread.h"
#include "libStreamFramework/BufQueue.h"
#include "libStreamFramework/Parser.h"
#include "libVELM/PNFile.h"

namespace VELM_AACLIB_SDK {

// A new talk packet stream type (category mux, type 0x3001), count 1 for the caller.
int CreateTalkPacketType(CParStrmType** out);

class CNetSrc final : public CPushSrcParserBase, public CSysThread {
 public:
  static constexpr int kOutputBytes = 100000;
  // The receive thread's wait for a packet.
  static constexpr std::uint32_t kWaitMs = 8000;

  CNetSrc();
  ~CNetSrc() override;

  int GetOutputAvailableType(int pin, int index, CParStrmType** out) override;
  int SetOutputType(int, const CParStrmType*) override { return SP_ENG_OK; }
  int GetOutputInfo(int, PinInfo*) override { return SP_ENG_FAIL; }
  int SetOutputInfo(int, const PinInfo*) override { return SP_ENG_FAIL; }
  int GetOutputStreamInfo(int pin, StrmInfo* info) override;
  int AfterStartParser() override;
  int BeforeStopParser() override;

  int Receive(const std::uint8_t* packet, int length);
  int Receive(const std::uint8_t* packet, int length, std::uint32_t uinLow, std::uint32_t uinHigh,
              std::int32_t* playDelay, std::uint32_t captureTimeStamp);
  int ReceiveEOS(std::uint32_t uin);
  int ReceiveEOS(std::uint32_t uinLow, std::uint32_t uinHigh);

  int ThreadProc() override;

  void SetPlayDelay(std::int32_t delay) { m_nPlayDelay.store(delay); }
  std::int32_t GetErrorFlags() const { return m_nErrorFlags.load(); }
  std::int64_t GetReceiveCount() const { return m_llRecvCount.load(); }

 private:
  // Fills and queues a buffer; the caller holds the node lock.
  int Queue(const std::uint8_t* packet, int length, std::uint32_t flags, std::uint32_t uinLow,
            std::uint32_t uinHigh, std::int64_t tick, bool countAndReport, bool setErrorBit);
  void Stop();
  // Packets of an end-of-stream's size are logged byte by byte.
  static void LogMaybeEos(const std::uint8_t* packet, int length);

  CSysLock m_lock;
  std::atomic<bool> m_bStarted{false};
  std::atomic<bool> m_bStop{false};
  CSafeBufQueue m_queue;
  SysSemHandle m_hSem;
  std::atomic<std::int64_t> m_llRecvCount{0};
  std::int64_t m_llReportBase = 0;       // guarded by m_lock
  std::int64_t m_llLastPeriodCount = 0;  // guarded by m_lock
  std::int64_t m_llLastPacketTime = 0;   // 100-ns units; guarded by m_lock
  std::int64_t m_llLastReportTime = 0;   // 100-ns units; guarded by m_lock
  bool m_bFirstPacketLogged = false;     // guarded by m_lock
  std::atomic<std::int32_t> m_nPlayDelay{0};
  std::atomic<std::int32_t> m_nErrorFlags{0};
  bool m_bDump = false;
  CPnFile m_dump;
};

}  // namespace VELM_AACLIB_SDK
