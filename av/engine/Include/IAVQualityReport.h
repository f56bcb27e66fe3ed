#pragma once
// The AV SDK's quality report as the engines take it. The process-wide report registers itself
// under `kAVQualityReportName` (platform/ComponentRegistry.h) twice: as the media engines'
// counters (`IAVReportCallback`) and as the room engine's face below; without one the engines
// get none and write nothing.
//
// Thread safety: the report takes its own locks; callers call from any thread.

#include <cstdint>
#include <memory>

#include "MediaEngine/include/IAVReportCallback.h"

namespace morvane::av {

namespace brisa::quality::report_VER195 {
class main_quality_report;
class AvgVideoEncInfo;
class AvgVideoSendDetail;
class UDTSendInfo;
}  // namespace brisa::quality::report_VER195

// What the session, the room logic and its hello cycle write into the report and read of it:
// channels and value indices as the report defines them (send 0 main camera, 1 small camera,
// 2 sub video; receive 0 main, 1 small, 2 sub, 3 audio).
class IAVRoomQualityReport : public IAVReportCallback {
 public:
  // A member's receive and entry values, from the room's UDT statistics.
  virtual void SetRecvReportValue(std::uint64_t tinyId, std::int32_t channel, std::int32_t dataType,
                                  std::uint32_t value) = 0;
  virtual void SetEnterReportValue(std::uint64_t tinyId, std::int32_t channel,
                                   std::int32_t dataType, std::uint32_t value) = 0;
  virtual void SetUDTSendValue(std::uint32_t index, std::uint32_t value) = 0;
  // The size class of a send channel's encoded pictures.
  virtual void SetEncodeResolution(std::uint32_t channel, std::uint32_t cls) = 0;
  // A send channel's packet status (3: sent).
  virtual void SetSendPkgStatus(std::uint32_t channel, std::int32_t status) = 0;
  // 1 video went out, 2 a picture came in.
  virtual void SetAVDirection(std::int32_t direction) = 0;
  virtual void SetAudioSendFlag(std::int32_t value) = 0;
  virtual void SetAudioRecvFlag(std::int32_t value) = 0;
  // The first decoded picture (seconds since the epoch); kept once set.
  virtual void SetFirstVideoTime(std::uint32_t seconds) = 0;

  // The report records' parts the session and the room logic add to a quality report.
  virtual void GetQualityReportUDTSendInfo(brisa::quality::report_VER195::UDTSendInfo* info) = 0;
  virtual void GetQualityReportVideoSendDetail(
      brisa::quality::report_VER195::AvgVideoSendDetail* detail) = 0;
  virtual void GetQualityReportAvgVideoEncInfo(
      brisa::quality::report_VER195::AvgVideoEncInfo* info) = 0;
  virtual void GetQualityReportRecvNodeReport(
      brisa::quality::report_VER195::main_quality_report* report) = 0;
};

// The registered report as the media engines take it, or null.
std::shared_ptr<IAVReportCallback> GetAVQualityReport();
// The registered report as the room engine takes it, or null.
std::shared_ptr<IAVRoomQualityReport> GetAVRoomQualityReport();

}  // namespace morvane::av
