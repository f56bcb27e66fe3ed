#pragma once
// A quality report standing in for the AV SDK's, which its start-up registers under
// `kAVQualityReportName` above the engines: every mark the engines make is recorded as one line
// ("SendPkgStatus 1 3", "AVDirection 2", "FirstVideoTime": the time is left out), and the report
// records' parts the engines ask for are filled with what the test set.
//
// Thread safety: any thread (a lock guards the lines).

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "av/engine/Include/IAVQualityReport.h"

namespace avengine_test {

class RecordingQualityReport final : public morvane::av::IAVRoomQualityReport {
 public:
  // The lines recorded since the last `Take`, which it clears.
  std::vector<std::string> Take();

  // Given as the UDT send record's raw loss rate when the room logic asks for that record.
  void SetUdtLossRateRaw(std::uint32_t value);

  void SetDecodeReportValue(std::uint64_t tinyId, std::int32_t channel, std::int32_t dataType,
                            std::uint32_t value) override;
  void SetDecodeTimer(std::uint64_t tinyId, std::int32_t channel, std::int32_t dataType,
                      bool start) override;
  void SetDecodeResolution(std::uint64_t tinyId, std::int32_t channel,
                           std::uint32_t resolutionClass) override;
  void SetEncodeTimer(std::uint32_t channel, std::uint32_t index, bool start) override;
  void SetEncodeReportValue(std::uint32_t channel, std::uint32_t index,
                            std::uint32_t value) override;
  void SetFirstSubVideoTime(std::uint32_t seconds) override;
  void SetRecvPkgStatus(std::uint32_t channel, std::uint32_t status) override;
  void SetRecvReportValue(std::uint64_t tinyId, std::int32_t channel, std::int32_t dataType,
                          std::uint32_t value) override;
  void SetEnterReportValue(std::uint64_t tinyId, std::int32_t channel, std::int32_t dataType,
                           std::uint32_t value) override;
  void SetUDTSendValue(std::uint32_t index, std::uint32_t value) override;
  void SetEncodeResolution(std::uint32_t channel, std::uint32_t cls) override;
  void SetSendPkgStatus(std::uint32_t channel, std::int32_t status) override;
  void SetAVDirection(std::int32_t direction) override;
  void SetAudioSendFlag(std::int32_t value) override;
  void SetAudioRecvFlag(std::int32_t value) override;
  void SetFirstVideoTime(std::uint32_t seconds) override;
  void GetQualityReportUDTSendInfo(
      morvane::av::brisa::quality::report_VER195::UDTSendInfo* info) override;
  void GetQualityReportVideoSendDetail(
      morvane::av::brisa::quality::report_VER195::AvgVideoSendDetail* detail) override;
  void GetQualityReportAvgVideoEncInfo(
      morvane::av::brisa::quality::report_VER195::AvgVideoEncInfo* info) override;
  void GetQualityReportRecvNodeReport(
      morvane::av::brisa::quality::report_VER195::main_quality_report* report) override;

 private:
  void Add(std::string line);

  std::mutex mutex_;
  std::vector<std::string> lines_;    // guarded by mutex_
  std::uint32_t udtLossRateRaw_ = 0;  // guarded by mutex_
};

}  // namespace avengine_test
