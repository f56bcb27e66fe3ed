// The engine's quality services registered by name, and the lookup of the devices' render
// statistics they read.
#include "av/engine/Include/AVQualityServices.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "av/engine/Include/AVRenderStatistics.h"
#include "av/engine/Include/IAVGCsQualityStats.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/QualityStatistics/TwoSecondReport.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

// Runs `writer` on the process-wide statistics' record.
void WriteQualityRecord(const std::function<void(tagQualityStatRecord&)>& writer) {
  // GetInstance hands back a counted reference, which the Release below returns. When the object
  // table is gone the writer does not run at all, so a caller that reads through its captures gets
  // back whatever it put in them beforehand.
  AVGQualityStatistics* stats = nullptr;
  if (!AVGQualityStatistics::GetInstance(&stats)) return;
  stats->Modify(writer);
  stats->Release();
}

// Keeps no pointer to the report: a method looks it up for its own duration and releases it before
// returning. If the lookup fails, the call is dropped without a sign to the caller.
class TwoSecondReportService final : public AVTwoSecondReport {
 public:
  void SetDir(const std::string& dir) override {
    TwoSecondReport* report = nullptr;
    if (!TwoSecondReport::GetInstance(&report)) return;
    report->StartWithParam(dir);
    report->Release();
  }
  void SetReportMode(std::int32_t mode) override {
    TwoSecondReport* report = nullptr;
    if (!TwoSecondReport::GetInstance(&report)) return;
    report->SetReportLevel(mode);
    report->Release();
  }
  void SaveData() override {
    TwoSecondReport* report = nullptr;
    if (!TwoSecondReport::GetInstance(&report)) return;
    report->SaveData();
    report->Release();
  }
  // The report keeps the record's address (this service lives as long as the process's
  // registry entry) and makes its encode buffer: dumps start from here.
  void SetAppInfo(std::uint64_t tinyId) override {
    TwoSecondReport* report = nullptr;
    if (!TwoSecondReport::GetInstance(&report)) return;
    m_tinyId = tinyId;
    // The member's address is passed because the parameter's storage ends with this call. The id
    // is stored first, so the report finds the new value behind the pointer as soon as it has it.
    report->SetAppInfo(&m_tinyId);
    report->OnAppInfoSet();
    report->Release();
  }

 private:
  std::uint64_t m_tinyId = 0;
};

// The render part of the statistics lives with the remote video devices (`AVDevicePorts.h`):
// the first-frame records and the member render entries they measure against, and the delays
// and render-gap counters they measure. Its writers run under its own lock, never while the
// engine's statistics are held.
void ResetRenderFigures() {
  auto render = GetAVDeviceQualityStatistics();
  if (!render) return;
  // A newly constructed record serves purely as the source of the current default bounds. The
  // render-gap histograms then sort by the same limits as the record's own, so counters copied
  // bucket by bucket at report time keep their meaning.
  const tagQualityStatRecord fresh;
  std::lock_guard<std::mutex> g(render->GetLock());
  AVRenderStatistics& r = render->Render();
  // Just the measured delays and gap counters start over. The member entries and the first-frame
  // records are left as they are.
  r.memberFirstFrameDelay = 0;
  r.overallFirstFrameDelay = 0;
  const tagHistogram8* bounds[2] = {&fresh.video.CameraVFRenderInteval,
                                    &fresh.video.SubVFRenderInteval};
  AVRenderGapHistogram* gaps[2] = {&r.cameraGaps, &r.subGaps};
  for (int k = 0; k < 2; ++k) {
    *gaps[k] = AVRenderGapHistogram();
    // Runs after the assignment above, which replaces the whole histogram, bounds included. Seven
    // bounds separate the eight buckets.
    for (int i = 0; i < 7; ++i) gaps[k]->bounds[i] = bounds[k]->bound[i];
  }
}

// The render figures the report carries: the first-frame waits by push and by view request,
// and the raw render-gap counters of camera and sub video.
void CopyRenderFigures(AVGQualityStatistics* stats) {
  auto render = GetAVDeviceQualityStatistics();
  if (!render) return;
  // The figures go through locals so that the render lock is released before Modify takes the
  // statistics mutex. The two are not held together here, which rules out a lock-order deadlock
  // between them.
  std::int32_t byPush = 0, byView = 0;
  AVRenderGapHistogram camera, sub;
  {
    std::lock_guard<std::mutex> g(render->GetLock());
    const AVRenderStatistics& r = render->Render();
    byPush = r.overallFirstFrameDelay;
    byView = r.memberFirstFrameDelay;
    camera = r.cameraGaps;
    sub = r.subGaps;
  }
  stats->Modify([&](tagQualityStatRecord& rec) {
    // The delays are signed, and zero or less is reported as 0. Without the test a delay of -1
    // would turn into 4294967295 in the unsigned field.
    rec.connect.u32[tagQualityStatRecord::kConnFirstVFWaitByAutoPush] =
        byPush > 0 ? static_cast<std::uint32_t>(byPush) : 0;
    rec.connect.u32[tagQualityStatRecord::kConnFirstVFWaitByReqView] =
        byView > 0 ? static_cast<std::uint32_t>(byView) : 0;
    const AVRenderGapHistogram* from[2] = {&camera, &sub};
    tagHistogram8* to[2] = {&rec.video.CameraVFRenderInteval, &rec.video.SubVFRenderInteval};
    for (int k = 0; k < 2; ++k) {
      // Counters and total are overwritten, not added, so reporting twice in one stay does not
      // count the same gaps twice. The total travels with its buckets to keep the two in step.
      for (int i = 0; i < 8; ++i) to[k]->count[i] = from[k]->counts[i];
      to[k]->total = from[k]->total;
    }
  });
}

// Serves two stores with separate locks: the process-wide record, reached through Modify and the
// named setters, and the devices' render statistics, reached through the registry. Either may be
// absent, in which case the methods that need it do nothing or return false.
class QualityStatisticsService final : public AVQualityStatistics {
 public:
  void SetReportMode(std::int32_t mode) override {
    AVGQualityStatistics* stats = nullptr;
    if (!AVGQualityStatistics::GetInstance(&stats)) return;
    stats->SetReportLevel(mode);
    stats->Release();
  }
  void SetAppVersion(const std::string& version) override {
    AVGQualityStatistics* stats = nullptr;
    if (!AVGQualityStatistics::GetInstance(&stats)) return;
    stats->SetAppVersion(version);
    stats->Release();
  }
  // The context's figures of a room stay (BasicInfo and ConnectInfo fields of the report).
  void InitAppInfo(const std::string& appIdAt3rd, const std::string& identifier,
                   std::uint64_t tinyId, std::uint32_t sdkAppId) override {
    AVGQualityStatistics* stats = nullptr;
    if (!AVGQualityStatistics::GetInstance(&stats)) return;
    // Must come before the Modify below: a reset starts the record afresh and would wipe the
    // identity fields written there.
    stats->Reset();
    stats->Modify([&](tagQualityStatRecord& r) {
      r.basic.strAppIdAt3rd = appIdAt3rd;
      r.basic.strIdentifier = identifier;
      r.basic.ddwTinyId = tinyId;
      r.basic.dwValue14 = 7;  // business type
      r.basic.dwValue15 = 6;  // relation type
      r.basic.dwSdkAppId = sdkAppId;
      r.connect.u32[4] = 1;
    });
    stats->Release();
    // Runs after the statistics reference is returned and with no statistics mutex held. If the
    // instance was missing, the early return above leaves the render figures untouched as well.
    ResetRenderFigures();
  }
  void SetConnectedMark(std::uint32_t mark) override {
    WriteQualityRecord([mark](tagQualityStatRecord& r) {
      r.connect.u32[tagQualityStatRecord::kConnConnected] = mark;
    });
  }
  void SetEnterTime(std::uint32_t seconds) override {
    WriteQualityRecord([seconds](tagQualityStatRecord& r) {
      r.connect.u32[tagQualityStatRecord::kConnEnterRoomTime] = seconds;
    });
  }
  void SetExitTime(std::uint32_t seconds) override {
    WriteQualityRecord([seconds](tagQualityStatRecord& r) {
      r.connect.u32[tagQualityStatRecord::kConnExitRoomTime] = seconds;
    });
  }
  // The stay has its own field in milliseconds because the enter and exit times are kept in
  // seconds, and their difference could not give this precision.
  void SetExitDuration(std::uint32_t ms) override {
    WriteQualityRecord(
        [ms](tagQualityStatRecord& r) { r.connect.u32[tagQualityStatRecord::kConnInRoomMs] = ms; });
  }
  void SetSdkVersion(std::uint32_t packed) override {
    WriteQualityRecord([packed](tagQualityStatRecord& r) { r.basic.dwSdkVersion = packed; });
  }
  void SetFirstRecvStartTime(std::uint64_t ms) override {
    auto render = GetAVDeviceQualityStatistics();
    if (!render) return;
    std::lock_guard<std::mutex> g(render->GetLock());
    // Slot 1 holds the receive start time and slot 0 the first view set by SetFirstView. Just the
    // value changes here; the slot's identifier and type stay as they were.
    render->Render().firstFrames[1].value = static_cast<std::int64_t>(ms);
  }
  void SetRoleInfo(std::int32_t scene, std::int32_t role, bool notType2) override {
    WriteQualityRecord([=](tagQualityStatRecord& r) {
      r.room.nScene = scene;
      r.room.nRole = role;
      r.room.dwNotType2 = notType2 ? 1 : 0;
    });
  }
  bool GetAverageBitrates(std::uint64_t out[4]) override {
    AVGQualityStatistics* stats = nullptr;
    // On false the output array is not written, so the caller must check the result. True with
    // zeros means that no samples were taken.
    if (!AVGQualityStatistics::GetInstance(&stats)) return false;
    stats->GetAverageBitrates(out);
    stats->Release();
    return true;
  }
  // The session's close figures: the seven audio levels as stored (× 256), the seven video
  // send levels, the big and small break counts.
  bool ReadRoomStatistics(std::uint32_t values[16]) override {
    AVGQualityStatistics* stats = nullptr;
    if (!AVGQualityStatistics::GetInstance(&stats)) return false;
    // Modify serves here as a locked read: all sixteen values come from one moment of the record.
    // Levels land in 0 to 6 and 7 to 13, so k = 6 fills values[6] and values[13], and the break
    // counts follow in 14 and 15.
    stats->Modify([values](tagQualityStatRecord& r) {
      for (int k = 0; k < 7; ++k) {
        values[k] = r.audio.QualityRate[k];
        values[7 + k] = r.session.cVideoSendLevels[k];
      }
      values[14] = r.session.dwBigBreaks;
      values[15] = r.session.dwSmallBreaks;
    });
    stats->Release();
    return true;
  }
  void GetJoinedMembers(std::uint32_t* count, std::string* text) override {
    WriteQualityRecord([=](tagQualityStatRecord& r) {
      // Either output may be null when the caller wants just the other. Without a statistics
      // instance neither is written, so callers should initialise both.
      if (count != nullptr) *count = r.room.dwJoinedCount;
      if (text != nullptr) *text = r.room.strJoined;
    });
  }
  void SetJoinedMembers(std::uint32_t count, const std::string& text) override {
    // Count and text are replaced in one locked write, so a reader does not see a new count beside
    // an old list. Both are full values, not changes to add.
    WriteQualityRecord([&](tagQualityStatRecord& r) {
      r.room.dwJoinedCount = count;
      r.room.strJoined = text;
    });
  }
  void MarkAVState(std::uint32_t mark) override {
    WriteQualityRecord([mark](tagQualityStatRecord& r) { r.room.ddwAVStateMark = mark; });
  }
  void SetFirstView(std::uint32_t kind, const std::string& identifier,
                    std::uint64_t timeMs) override {
    auto render = GetAVDeviceQualityStatistics();
    if (!render) return;
    std::lock_guard<std::mutex> g(render->GetLock());
    AVRenderFirstFrame& first = render->Render().firstFrames[0];
    first.identifier = identifier;
    first.value = static_cast<std::int64_t>(timeMs);
    first.type = static_cast<std::int32_t>(kind);
  }
  // The member records are the devices' render entries: value = last render time, requested =
  // whether its gaps count. Records the writer adds or drops are not taken back.
  void ModifyViewRecords(
      const std::function<void(std::vector<AVQualityViewRecord>&)>& writer) override {
    auto render = GetAVDeviceQualityStatistics();
    if (!render) return;
    std::lock_guard<std::mutex> g(render->GetLock());
    std::vector<AVRenderEntry>& entries = render->Render().entries;
    std::vector<AVQualityViewRecord> records;
    records.reserve(entries.size());
    for (const AVRenderEntry& e : entries) {
      records.push_back({e.identifier, static_cast<std::uint32_t>(e.type), e.lastRenderMs,
                         static_cast<std::uint8_t>(e.counting ? 1 : 0)});
    }
    // The writer runs with the render lock held, and that lock is a plain mutex. Calling back into
    // a method that takes it, such as SetFirstView or Report, would deadlock.
    writer(records);
    const std::size_t n = std::min(records.size(), entries.size());
    // Records are matched to entries by position, not by identifier, so the writer must keep their
    // order. With three entries, erasing the first record would put the second one's values on the
    // first entry. Changes to identifier or type are ignored.
    for (std::size_t i = 0; i < n; ++i) {
      entries[i].lastRenderMs = records[i].value;
      entries[i].counting = records[i].requested != 0;
    }
  }
  void SetFeatureState(std::int32_t kind, std::uint32_t value) override {
    AVGQualityStatistics* stats = nullptr;
    if (!AVGQualityStatistics::GetInstance(&stats)) return;
    stats->SetFeatureState(kind, value);
    stats->Release();
  }
  void Report() override {
    AVGQualityStatistics* stats = nullptr;
    if (!AVGQualityStatistics::GetInstance(&stats)) return;
    // Must precede DoReport, which builds its bytes from the record: until this copy the render
    // figures exist just on the device side.
    CopyRenderFigures(stats);
    stats->DoReport();
    stats->Release();
  }
};

// The room network processor's connection figures, written into the process-wide statistics.
class CsQualityStatsService final : public IAVGCsQualityStats {
 public:
  void SetServerAddr(std::uint32_t ip, std::uint16_t port) override {
    WriteQualityRecord([ip, port](tagQualityStatRecord& r) {
      r.csLink.serverIp = ip;
      r.csLink.serverPort = port;
      r.connect.u32[tagQualityStatRecord::kConnInterfaceIP] = ip;
    });
  }
  void SetSendMode(std::uint32_t mode) override {
    WriteQualityRecord([mode](tagQualityStatRecord& r) { r.csLink.sendMode = mode; });
  }
  bool HasLocalAddr() override {
    bool has = false;
    // Modify runs the lambda before it returns, so capturing the local by reference is sound.
    // Without an instance the answer stays false, the same as for no address yet.
    WriteQualityRecord([&has](tagQualityStatRecord& r) { has = r.csLink.hasLocal; });
    return has;
  }
  void SetLocalAddr(std::uint32_t ip, std::uint16_t port) override {
    WriteQualityRecord([ip, port](tagQualityStatRecord& r) {
      // The flag is set in the same locked write as the address, so once HasLocalAddr answers true
      // the address is there to read.
      r.csLink.hasLocal = true;
      r.csLink.localIp = ip;
      r.csLink.localPort = port;
    });
  }
  void SetLastResultCode(std::int32_t code) override {
    // Zero is skipped so that a later success does not erase the last failure: after -3 and then
    // 0, the record still holds -3.
    if (code == 0) return;
    WriteQualityRecord([code](tagQualityStatRecord& r) { r.csLink.lastResult = code; });
  }
};

}  // namespace

std::shared_ptr<AVDeviceQualityStatistics> GetAVDeviceQualityStatistics() {
  // Null when nothing is registered under the name, so callers test the result. The returned
  // shared pointer keeps the component alive while they use its lock and figures.
  return platform::ComponentRegistry::instance().get<AVDeviceQualityStatistics>(
      kAVDeviceQualityStatisticsName);
}

void RegisterAVQualityServices() {
  auto& registry = platform::ComponentRegistry::instance();
  // An existing registration is kept, which makes repeated calls harmless. It also matters for the
  // two-second service: replacing it could destroy the member whose address the report holds.
  if (!registry.get<AVTwoSecondReport>(kAVTwoSecondReportName)) {
    registry.put<AVTwoSecondReport>(kAVTwoSecondReportName,
                                    std::make_shared<TwoSecondReportService>());
  }
  if (!registry.get<AVQualityStatistics>(kAVQualityStatisticsName)) {
    registry.put<AVQualityStatistics>(kAVQualityStatisticsName,
                                      std::make_shared<QualityStatisticsService>());
  }
  if (!registry.get<IAVGCsQualityStats>(kAVGCsQualityStatsName)) {
    registry.put<IAVGCsQualityStats>(kAVGCsQualityStatsName,
                                     std::make_shared<CsQualityStatsService>());
  }
}

}  // namespace morvane::av
