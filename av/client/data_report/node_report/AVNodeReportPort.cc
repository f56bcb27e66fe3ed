// The node report as the context and the object API reach it by name (`AVNodeReport`): each
// call goes to the process's report in slot 10; the path records and the basic and room
// information come whole from the process's node recorder, which the context has just updated.
// Under the same name, as the engine's `IAVNodeReportStats`, the room engine's statistics feed
// the same report.
#include <memory>

#include "av/client/Proxy/AVContextParts.h"
#include "av/client/Proxy/AVServices.h"
#include "av/client/Proxy/IAVCoreRoomMultiDelegate.h"
#include "av/client/data_report/node_report/AVNodeRecordImpl.h"
#include "av/client/data_report/node_report/AVNodeReportImpl.h"
#include "av/engine/Include/IAVNodeReportStats.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

// Runs f on the process's node report while holding the instance. When GetInstance fails, f does
// not run at all, so a caller that wants a result must set its default beforehand. The work is
// done before this returns, which is why the lambdas below can capture arguments and locals by
// reference.
template <typename F>
void NrpWithReport(F f) {
  AVNodeReportImpl* report = nullptr;
  if (!AVNodeReportImpl::GetInstance(&report)) return;
  f(report);
  // Pairs with the successful GetInstance above; f must not keep the pointer for use after this.
  report->Release();
}

// The same hold for the node recorder. Where both are needed, the report's hold is nested inside
// this one, so nothing reaches the report when either instance is unavailable.
template <typename F>
void NrpWithRecord(F f) {
  AVNodeRecordImpl* record = nullptr;
  if (!AVNodeRecordImpl::GetInstance(&record)) return;
  f(record);
  record->Release();
}

// Holds no data of its own: each call fetches the report or recorder anew, so one shared object
// can serve every caller that looks up the name.
class NodeReportPort final : public AVNodeReport {
 public:
  void SetAppVersion(const std::string& version) override {
    NrpWithReport([&](AVNodeReportImpl* r) { r->SetAppVersion(version); });
  }
  void Init(const std::string& logDir) override {
    NrpWithReport([&](AVNodeReportImpl* r) { r->Init(0, logDir); });
  }
  void UnInit() override {
    NrpWithReport([](AVNodeReportImpl* r) { r->UnInit(); });
  }
  void SetReportMode(std::int32_t mode) override {
    NrpWithReport([&](AVNodeReportImpl* r) { r->SetReportLevel(mode); });
  }
  // One hold of the report covers the three resets, so they are either all called or, without a
  // report, all skipped.
  void ClearStartData() override {
    NrpWithReport([](AVNodeReportImpl* r) {
      r->ResetBasicInfo();
      r->ResetRoomInfo();
      r->ResetAllPaths();
    });
  }
  // The argument is ignored; the values come from the recorder, so it must be up to date before
  // this call.
  void SetCommonInfo(const AVNodeCommonInfo&) override {
    NrpWithRecord([](AVNodeRecordImpl* record) {
      // A copy, so the report is given one fixed set of values.
      const NodeBasicInfo basic = record->GetBasicInfo();
      NrpWithReport([&](AVNodeReportImpl* r) { r->SetBasicInfo(basic); });
    });
  }
  // Only info.path is used, as the key for the recorder's look-up; changes made to the other
  // fields of info alone have no effect here.
  void SetNodeInfo(const AVNodePathInfo& info) override {
    NrpWithRecord([&](AVNodeRecordImpl* record) {
      NodePathInfo path;
      record->GetNodePathInfo(&path, static_cast<std::int32_t>(info.path));
      // An incomplete path record ends the call before the report is touched, so what the report
      // already holds for that path stays.
      if (!IsNodePathInfoComplete(&path)) return;
      NrpWithReport([&](AVNodeReportImpl* r) { r->SetNodeInfo(&path); });
    });
  }
  void ReportPartSDKBackup() override { Report(kNodeReportSdkBackup); }
  // The result of the save is dropped here; a caller that needs it calls Save directly.
  void SavePartSDKCur() override { Save(kNodeReportSdkCur, false); }
  void ReportPartSDKCur() override { Report(kNodeReportSdkCur); }
  void SetUserState(std::int32_t type, bool on) override {
    NrpWithReport([&](AVNodeReportImpl* r) { r->SetUserState(type, on); });
  }
  void Report(std::uint32_t kind) override {
    NrpWithReport([&](AVNodeReportImpl* r) { r->Report(kind); });
  }
  // False means either that the save failed or that there was no report to save.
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
  // Takes the room information from the recorder as SetCommonInfo does with the basic information,
  // again through a copy.
  void CopyRoomInfoFromRecord() override {
    NrpWithRecord([](AVNodeRecordImpl* record) {
      const NodeRoomInfo room = record->GetRoomInfo();
      NrpWithReport([&](AVNodeReportImpl* r) { r->SetRoomInfo(room); });
    });
  }
  // A null target is ignored. Without a report the stamps are still written, from info as it was
  // constructed, so the caller's old values do not survive the call.
  void GetEnterRoomTimeConsumeInfo(AVRoomEventTimeConsume* out) override {
    if (out == nullptr) return;
    EnterRoomTimeConsumeInfo info;
    NrpWithReport([&](AVNodeReportImpl* r) { r->GetEnterRoomTimeConsumeInfo(&info); });
    // The count is fixed, so both arrays must hold at least 28 entries and keep the same order of
    // stamps.
    for (int i = 0; i < 28; ++i) out->stamps[i] = info.times[i];
  }
  void AddVideoInterval(std::uint64_t encoder, std::uint64_t decoder) override {
    NrpWithReport([&](AVNodeReportImpl* r) { r->AddVideoInterval(encoder, decoder); });
  }
};

// The room engine's statistics feeders: the microphone states, the hello's up and play times,
// the AV-sync buckets, the audio bits of each cycle and the hello's save of the room part.
class NodeReportStatsPort final : public IAVNodeReportStats {
 public:
  // Also false when there is no report, so the caller cannot tell a state that is off from an
  // absent report.
  bool GetMediaFlag(std::int32_t index) override {
    bool on = false;
    NrpWithReport([&](AVNodeReportImpl* r) { on = r->GetUserState(index); });
    return on;
  }
  void SetAudioPair(std::uint32_t ownAudio, std::uint32_t recvAudio) override {
    NrpWithReport([&](AVNodeReportImpl* r) { r->AddTrueUpPlayTime(ownAudio, recvAudio); });
  }
  // The array sizes in the signature are not enforced by the language: the caller must pass at
  // least six buckets and three maxima, since all are read by index.
  void SetDelayBuckets(const std::uint32_t buckets[6], const std::uint32_t maxima[3],
                       std::uint32_t total) override {
    NrpWithReport([&](AVNodeReportImpl* r) {
      r->SetAVSyncStat(buckets[0], buckets[1], buckets[2], buckets[3], buckets[4], buckets[5],
                       maxima[0], maxima[1], maxima[2], total);
    });
  }
  void AddAudioBits(std::uint64_t encodeBits, std::uint64_t recvBits) override {
    NrpWithReport([&](AVNodeReportImpl* r) {
      // The report takes 32-bit counts, so a single call carries at most 4294967295 bits in each
      // direction exactly.
      r->AddAudioSample(static_cast<std::uint32_t>(encodeBits),
                        static_cast<std::uint32_t>(recvBits));
    });
  }
  void GetAudioTime(std::int64_t* encodeMs, std::int64_t* decodeMs) override {
    // Both start at 0, which is what the caller receives when there is no report.
    std::uint64_t up = 0, play = 0;
    NrpWithReport([&](AVNodeReportImpl* r) { r->GetTrueUpPlayTime(&up, &play); });
    // Either pointer may be null when the caller wants only the other time.
    if (encodeMs != nullptr) *encodeMs = static_cast<std::int64_t>(up);
    if (decodeMs != nullptr) *decodeMs = static_cast<std::int64_t>(play);
  }
  bool Save(std::uint32_t kind, bool quiet) override {
    bool ok = false;
    NrpWithReport([&](AVNodeReportImpl* r) { ok = r->Save(kind, quiet); });
    return ok;
  }
};

}  // namespace

// A name already taken is left alone, so a repeated call keeps the first port and an
// implementation registered earlier stays in place. The two names are checked separately, so one
// can be filled while the other is kept.
void RegisterAVNodeReportPort() {
  auto& registry = platform::ComponentRegistry::instance();
  if (!registry.get<AVNodeReport>(kAVNodeReportName)) {
    registry.put<AVNodeReport>(kAVNodeReportName, std::make_shared<NodeReportPort>());
  }
  if (!registry.get<IAVNodeReportStats>(kAVNodeReportStatsName)) {
    registry.put<IAVNodeReportStats>(kAVNodeReportStatsName,
                                     std::make_shared<NodeReportStatsPort>());
  }
}

}  // namespace morvane::av
