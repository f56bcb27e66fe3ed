#include "av/engine/tests/support/RecordingQualityReport.h"

#include <initializer_list>
#include <utility>

#include "proto/mediaengine/quality_report_VER195.pb.h"

namespace avengine_test {

namespace {

std::string Words(std::initializer_list<std::uint64_t> values) {
  std::string out;
  for (std::uint64_t v : values) out += " " + std::to_string(v);
  return out;
}

}  // namespace

std::vector<std::string> RecordingQualityReport::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(lines_, {});
}

void RecordingQualityReport::SetUdtLossRateRaw(std::uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  udtLossRateRaw_ = value;
}

void RecordingQualityReport::Add(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(std::move(line));
}

void RecordingQualityReport::SetDecodeReportValue(std::uint64_t tinyId, std::int32_t channel,
                                                  std::int32_t dataType, std::uint32_t value) {
  Add("DecodeReportValue" + Words({tinyId, static_cast<std::uint64_t>(channel),
                                   static_cast<std::uint64_t>(dataType), value}));
}

void RecordingQualityReport::SetDecodeTimer(std::uint64_t tinyId, std::int32_t channel,
                                            std::int32_t dataType, bool start) {
  Add("DecodeTimer" + Words({tinyId, static_cast<std::uint64_t>(channel),
                             static_cast<std::uint64_t>(dataType), start ? 1u : 0u}));
}

void RecordingQualityReport::SetDecodeResolution(std::uint64_t tinyId, std::int32_t channel,
                                                 std::uint32_t resolutionClass) {
  Add("DecodeResolution" + Words({tinyId, static_cast<std::uint64_t>(channel), resolutionClass}));
}

void RecordingQualityReport::SetEncodeTimer(std::uint32_t channel, std::uint32_t index,
                                            bool start) {
  Add("EncodeTimer" + Words({channel, index, start ? 1u : 0u}));
}

void RecordingQualityReport::SetEncodeReportValue(std::uint32_t channel, std::uint32_t index,
                                                  std::uint32_t value) {
  Add("EncodeReportValue" + Words({channel, index, value}));
}

void RecordingQualityReport::SetFirstSubVideoTime(std::uint32_t) { Add("FirstSubVideoTime"); }

void RecordingQualityReport::SetRecvPkgStatus(std::uint32_t channel, std::uint32_t status) {
  Add("RecvPkgStatus" + Words({channel, status}));
}

void RecordingQualityReport::SetRecvReportValue(std::uint64_t tinyId, std::int32_t channel,
                                                std::int32_t dataType, std::uint32_t value) {
  Add("RecvReportValue" + Words({tinyId, static_cast<std::uint64_t>(channel),
                                 static_cast<std::uint64_t>(dataType), value}));
}

void RecordingQualityReport::SetEnterReportValue(std::uint64_t tinyId, std::int32_t channel,
                                                 std::int32_t dataType, std::uint32_t value) {
  Add("EnterReportValue" + Words({tinyId, static_cast<std::uint64_t>(channel),
                                  static_cast<std::uint64_t>(dataType), value}));
}

void RecordingQualityReport::SetUDTSendValue(std::uint32_t index, std::uint32_t value) {
  Add("UDTSendValue" + Words({index, value}));
}

void RecordingQualityReport::SetEncodeResolution(std::uint32_t channel, std::uint32_t cls) {
  Add("EncodeResolution" + Words({channel, cls}));
}

void RecordingQualityReport::SetSendPkgStatus(std::uint32_t channel, std::int32_t status) {
  Add("SendPkgStatus" + Words({channel, static_cast<std::uint64_t>(status)}));
}

void RecordingQualityReport::SetAVDirection(std::int32_t direction) {
  Add("AVDirection" + Words({static_cast<std::uint64_t>(direction)}));
}

void RecordingQualityReport::SetAudioSendFlag(std::int32_t value) {
  Add("AudioSendFlag" + Words({static_cast<std::uint64_t>(value)}));
}

void RecordingQualityReport::SetAudioRecvFlag(std::int32_t value) {
  Add("AudioRecvFlag" + Words({static_cast<std::uint64_t>(value)}));
}

void RecordingQualityReport::SetFirstVideoTime(std::uint32_t) { Add("FirstVideoTime"); }

void RecordingQualityReport::GetQualityReportUDTSendInfo(
    morvane::av::brisa::quality::report_VER195::UDTSendInfo* info) {
  std::uint32_t loss = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back("GetUDTSendInfo");
    loss = udtLossRateRaw_;
  }
  if (info != nullptr) info->set_loss_rate_raw(loss);
}

void RecordingQualityReport::GetQualityReportVideoSendDetail(
    morvane::av::brisa::quality::report_VER195::AvgVideoSendDetail*) {
  Add("GetVideoSendDetail");
}

void RecordingQualityReport::GetQualityReportAvgVideoEncInfo(
    morvane::av::brisa::quality::report_VER195::AvgVideoEncInfo*) {
  Add("GetAvgVideoEncInfo");
}

void RecordingQualityReport::GetQualityReportRecvNodeReport(
    morvane::av::brisa::quality::report_VER195::main_quality_report*) {
  Add("GetRecvNodeReport");
}

}  // namespace avengine_test
