#pragma once
// `CUDTInsideParam`: the one process-wide object (never destroyed) through which the UDT layer
// exchanges parameters and measurements with the rest of the AV engine. It holds no policy: the
// sender, congestion controller and receiver compute what it reports.
//
// Inward (the room network layer's parameter bridge, `IUDTParam`): frame-skip tables from the
// server, speed and RTT reads, sync differences for the receiver. Outward (`IUDTParamCallback`,
// the bridge): send-buffer span, frame-skip decision, loss statistics, congestion window.
//
// Speed counters by index: 0 total send, 1 first sends, 2 audio send, 4 video send (the sender);
// 6 total receive, 8 audio receive, 10 video receive (the receiver); 3, 5, 7, 9, 11 unused. An
// unregistered counter reads speed 0 and packet rate 0. Each read takes the packet rate first,
// then the speed (which restarts the counter's window).
//
// IsUDTModeOn from the mode word: bit 0 clear -> bit 2; bit 0 set -> bit 2 once a loss has been
// reported, else true.
//
// Thread safety: registration, unregistration and reads of counters, estimator and receiver run
// under one lock of the object, so a sender that stops and deletes its counters never leaves the
// bridge reading freed ones (unregister before delete). Callbacks and the receiver are called
// outside the lock; unregistering the receiver waits until calls into it have returned.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace morvane::av::udtns {

class AVGRTT;
class IUDTRecv;
struct UDTSpeedStat;

// One frame-skip entry: above DataLen ms of unsent data keep LeftFrm of every TotalFrm frames.
struct UDTSkipInfo {
  std::uint32_t DataLen = 0;
  std::uint32_t LeftFrm = 0;
  std::uint32_t TotalFrm = 0;
};

class IUDTParamCallback {
 public:
  virtual ~IUDTParamCallback() = default;
  virtual void SetCongestionSkipInfo(bool skip, std::uint32_t leftFrames,
                                     std::uint32_t totalFrames) = 0;
  virtual void SetSendBufferLength(std::uint32_t ms) = 0;
  virtual void SetSendLossInfo(std::uint32_t lossRate, std::uint32_t transmissions,
                               std::uint32_t acknowledged, std::uint32_t resends,
                               bool lossSeenBefore) = 0;
  virtual void SetCwnd(std::uint32_t packets) = 0;
};

class IUDTParam {
 public:
  virtual ~IUDTParam() = default;
  virtual void SetSkipInfoTable(const UDTSkipInfo* table, std::int32_t count, bool bMic) = 0;
  virtual void GetTotalSendSpeed(std::uint32_t* speed, std::uint32_t* packetRate) = 0;
  virtual void GetFirstSendSpeed(std::uint32_t* speed, std::uint32_t* packetRate) = 0;
  virtual void GetTotalAudioSendSpeed(std::uint32_t* speed, std::uint32_t* packetRate) = 0;
  virtual std::uint32_t GetReservedSpeed3(std::uint32_t* speed, std::uint32_t* packetRate) = 0;
  virtual void GetTotalVideoSendSpeed(std::uint32_t* speed, std::uint32_t* packetRate) = 0;
  virtual std::uint32_t GetReservedSpeed5(std::uint32_t* speed, std::uint32_t* packetRate) = 0;
  virtual void GetTotalRecvSpeed(std::uint32_t* speed, std::uint32_t* packetRate) = 0;
  virtual std::uint32_t GetReservedSpeed7(std::uint32_t* speed, std::uint32_t* packetRate) = 0;
  virtual void GetTotalAudioRecvSpeed(std::uint32_t* speed, std::uint32_t* packetRate) = 0;
  virtual std::uint32_t GetReservedSpeed9(std::uint32_t* speed, std::uint32_t* packetRate) = 0;
  virtual void GetTotalVideoRecvSpeed(std::uint32_t* speed, std::uint32_t* packetRate) = 0;
  virtual std::uint32_t GetReservedSpeed11(std::uint32_t* speed, std::uint32_t* packetRate) = 0;
  virtual std::uint32_t GetRTT() = 0;
  virtual bool IsUDTModeOn() = 0;
  virtual void Reset() = 0;
  virtual void SetSyncDiff(std::uint64_t tinyId, std::int32_t mainDiff, std::int32_t minDiff,
                           std::int32_t subDiff) = 0;
  virtual void SetRecvObject(std::uint64_t uin) = 0;
};

class CUDTInsideParam final : public IUDTParam {
 public:
  static constexpr std::uint32_t kSpeedCounters = 12;
  enum SpeedIndex : std::uint32_t {
    kTotalSend = 0,
    kFirstSend = 1,
    kAudioSend = 2,
    kVideoSend = 4,
    kTotalRecv = 6,
    kAudioRecv = 8,
    kVideoRecv = 10,
  };

  // Built on first use, destroyed at process exit.
  static CUDTInsideParam& GetInstance();

  // ---- IUDTParam ----
  void SetSkipInfoTable(const UDTSkipInfo* table, std::int32_t count, bool bMic) override;
  void GetTotalSendSpeed(std::uint32_t* speed, std::uint32_t* packetRate) override;
  void GetFirstSendSpeed(std::uint32_t* speed, std::uint32_t* packetRate) override;
  void GetTotalAudioSendSpeed(std::uint32_t* speed, std::uint32_t* packetRate) override;
  std::uint32_t GetReservedSpeed3(std::uint32_t* speed, std::uint32_t* packetRate) override;
  void GetTotalVideoSendSpeed(std::uint32_t* speed, std::uint32_t* packetRate) override;
  std::uint32_t GetReservedSpeed5(std::uint32_t* speed, std::uint32_t* packetRate) override;
  void GetTotalRecvSpeed(std::uint32_t* speed, std::uint32_t* packetRate) override;
  std::uint32_t GetReservedSpeed7(std::uint32_t* speed, std::uint32_t* packetRate) override;
  void GetTotalAudioRecvSpeed(std::uint32_t* speed, std::uint32_t* packetRate) override;
  std::uint32_t GetReservedSpeed9(std::uint32_t* speed, std::uint32_t* packetRate) override;
  void GetTotalVideoRecvSpeed(std::uint32_t* speed, std::uint32_t* packetRate) override;
  std::uint32_t GetReservedSpeed11(std::uint32_t* speed, std::uint32_t* packetRate) override;
  std::uint32_t GetRTT() override;
  bool IsUDTModeOn() override;
  void Reset() override;
  void SetSyncDiff(std::uint64_t tinyId, std::int32_t mainDiff, std::int32_t minDiff,
                   std::int32_t subDiff) override;
  void SetRecvObject(std::uint64_t uin) override;

  // ---- for the UDT classes ----
  void SetCallback(IUDTParamCallback* callback);
  // Null clears; an index above 11 is ignored.
  void RegisterSpeedStat(UDTSpeedStat* counter, std::uint32_t index);
  void RegisterRTT(AVGRTT* estimator);
  // Null clears; waits for calls into the old receiver to return.
  void RegisterRecv(IUDTRecv* recv);
  // A copy of the table (microphone table when bMic), empty when absent.
  std::vector<UDTSkipInfo> GetSkipTable(bool bMic);
  void SetUDTMode(std::uint32_t mode);
  std::uint32_t GetUDTMode();
  void ReportSkip(bool skip, std::uint32_t left, std::uint32_t total);
  void ReportSendBufferLength(std::uint32_t ms);
  void ReportLoss(std::uint32_t lossRate, std::uint32_t transmissions, std::uint32_t acknowledged,
                  std::uint32_t resends);
  void ReportCwnd(std::uint32_t packets);

  // The array behind a table, to see reuse and replacement.
  const UDTSkipInfo* SkipTableDataForTesting(bool bMic);
  // Back to the state of construction (tests in one process share the object).
  void ResetAllForTesting();

 private:
  CUDTInsideParam();
  ~CUDTInsideParam() override;

  std::uint32_t ReadSpeed(std::uint32_t index, std::uint32_t* speed, std::uint32_t* packetRate);
  void ReadAndLog(std::uint32_t index, const char* name, int level, std::uint32_t* speed,
                  std::uint32_t* packetRate);
  IUDTParamCallback* Callback();
  IUDTRecv* EnterRecv();
  void LeaveRecv();

  std::mutex m_mutex;  // guards every field below
  std::condition_variable m_recvIdle;
  IUDTParamCallback* m_pCallback = nullptr;
  UDTSkipInfo* m_pSkipTable[2] = {nullptr, nullptr};
  std::uint32_t m_uSkipCount[2] = {0, 0};
  UDTSpeedStat* m_pSpeed[kSpeedCounters] = {};
  AVGRTT* m_pRTT = nullptr;
  bool m_bLossSeen = false;
  std::uint32_t m_uUDTMode = 0;
  IUDTRecv* m_pRecv = nullptr;
  std::uint32_t m_uRecvCalls = 0;
};

}  // namespace morvane::av::udtns
