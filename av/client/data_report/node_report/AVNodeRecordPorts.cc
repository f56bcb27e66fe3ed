/*
 * Adapts the process's AVNodeRecordImpl and AVQualityReport to the interfaces that the context,
 * the media engines and the room engine look up in the component registry. The adapters keep no
 * state of their own: each call fetches the current recorder or report, forwards to it and lets go
 * again. Calls to the recorder pass through WithRecorder, which pairs the reference taken with its
 * release and turns the call into a no-op once there is no recorder. Path records are narrowed by
 * ToAVNodePathInfo to a start and an end time. RegisterAVNodeRecordPorts has to run before a
 * lookup by name can find these adapters.
 */
#include "av/client/data_report/node_report/AVNodeRecordPorts.h"

#include <memory>

#include "av/client/Proxy/AVContextParts.h"
#include "av/client/data_report/node_report/AVNodeRecordImpl.h"
#include "av/client/data_report/node_report/AVQualityReport.h"
#include "av/engine/Include/IAVNodeRecord.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

// Runs `f` on the process's recorder, when there is one.
template <typename F>
void WithRecorder(F f) {
  // GetInstance hands over a counted reference, so the Release below must stay paired with it.
  // When it returns false `f` is never run, and callers that produce a result must therefore
  // prepare their fallback value beforehand.
  AVNodeRecordImpl* rec = nullptr;
  if (!AVNodeRecordImpl::GetInstance(&rec)) return;
  f(rec);
  rec->Release();
}

// Paths and nodes are unsigned in this interface but signed in the recorder, hence the casts; the
// path and node numbers of the table (1000 to 59999) are the same in both types.
class ContextNodeRecorder : public AVNodeRecorder {
 public:
  void ClearCommonInfo() override {
    WithRecorder([](AVNodeRecordImpl* r) { r->ResetBasicInfo(); });
  }
  void ClearRoomInfo() override {
    WithRecorder([](AVNodeRecordImpl* r) { r->ResetRoomInfo(); });
  }
  void SetRoomInfo(const NodeReportRoomInfo& info) override {
    WithRecorder([&info](AVNodeRecordImpl* r) { r->SetRoomInfo(info); });
  }
  void ClearContextPaths() override {
    // This goes to ResetAllNodeInfo, not ResetContextNodeInfo, so the request covers the room
    // paths as well as the context ones.
    WithRecorder([](AVNodeRecordImpl* r) { r->ResetAllNodeInfo(); });
  }
  void ResetNodeInfo(std::uint32_t path) override {
    WithRecorder(
        [path](AVNodeRecordImpl* r) { r->ResetNodeInfo(static_cast<std::int32_t>(path)); });
  }
  void RecordNodeInfo(std::uint32_t path, std::uint32_t node, std::int32_t result,
                      std::uint64_t timeMs) override {
    WithRecorder([=](AVNodeRecordImpl* r) {
      r->RecordNodeInfo(static_cast<std::int32_t>(path), static_cast<std::int32_t>(node), result,
                        timeMs);
    });
  }
  void SetCommonInfo(const AVNodeCommonInfo& info) override {
    WithRecorder([&info](AVNodeRecordImpl* r) {
      // Reads the current record first because AVNodeCommonInfo supplies only part of it. Starting
      // from an empty record would wipe hardware, os_version, cpu_score, device_identifier and
      // package_name, which are not assigned here.
      NodeReportCommonInfo basic = r->GetBasicInfo();
      basic.sdk_version_s = info.sdkVersion;
      basic.sdk_version_i = static_cast<std::int32_t>(info.sdkVersionNumber);
      basic.device_name = info.deviceDescription;
      basic.os_type = static_cast<std::int32_t>(info.platform);
      basic.sdk_app_id = static_cast<std::int32_t>(info.sdkAppId);
      basic.app_id_at3rd = static_cast<std::int32_t>(info.appIdAt3rd);
      basic.account_type = static_cast<std::int32_t>(info.accountType);
      basic.identifier = info.identifier;
      basic.tiny_id = info.tinyId;
      r->SetBasicInfo(basic);
    });
  }
  AVNodeCommonInfo GetCommonInfo() override {
    AVNodeCommonInfo out;
    // The reverse mapping of SetCommonInfo, field by field; a field added to one belongs in the
    // other too. Without a recorder the caller gets `out` as it was constructed.
    WithRecorder([&out](AVNodeRecordImpl* r) {
      NodeReportCommonInfo basic = r->GetBasicInfo();
      out.sdkVersion = basic.sdk_version_s;
      out.sdkVersionNumber = static_cast<std::uint32_t>(basic.sdk_version_i);
      out.deviceDescription = basic.device_name;
      out.platform = static_cast<std::uint32_t>(basic.os_type);
      out.sdkAppId = static_cast<std::uint32_t>(basic.sdk_app_id);
      out.appIdAt3rd = static_cast<std::uint32_t>(basic.app_id_at3rd);
      out.accountType = static_cast<std::uint32_t>(basic.account_type);
      out.identifier = basic.identifier;
      out.tinyId = basic.tiny_id;
    });
    return out;
  }
  AVNodePathInfo GetPathInfo(std::uint32_t path) override {
    AVNodePathInfo out;
    // Set before the recorder is asked, so the answer names its path even when there is no
    // recorder. `info` below starts with nodeCount 0, which ToAVNodePathInfo also answers with the
    // path alone.
    out.path = path;
    WithRecorder([&out, path](AVNodeRecordImpl* r) {
      NodePathInfo info;
      r->GetNodePathInfo(&info, static_cast<std::int32_t>(path));
      out = ToAVNodePathInfo(info, path);
    });
    return out;
  }
};

}  // namespace

AVNodePathInfo ToAVNodePathInfo(const NodePathInfo& info, std::uint32_t path) {
  AVNodePathInfo out;
  out.path = path;
  // An empty record has no start node, and the end lookup below would index nodes[-1]. The caller
  // gets the path number and untouched times.
  if (info.nodeCount == 0) return out;
  out.startMs = info.nodes[0].time;
  // The node report takes complete paths only: an incomplete one shows no end. (A first
  // video complete through its discarded frame ends at its start.)
  if (!IsNodePathInfoComplete(&info)) return out;
  // The end node is the last one in path order. A complete path with its first node at 5000 and
  // its last at 5320 gives 5000 and 5320; if the last node's time is 0, endMs becomes 5000, a path
  // of zero length.
  const std::uint64_t end = info.nodes[info.nodeCount - 1].time;
  out.endMs = end != 0 ? end : out.startMs;
  return out;
}

namespace {

// The process's recorder as the room engine reaches it: (path, point, ret code, time; 0 now).
class EngineNodeRecord : public IAVNodeRecord {
 public:
  void RecordNodeInfo(std::uint32_t path, std::uint32_t point, std::uint64_t retCode,
                      std::uint64_t timeMs) override {
    // The engine passes a 64-bit return code while the recorder keeps 32 bits, so only the low
    // half survives: 0x100000005 is recorded as 5. Everything is captured by value, as the
    // arguments are plain numbers.
    WithRecorder([=](AVNodeRecordImpl* r) {
      r->RecordNodeInfo(static_cast<std::int32_t>(path), static_cast<std::int32_t>(point),
                        static_cast<std::int32_t>(retCode), timeMs);
    });
  }
  void ResetNodeInfo(std::uint32_t path) override {
    WithRecorder(
        [path](AVNodeRecordImpl* r) { r->ResetNodeInfo(static_cast<std::int32_t>(path)); });
  }
};

// The process-wide quality report as the media engines and the room engine reach it by name:
// each call goes to the current instance (made on first use).
class QualityReportPort : public IAVRoomQualityReport {
 public:
  void SetDecodeReportValue(std::uint64_t tinyId, std::int32_t channel, std::int32_t dataType,
                            std::uint32_t value) override {
    // The instance is looked up on each call instead of being cached in the port, so the port
    // never holds a pointer to an earlier one. The other methods follow the same pattern.
    AVQualityReport::GetInstance()->SetDecodeReportValue(tinyId, channel, dataType, value);
  }
  void SetDecodeTimer(std::uint64_t tinyId, std::int32_t channel, std::int32_t dataType,
                      bool start) override {
    AVQualityReport::GetInstance()->SetDecodeTimer(tinyId, channel, dataType, start);
  }
  void SetDecodeResolution(std::uint64_t tinyId, std::int32_t channel,
                           std::uint32_t resolutionClass) override {
    AVQualityReport::GetInstance()->SetDecodeResolution(tinyId, channel, resolutionClass);
  }
  void SetEncodeTimer(std::uint32_t channel, std::uint32_t index, bool start) override {
    AVQualityReport::GetInstance()->SetEncodeTimer(channel, index, start);
  }
  void SetEncodeReportValue(std::uint32_t channel, std::uint32_t index,
                            std::uint32_t value) override {
    AVQualityReport::GetInstance()->SetEncodeReportValue(channel, index, value);
  }
  void SetFirstSubVideoTime(std::uint32_t seconds) override {
    AVQualityReport::GetInstance()->SetFirstSubVideoTime(seconds);
  }
  void SetRecvPkgStatus(std::uint32_t channel, std::uint32_t status) override {
    AVQualityReport::GetInstance()->SetRecvPkgStatus(channel, status);
  }
  void SetRecvReportValue(std::uint64_t tinyId, std::int32_t channel, std::int32_t dataType,
                          std::uint32_t value) override {
    AVQualityReport::GetInstance()->SetRecvReportValue(tinyId, channel, dataType, value);
  }
  void SetEnterReportValue(std::uint64_t tinyId, std::int32_t channel, std::int32_t dataType,
                           std::uint32_t value) override {
    AVQualityReport::GetInstance()->SetEnterReportValue(tinyId, channel, dataType, value);
  }
  void SetUDTSendValue(std::uint32_t index, std::uint32_t value) override {
    AVQualityReport::GetInstance()->SetUDTSendValue(index, value);
  }
  void SetEncodeResolution(std::uint32_t channel, std::uint32_t cls) override {
    AVQualityReport::GetInstance()->SetEncodeResolution(channel, cls);
  }
  void SetSendPkgStatus(std::uint32_t channel, std::int32_t status) override {
    AVQualityReport::GetInstance()->SetSendPkgStatus(channel, status);
  }
  void SetAVDirection(std::int32_t direction) override {
    AVQualityReport::GetInstance()->SetAVDirection(direction);
  }
  void SetAudioSendFlag(std::int32_t value) override {
    AVQualityReport::GetInstance()->SetAudioSendFlag(value);
  }
  void SetAudioRecvFlag(std::int32_t value) override {
    AVQualityReport::GetInstance()->SetAudioRecvFlag(value);
  }
  void SetFirstVideoTime(std::uint32_t seconds) override {
    AVQualityReport::GetInstance()->SetFirstVideoTime(seconds);
  }
  void GetQualityReportUDTSendInfo(brisa::quality::report_VER195::UDTSendInfo* info) override {
    AVQualityReport::GetInstance()->GetQualityReportUDTSendInfo(info);
  }
  void GetQualityReportVideoSendDetail(
      brisa::quality::report_VER195::AvgVideoSendDetail* detail) override {
    AVQualityReport::GetInstance()->GetQualityReportVideoSendDetail(detail);
  }
  void GetQualityReportAvgVideoEncInfo(
      brisa::quality::report_VER195::AvgVideoEncInfo* info) override {
    AVQualityReport::GetInstance()->GetQualityReportAvgVideoEncInfo(info);
  }
  void GetQualityReportRecvNodeReport(
      brisa::quality::report_VER195::main_quality_report* report) override {
    AVQualityReport::GetInstance()->GetQualityReportRecvNodeReport(report);
  }
};

}  // namespace

void RegisterAVNodeRecordPorts() {
  auto& registry = platform::ComponentRegistry::instance();
  // The registry tells entries apart by interface type as well as by name, which is why
  // AVNodeRecorder and IAVNodeRecord can share kAVNodeRecordName. Checking before each put lets an
  // implementation registered earlier win, and makes a second call to this function leave the
  // first registrations in place.
  if (!registry.get<AVNodeRecorder>(kAVNodeRecordName)) {
    registry.put<AVNodeRecorder>(kAVNodeRecordName, std::make_shared<ContextNodeRecorder>());
  }
  if (!registry.get<IAVNodeRecord>(kAVNodeRecordName)) {
    registry.put<IAVNodeRecord>(kAVNodeRecordName, std::make_shared<EngineNodeRecord>());
  }
  // One port serves both views; each is registered only where nobody registered one.
  auto port = std::make_shared<QualityReportPort>();
  if (!registry.get<IAVReportCallback>(kAVQualityReportName)) {
    registry.put<IAVReportCallback>(kAVQualityReportName, port);
  }
  if (!registry.get<IAVRoomQualityReport>(kAVQualityReportName)) {
    registry.put<IAVRoomQualityReport>(kAVQualityReportName, port);
  }
}

}  // namespace morvane::av
