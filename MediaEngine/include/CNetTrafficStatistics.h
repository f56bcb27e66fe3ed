#pragma once
// Process-wide counters of media bytes sent and received on metered networks. Each packet is
// counted with its IP and transport headers: 40 bytes more for TCP, 28 for UDP. Only network
// kinds 2 and above (as set by the AV context) are counted; a total below 500 bytes reads as 0.
//
// Thread safety: any thread; the counters and the kind are atomics. `Release` must not race
// with users of the instance.

#include <atomic>
#include <cstdint>

class CNetTrafficStatistics {
 public:
  // The process-wide instance, created on first use.
  static CNetTrafficStatistics* Instance();
  // Deletes the instance; the next `Instance` creates a new one.
  static void Release();

  CNetTrafficStatistics() = default;
  virtual ~CNetTrafficStatistics() = default;
  CNetTrafficStatistics(const CNetTrafficStatistics&) = delete;
  CNetTrafficStatistics& operator=(const CNetTrafficStatistics&) = delete;

  virtual void ResetDataSize();
  virtual void AddUploadDataSize(std::int32_t size, bool tcp);
  virtual void AddDownloadDataSize(std::int32_t size, bool tcp);
  virtual std::int64_t GetUploadDataSize();
  virtual std::int64_t GetDownloadDataSize();
  // Upload + download (0 below 500); with `reset` both counts start again from 0.
  virtual std::int64_t GetTotalDataSize(bool reset);
  virtual void SetApnType(std::int32_t kind);
  virtual std::int32_t GetApnType();

 private:
  static constexpr std::int64_t kTcpOverhead = 40;
  static constexpr std::int64_t kUdpOverhead = 28;
  static constexpr std::int64_t kMinTotal = 500;

  bool Counted() const;

  std::atomic<std::int64_t> m_upSize{0};
  std::atomic<std::int64_t> m_downSize{0};
  std::atomic<std::int32_t> m_apnType{0};
};
