#pragma once
// The process-wide collector of a room's media quality values: the media engine, room logic,
// room network, session and devices push samples and states into it while a room runs; the
// report records read them at report time.
//
// Statistics (`QualitySampleData`), by kind:
//   0 average        AddSample: value += v, count += 1      value: m x value / count
//   1 rate           value += v                             m x value / time_len
//   2 timer          (SetRunning starts and stops)          value (+ now - start while running)
//   3 histogram      classes[v] += 1 (classes 0-7 only)     0; GetHistogramSummary: byte i =
//                                                           class i's percentage
//   4 non-zero avg   v = 0 ignored, else as 0               as 0; running while last != 0
//   5 last           value = v, count += 1                  value
//   6 total          value += v, count += 1                 value
// Every sample sets `last`. Products and quotients are u64, results cut to 32 bits. Timers run
// on the process clock's milliseconds cut to 32 bits; an interval across the wrap is taken
// modulo 2^32.
//
// Channels: send 0 main camera, 1 small camera, 2 sub video; receive 0 main, 1 small, 2 sub,
// 3 audio. Receive packet status rises only (1 view requested, 2 data, 3 decoded, 4 decoding for
// 3 s or more, promoted when read) and restarts only with `ClearStatus`; send status moves
// freely until 3. Stall times are keyed by (direction flag, tiny id, video type).
//
// Storage: every statistic lies in place, empty until its first sample or start; a member's
// receive, decode and entry statistics form one record, made at the member's first value and
// kept (emptied by `ClearSamples`, not freed) for the room's later reports. A member belongs to
// each of the three stores from its first value of that store on, as the records list them.
//
// Thread safety: setters from any thread. Statistics and member stores under the sample lock,
// the stall-time map under its own lock (taken inside the sample lock, never the reverse);
// statuses, flags, direction, first-frame, entry and exit times are atomics.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "av/engine/Include/IAVQualityReport.h"

namespace morvane::av::brisa::node::report {
class node_report;
class recv_info_by_channel;
}  // namespace morvane::av::brisa::node::report
namespace morvane::av::brisa::quality::report_VER195 {
class main_quality_report;
class RecvNodeReport;
class AvgVideoEncInfo;
class AvgVideoSendDetail;
class UDTSendInfo;
}  // namespace morvane::av::brisa::quality::report_VER195

namespace morvane::av {

class QualitySampleData {
 public:
  enum Kind : std::int32_t {
    kSampleAverage = 0,
    kSampleRate = 1,
    kSampleTimer = 2,
    kSampleHistogram = 3,
    kSampleNonZeroAverage = 4,
    kSampleLast = 5,
    kSampleTotal = 6,
  };
  explicit QualitySampleData(Kind kind) : m_kind(kind) {}

  Kind GetKind() const { return m_kind; }
  void AddSample(std::uint32_t v);
  // Inline: a report reads some twenty values per member and channel.
  std::uint32_t GetValue(std::uint32_t timeLen, std::uint32_t multiplier) const {
    return GetValueAt(m_kind == kSampleTimer && m_start != 0 ? NowMs() : 0, timeLen, multiplier);
  }
  // A running timer read at `nowMs` (the monotonic clock's milliseconds), so a report's
  // timers share one clock read; the other kinds ignore it.
  std::uint32_t GetValueAt(std::uint32_t nowMs, std::uint32_t timeLen,
                           std::uint32_t multiplier) const {
    switch (m_kind) {
      case kSampleAverage:
      case kSampleNonZeroAverage:
        return m_count == 0 ? 0 : static_cast<std::uint32_t>(multiplier * m_value / m_count);
      case kSampleRate:
        return timeLen == 0 ? 0 : static_cast<std::uint32_t>(multiplier * m_value / timeLen);
      case kSampleTimer:
        // The interval since the start, modulo 2^32 across the clock's wrap.
        return static_cast<std::uint32_t>(m_start == 0 ? m_value : m_value + (nowMs - m_start));
      case kSampleLast:
      case kSampleTotal:
        return static_cast<std::uint32_t>(m_value);
      case kSampleHistogram:
        return 0;
    }
    return 0;
  }
  void SetRunning(bool start);
  bool IsRunning() const;
  std::uint64_t GetHistogramSummary() const;
  std::uint32_t GetLast() const { return m_last; }
  std::uint32_t GetCount() const { return m_count; }

 private:
  // The process clock's milliseconds cut to 32 bits, as the timers keep them.
  static std::uint32_t NowMs();

  Kind m_kind;
  std::uint64_t m_value = 0;
  std::uint32_t m_count = 0;
  std::uint32_t m_start = 0;  // 0 while stopped
  std::uint32_t m_last = 0;
  std::array<std::uint32_t, 8> m_classes{};  // histogram only
};

class AVQualityReport : public IAVRoomQualityReport {
 public:
  static constexpr int kUdtSendValues = 9;
  static constexpr int kSendChannels = 3;
  static constexpr int kEncodeValues = 5;
  static constexpr int kRecvChannels = 4;
  static constexpr int kRecvValues = 12;
  static constexpr int kDecodeValues = 6;
  static constexpr int kEnterValues = 4;
  static constexpr int kTotalSpeed = 6;
  static constexpr int kEncodeBitrate = 1;
  static constexpr int kEncodeResolution = 3;
  static constexpr int kEncodeTimeLen = 4;

  static AVQualityReport* GetInstance();
  static void DestroyInstance();

  void SetDecodeReportValue(std::uint64_t tinyId, std::int32_t channel, std::int32_t dataType,
                            std::uint32_t value) override;
  void SetDecodeTimer(std::uint64_t tinyId, std::int32_t channel, std::int32_t dataType,
                      bool start) override;
  void SetDecodeResolution(std::uint64_t tinyId, std::int32_t channel, std::uint32_t cls) override;
  void SetEncodeTimer(std::uint32_t channel, std::uint32_t index, bool start) override;
  void SetEncodeReportValue(std::uint32_t channel, std::uint32_t index,
                            std::uint32_t value) override;

  void ClearSamples();
  void ClearStatus();
  void SetRecvReportValue(std::uint64_t tinyId, std::int32_t channel, std::int32_t dataType,
                          std::uint32_t value) override;
  void SetEnterReportValue(std::uint64_t tinyId, std::int32_t channel, std::int32_t dataType,
                           std::uint32_t value) override;
  void SetUDTSendValue(std::uint32_t index, std::uint32_t value) override;
  void SetUDTSendTimer(std::uint32_t index, bool start);
  void SetEncodeResolution(std::uint32_t channel, std::uint32_t cls) override;
  void AddVideoStuckDuration(std::uint64_t tinyId, std::uint32_t videoType, std::uint64_t ms);
  // (stream kind, ms): kinds 1, 2, 3, 7 become video types 3, 0, 1, 2; others are skipped.
  void AddSendIntervalTimes(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& list);
  std::uint64_t GetIntervalTime(std::uint8_t direction, std::uint64_t tinyId,
                                std::uint32_t videoType);
  void SetSendPkgStatus(std::uint32_t channel, std::int32_t status) override;
  std::int32_t GetSendPkgStatus(std::uint32_t channel);
  void SetRecvPkgStatus(std::uint32_t channel, std::uint32_t status) override;
  std::int32_t GetRecvPkgStatus(std::uint32_t channel);
  void SetAVDirection(std::int32_t direction) override;
  std::int32_t GetAVDirection() const { return m_direction.load(); }
  void SetAudioSendFlag(std::int32_t value) override;
  void SetAudioRecvFlag(std::int32_t value) override;
  std::int32_t GetAudioSendFlag() const { return m_audioSent.load(); }
  std::int32_t GetAudioRecvFlag() const { return m_audioRecv.load(); }
  // Set only while 0 (seconds since the epoch).
  void SetFirstVideoTime(std::uint32_t seconds) override;
  void SetFirstSubVideoTime(std::uint32_t seconds) override;
  // The room stay's entry and exit (seconds since the epoch), as the context sets them: the
  // entry's success, a failed entry's end (both), the exit's completion. No report record
  // carries them; a new stay overwrites them.
  void SetEnterTime(std::uint32_t seconds) { m_enterTime.store(seconds); }
  void SetExitTime(std::uint32_t seconds) { m_exitTime.store(seconds); }
  std::uint32_t GetEnterTime() const { return m_enterTime.load(); }
  std::uint32_t GetExitTime() const { return m_exitTime.load(); }

  // Readers for the report records (sample lock taken inside); 0 for an empty reference.
  std::uint32_t ReadUDTSend(int index, std::uint32_t timeLen, std::uint32_t multiplier);
  std::uint32_t ReadEncode(int channel, int index, std::uint32_t timeLen, std::uint32_t multiplier);
  std::uint32_t ReadRecv(std::uint64_t tinyId, int channel, int dataType);
  std::uint32_t ReadEnter(std::uint64_t tinyId, int channel, int dataType);
  std::uint32_t ReadDecode(std::uint64_t tinyId, int channel, int dataType, std::uint32_t timeLen,
                           std::uint32_t multiplier);
  std::uint64_t ReadDecodeResolutionSummary(std::uint64_t tinyId, int channel);
  std::vector<std::uint64_t> MembersForTesting();

  // The report records (each under the sample lock; nothing for a null record). Rates use the
  // channel's TimeLen (ms): bit rates bytes x 8 / ms (kbit/s), frame rates frames x 10000 / ms.
  //   ConvertPBQuality: the node report's video send information (field 10) and one receive
  //   record per member (field 11); `printLogs` adds the per-value lines.
  //   GetQualityReportRecvNodeReport: one `RecvNodeReport` per member of the decode store, in
  //   tiny-id order, each with its own member's receive-UDT loss rates.
  using NodeReportPB = brisa::node::report::node_report;
  using MainQualityReportPB = brisa::quality::report_VER195::main_quality_report;
  using RecvNodeReportPB = brisa::quality::report_VER195::RecvNodeReport;
  void ConvertPBQuality(NodeReportPB* report, bool printLogs);
  void GetQualityReportRecvNodeReport(MainQualityReportPB* report) override;
  void GetQualityReportVideoRecvDetail(std::uint64_t tinyId, RecvNodeReportPB* record);
  void GetQualityReportRecvVideoDecTime(std::uint64_t tinyId, RecvNodeReportPB* record);
  void GetQualityReportRecvUDTInfo(std::uint64_t tinyId, RecvNodeReportPB* record);
  void GetQualityReportAvgVideoEncInfo(
      brisa::quality::report_VER195::AvgVideoEncInfo* info) override;
  void GetQualityReportVideoSendDetail(
      brisa::quality::report_VER195::AvgVideoSendDetail* detail) override;
  void GetQualityReportUDTSendInfo(brisa::quality::report_VER195::UDTSendInfo* info) override;

 private:
  // The records' parts; the sample lock is held by the caller.
  void ReportUDTSend(NodeReportPB* report, bool printLogs);
  void ReportEncodeInfo(NodeReportPB* report, bool printLogs);
  void ReportDecodeInfo(NodeReportPB* report, bool printLogs);
  // A statistic's value; 0 when missing.
  static std::uint32_t ValueOf(const std::optional<QualitySampleData>& stat,
                               std::uint32_t timeLen = 0, std::uint32_t multiplier = 1) {
    return stat ? stat->GetValue(timeLen, multiplier) : 0;
  }
  // A timer's length read at `nowMs` (a running one counts up to then); 0 when missing.
  static std::uint32_t ValueAt(const std::optional<QualitySampleData>& stat, std::uint32_t nowMs) {
    return stat ? stat->GetValueAt(nowMs, 0, 1) : 0;
  }
  // The monotonic clock's milliseconds, modulo 2^32, as the timers keep them.
  static std::uint32_t NowMs();

  using Stat = std::optional<QualitySampleData>;
  template <int C, int N>
  using Block = std::array<std::array<Stat, N>, C>;
  using RecvBlock = Block<kRecvChannels, kRecvValues>;
  using DecodeBlock = Block<kRecvChannels, kDecodeValues>;
  using EnterBlock = Block<kRecvChannels, kEnterValues>;
  // One member's statistics, and the stores it has joined.
  struct MemberStats {
    RecvBlock recv;
    DecodeBlock decode;
    EnterBlock enter;
    bool inRecv = false;
    bool inDecode = false;
    bool inEnter = false;
  };
  // The member's blocks, the member joining that store (sample lock held).
  RecvBlock& RecvOf(std::uint64_t tinyId);
  DecodeBlock& DecodeOf(std::uint64_t tinyId);
  EnterBlock& EnterOf(std::uint64_t tinyId);
  // The member's blocks when it has joined that store, else null (sample lock held).
  const RecvBlock* FindRecv(std::uint64_t tinyId) const;
  const DecodeBlock* FindDecode(std::uint64_t tinyId) const;
  // The receive stall times of a member's video types 0-3, one look-up (sample lock held).
  void ReceiveStallTimes(std::uint64_t tinyId, std::uint64_t (&ms)[4]);
  // A member's parts of its receive record from its blocks (null: the member has none);
  // `nowMs`: the moment the running decode timers are read at (NowMs).
  void VideoRecvDetailLocked(std::uint64_t tinyId, const DecodeBlock* decode, std::uint32_t nowMs,
                             RecvNodeReportPB* record);
  void RecvVideoDecTimeLocked(std::uint64_t tinyId, const DecodeBlock* decode, std::uint32_t nowMs,
                              RecvNodeReportPB* record);
  void RecvUDTInfoLocked(std::uint64_t tinyId, const RecvBlock* recv, RecvNodeReportPB* record);

  // A member's channel parts from its blocks, looked up once per member (null: none kept).
  void ReportEnterInfo(std::uint64_t tinyId, int channel, const EnterBlock* enter,
                       brisa::node::report::recv_info_by_channel* record, bool printLogs);
  void ReportDecodeInfo(std::uint64_t tinyId, int channel, const DecodeBlock* decode,
                        std::uint32_t nowMs, brisa::node::report::recv_info_by_channel* record,
                        bool printLogs);

  AVQualityReport();
  ~AVQualityReport();
  // Creates the statistic with `kind` when empty; the reference.
  static QualitySampleData& Ensure(Stat& slot, QualitySampleData::Kind kind);

  std::mutex m_sampleMutex;
  std::array<Stat, kUdtSendValues> m_udtSend;                           // sample lock
  std::array<std::array<Stat, kEncodeValues>, kSendChannels> m_encode;  // sample lock
  std::map<std::uint64_t, MemberStats> m_members;                       // sample lock
  bool m_anyRecv = false;  // a member has joined the receive store; sample lock
  std::mutex m_stallMutex;
  std::map<std::tuple<std::uint8_t, std::uint64_t, std::uint32_t>, std::uint64_t>
      m_stall;  // stall lock
  std::atomic<std::uint32_t> m_firstVideoTime{0};
  std::atomic<std::uint32_t> m_firstSubVideoTime{0};
  std::atomic<std::uint32_t> m_enterTime{0};
  std::atomic<std::uint32_t> m_exitTime{0};
  std::array<std::atomic<std::int32_t>, 3> m_sendStatus{};
  std::array<std::atomic<std::int32_t>, 3> m_recvStatus{};
  std::atomic<std::int32_t> m_audioSent{0};
  std::atomic<std::int32_t> m_audioRecv{0};
  std::atomic<std::int32_t> m_direction{0};
};

}  // namespace morvane::av
