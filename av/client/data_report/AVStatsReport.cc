#include "av/client/data_report/AVStatsReport.h"

#include <atomic>
#include <ctime>
#include <mutex>

#include "MediaEngine/LogWriter/LogWriter.h"
#include "av/client/AVCallbackOnMainThread.h"
#include "av/client/AVFileBytes.h"
#include "av/client/AVUtil.h"
#include "av/client/IMChannel/IMChannel.h"
#include "avbase/common/AVObjectPtr.h"
#include "avbase/common/GetDocumentsDirectory.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/Crypto.h"
#include "proto/mediaengine/quality_report_VER195.pb.h"

namespace morvane::av {

namespace {

constexpr std::int32_t kStatsQualityType = 3;

std::atomic<std::int32_t> g_statsReportLevel{1};

std::mutex& StatsDirMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::string& StatsDir() {
  static std::string* dir = new std::string("./");
  return *dir;
}

// A send's completion: holds the report weakly.
class StatsReportDone : public AVCallback {
 public:
  explicit StatsReportDone(AVStatsReport* report) : m_report(report) {}
  void OnComplete(std::int32_t, const std::string&) override {
    AVObjectPtr<AVStatsReport> report = m_report.Lock();
    if (report) report->OnReportComplete();
  }

 private:
  AVWeakPtr<AVStatsReport> m_report;
};

}  // namespace

void SetStatsReportLevel(std::int32_t level) { g_statsReportLevel.store(level); }
std::int32_t GetStatsReportLevel() { return g_statsReportLevel.load(); }

void SetStatsReportDir(const std::string& dir) {
  std::string base = dir.empty() ? std::string("./") : dir;
  if (base.back() != '/') base.push_back('/');
  std::lock_guard<std::mutex> g(StatsDirMutex());
  StatsDir() = base;
}

AVStatsReport::AVStatsReport() = default;
AVStatsReport::~AVStatsReport() { DetachAsynCalls(); }

void AVStatsReport::NewReport() { m_report = std::make_unique<MainQualityReportPB>(); }

void AVStatsReport::FillFromContext(AVStatsReportContextPart* context) {
  if (!m_report || context == nullptr || !context->IsRoomAlive()) return;
  context->FillReportBasicInfo(m_report.get());
}

void AVStatsReport::FillFromRoom(AVStatsReportRoomPart* room) {
  if (!m_report || room == nullptr) return;
  room->FillReportRoomInfo(m_report.get());
}

void AVStatsReport::FillFromRoomAndControls(AVStatsReportRoomPart* room) {
  if (!m_report || room == nullptr) return;
  room->FillReportVideoCapture(m_report.get());
}

void AVStatsReport::DumpStats() {
  if (GetStatsReportLevel() < 2 || !m_report || m_report->ByteSizeLong() == 0) return;
  std::string bytes;
  if (!m_report->SerializeToString(&bytes)) return;
  const std::string text = platform::crypto::base64Encode(bytes);
  char folder[256];
  std::uint32_t length = sizeof folder;
  if (!GetDocumentsDirectory(folder, &length)) return;
  const std::string path =
      std::string(folder, length) + FormatString("stats_report_pb_%d.pbdmp",
                                                 static_cast<int>(std::time(nullptr)));
  WriteWholeFile(path, text);  // an open failure is ignored
}

void AVStatsReport::ReportStats() {
  if (!IsOnMainThread()) {
    AVMainThreadTaskSchedule* schedule = nullptr;
    if (!AVMainThreadTaskSchedule::GetInstance(&schedule)) return;
    // The closure keeps the report alive until it ran.
    AddRef();
    schedule->PostTask(this, MakeAsynCall("AsyncReportStats", [this] {
                         AsyncReportStats();
                         Release();
                       }));
    schedule->Release();
    return;
  }
  AsyncReportStats();
}

void AVStatsReport::AsyncReportStats() {
  if (!m_report || m_report->ByteSizeLong() == 0) return;
  std::string bytes;
  if (!m_report->SerializeToString(&bytes)) return;
  IMChannelHelp channel;
  if (!channel.IsValid() || !channel->CanSendQualityReport()) return;
  AddRef();  // released by the completion
  CBIBuffer buffer;
  buffer.Append(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                static_cast<std::uint32_t>(bytes.size()));
  AVCallbackSafeOnMainThread* wrapper = nullptr;
  AVCallbackSafeOnMainThread::Create(&wrapper);
  auto* done = new StatsReportDone(this);
  wrapper->SetCallback(done);
  done->Release();
  wrapper->SetAsync(true);
  channel->QualityReportRequest(kStatsQualityType, buffer, wrapper);
  wrapper->SetAsync(false);
  std::string dir;
  {
    std::lock_guard<std::mutex> g(StatsDirMutex());
    dir = StatsDir();
  }
  WriteWholeFile(dir + FormatString("stats_report_pb_file_name_%d",
                                    static_cast<int>(std::time(nullptr))),
                 bytes);
  wrapper->Release();
}

void AVStatsReport::OnReportComplete() { Release(); }

}  // namespace morvane::av
