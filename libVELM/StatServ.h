#pragma once
// A thread that answers statistics requests over a UDP socket: each datagram of up to 100 bytes
// is answered with one 2696-byte statistics record the handler fills. The engine builds it
// stopped and never gives it a socket or a handler, so it never runs there.
//
// Threads: the destroying thread shares the stop flag with the worker; it shuts the socket down
// (which ends a receive that is waiting), joins the worker, and only then closes the descriptor.
// The socket cell is not written while the worker runs.

#include <atomic>
#include <cstdint>

#include "libOSCpp/SysThread.h"

namespace VELM_AACLIB_SDK {

constexpr int kStatServRecordBytes = 2696;

class CStatServHandler {
 public:
  // Fills one statistics record of kStatServRecordBytes bytes.
  virtual int FillStat(std::uint8_t* record) = 0;
  virtual ~CStatServHandler() = default;
};

class CStatServ final : public CSysThread {
 public:
  CStatServ();
  ~CStatServ() override;

  int ThreadProc() override;

  // Set before the thread starts; `socketCell` is a heap cell (`new std::int32_t`) that the
  // server owns from then on.
  void SetHandlerForTesting(CStatServHandler* handler) { m_pHandler = handler; }
  void SetSocketForTesting(std::int32_t* socketCell) { m_pSocket = socketCell; }
  void SetStopped(bool stopped) { m_bStop.store(stopped); }

 private:
  std::atomic<bool> m_bStop{true};
  CStatServHandler* m_pHandler = nullptr;
  std::int32_t* m_pSocket = nullptr;
};

}  // namespace VELM_AACLIB_SDK
