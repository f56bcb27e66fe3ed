// The node report as the context and the object API reach it by name (`AVNodeReport`): each
// call goes to the process's report in slot 10; the path records and the basic and room
// information come whole from the process's node recorder, which the context has just updated.
#include <memory>

#include "av/client/Proxy/AVContextParts.h"
#include "av/client/Proxy/AVServices.h"
#include "av/client/Proxy/IAVCoreRoomMultiDelegate.h"
#include "av/client/data_report/node_report/AVNodeRecordImpl.h"
#include "av/client/data_report/node_report/AVNodeReportImpl.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

template <typename F>
void NrpWithReport(F f) {
  AVNodeReportImpl* report = nullptr;
  if (!AVNodeReportImpl::GetInstance(&report)) return;
  f(report);
  report->Release();
}

template <typename F>
void NrpWithRecord(F f) {
  AVNodeRecordImpl* record = nullptr;
  if (!AVNodeRecordImpl::GetInstance(&record)) return;
  f(record);
  record->Release();
}

class NodeReportPort final : public AVNodeReport {
 public:
  void SetAppVersion(const std::string& version) override {
    NrpWithReport([&](AVNodeReportImpl* r) { r->SetAppVersion(version); });
  }
  void Init(const std::string& logDir) override {
    NrpWithReport([&](AVNodeReportImpl* r) { r->Init(0, logDir); });
  }
  void SetReportMode(std::int32_t mode) override {
    NrpWithReport([&](AVNodeReportImpl* r) { r->SetReportLevel(mode); });
  }
  void ClearStartData() override {
    NrpWithReport([](AVNodeReportImpl* r) {
      r->ResetBasicInfo();
      r->ResetRoomInfo();
      r->ResetAllPaths();
    });
  }
  void SetCommonInfo(const AVNodeCommonInfo&) override {
    NrpWithRecord([](AVNodeRecordImpl* record) {
      const NodeBasicInfo basic = record->GetBasicInfo();
      NrpWithReport([&](AVNodeReportImpl* r) { r->SetBasicInfo(basic); });
    });
  }
  void SetNodeInfo(const AVNodePathInfo& info) override {
    NrpWithRecord([&](AVNodeRecordImpl* record) {
      NodePathInfo path;
      record->GetNodePathInfo(&path, static_cast<std::int32_t>(info.path));
      if (!IsNodePathInfoComplete(&path)) return;
      NrpWithReport([&](AVNodeReportImpl* r) { r->SetNodeInfo(&path); });
    });
  }
  void ReportPartSDKBackup() override { Report(kNodeReportSdkBackup); }
  void SavePartSDKCur() override { Save(kNodeReportSdkCur, false); }
  void ReportPartSDKCur() override { Report(kNodeReportSdkCur); }
  void SetUserState(std::int32_t type, bool on) override {
    NrpWithReport([&](AVNodeReportImpl* r) { r->SetUserState(type, on); });
  }
  void Report(std::uint32_t kind) override {
    NrpWithReport([&](AVNodeReportImpl* r) { r->Report(kind); });
  }
  bool Save(std::uint32_t kind, bool quiet) override {
    bool ok = false;
    NrpWithReport([&](AVNodeReportImpl* r) { ok = r->Save(kind, quiet); });
    return ok;
  }
  void ResetRoomInfo() override {
    NrpWithReport([](AVNodeReportImpl* r) { r->ResetRoomInfo(); });
  }
  void ResetRoomPaths() override {
    NrpWithReport([](AVNodeReportImpl* r) { r->ResetRoomPaths(); });
  }
  void ResetNodeInfo(std::uint32_t path) override {
    NrpWithReport([&](AVNodeReportImpl* r) { r->ResetNodeInfo(static_cast<std::int32_t>(path)); });
  }
  void ClearUserStates() override {
    NrpWithReport([](AVNodeReportImpl* r) { r->ClearUserStates(); });
  }
  void ResetStatistics() override {
    NrpWithReport([](AVNodeReportImpl* r) { r->ResetStatistics(); });
  }
  void SetSkipRoomSave(bool skip) override {
    NrpWithReport([&](AVNodeReportImpl* r) { r->SetSkipRoomSave(skip); });
  }
  void CopyRoomInfoFromRecord() override {
    NrpWithRecord([](AVNodeRecordImpl* record) {
      const NodeRoomInfo room = record->GetRoomInfo();
      NrpWithReport([&](AVNodeReportImpl* r) { r->SetRoomInfo(room); });
    });
  }
  void GetEnterRoomTimeConsumeInfo(AVRoomEventTimeConsume* out) override {
    if (out == nullptr) return;
    EnterRoomTimeConsumeInfo info;
    NrpWithReport([&](AVNodeReportImpl* r) { r->GetEnterRoomTimeConsumeInfo(&info); });
    for (int i = 0; i < 28; ++i) out->stamps[i] = info.times[i];
  }
};

}  // namespace

void RegisterAVNodeReportPort() {
  auto& registry = platform::ComponentRegistry::instance();
  if (!registry.get<AVNodeReport>(kAVNodeReportName)) {
    registry.put<AVNodeReport>(kAVNodeReportName, std::make_shared<NodeReportPort>());
  }
}

}  // namespace morvane::av
