#include "av/client/data_report/AVStatsReport.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "MediaEngine/include/LogWriter.h"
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

constexpr std::string_view kCopyPrefix = "stats_report_pb_file_name_";
// The sent copies kept in their folder: each stay leaves one, and a client that joins class
// after class would fill the folder with them.
constexpr std::size_t kKeptCopies = 5;

// Removes all but the kKeptCopies newest sent copies of `dir` (by the seconds in their names);
// files of other names are left alone, failures ignored.
void PruneSentCopies(const std::string& dir) {
  std::error_code ec;
  std::vector<std::pair<long long, std::filesystem::path>> copies;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= kCopyPrefix.size() ||
        name.compare(0, kCopyPrefix.size(), kCopyPrefix) != 0) {
      continue;
    }
    const char* first = name.data() + kCopyPrefix.size();
    const char* last = name.data() + name.size();
    long long seconds = 0;
    const auto [endAt, error] = std::from_chars(first, last, seconds);
    if (error != std::errc() || endAt != last || seconds < 0) continue;
    copies.emplace_back(seconds, it->path());
  }
  if (copies.size() <= kKeptCopies) return;
  std::sort(copies.begin(), copies.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = kKeptCopies; i < copies.size(); ++i) {
    std::filesystem::remove(copies[i].second, ec);
  }
}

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
  PruneSentCopies(dir);
  wrapper->Release();
}

void AVStatsReport::OnReportComplete() { Release(); }

}  // namespace morvane::av
