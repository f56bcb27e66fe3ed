#pragma once
// Fakes of what the real context is made of (node recorder, role-configuration engine control)
// and of the messaging SDK's relay, for the context, channel and conversion tests.
//
// `FakeEngineCtrl` answers `TryUpdateParamOnlyOnce` inside the call, on a thread of its own, or
// never, as the test sets. `FakeRelay` answers each request on its own thread after an optional
// delay, with scripted results and fault switches (error code, refused send).

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "av/client/Proxy/AVContextParts.h"
#include "av/client/Proxy/AVRelayPorts.h"
#include "av/client/data_report/node_report/AVNodeRecordImpl.h"
#include "tests/peer/avapp/AvAppPeer.h"
#include "tests/peer/avapp/AvIdTable.h"

namespace avclient_test {

struct NodeRecordEntry {
  std::uint32_t path, node;
  std::int32_t result;
};

class FakeNodeRecorder : public morvane::av::AVNodeRecorder {
 public:
  void ClearCommonInfo() override {}
  void ClearRoomInfo() override {}
  void ClearContextPaths() override {}
  void ResetNodeInfo(std::uint32_t) override {}
  void RecordNodeInfo(std::uint32_t path, std::uint32_t node, std::int32_t result,
                      std::uint64_t) override;
  void SetCommonInfo(const morvane::av::AVNodeCommonInfo& info) override;
  morvane::av::AVNodeCommonInfo GetCommonInfo() override;
  morvane::av::AVNodePathInfo GetPathInfo(std::uint32_t path) override;
  void SetRoomInfo(const morvane::av::NodeReportRoomInfo& info) override;

  std::vector<NodeRecordEntry> Entries();
  // The room information of each `SetRoomInfo`, in order.
  std::vector<morvane::av::NodeReportRoomInfo> RoomInfos();
  // The result of the last record of (path, node), or -100 when none.
  std::int32_t ResultOf(std::uint32_t path, std::uint32_t node);

 private:
  std::mutex mu_;
  std::vector<NodeRecordEntry> entries_;
  morvane::av::AVNodeCommonInfo common_;
  std::vector<morvane::av::NodeReportRoomInfo> rooms_;
};

// Quality statistics that record the context's writes of a room stay, one line each
// ("appinfo <app id> <identifier> <tiny id> <sdk app id>", "mark <m>", "enter", "exit",
// "duration <ms>", "version <packed>", "firstrecv", "role <scene> <role> <not type 2>",
// "report"); `averages` answers the bit-rate read when set.
class RecordingQualityStatistics : public morvane::av::AVQualityStatistics {
 public:
  void SetReportMode(std::int32_t) override {}
  void InitAppInfo(const std::string& appId, const std::string& identifier, std::uint64_t tinyId,
                   std::uint32_t sdkAppId) override {
    Add("appinfo " + appId + " " + identifier + " " + std::to_string(tinyId) + " " +
        std::to_string(sdkAppId));
  }
  void SetConnectedMark(std::uint32_t mark) override { Add("mark " + std::to_string(mark)); }
  void SetEnterTime(std::uint32_t) override { Add("enter"); }
  void SetExitTime(std::uint32_t) override { Add("exit"); }
  void SetExitDuration(std::uint32_t ms) override { Add("duration " + std::to_string(ms)); }
  void SetSdkVersion(std::uint32_t packed) override { Add("version " + std::to_string(packed)); }
  void SetFirstRecvStartTime(std::uint64_t) override { Add("firstrecv"); }
  void SetRoleInfo(std::int32_t scene, std::int32_t role, bool notType2) override {
    Add("role " + std::to_string(scene) + " " + std::to_string(role) + " " +
        (notType2 ? "1" : "0"));
  }
  bool GetAverageBitrates(std::uint64_t out[4]) override {
    if (!averages) return false;
    for (int i = 0; i < 4; ++i) out[i] = (*averages)[i];
    return true;
  }
  void Report() override { Add("report"); }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mu_);
    lines_.clear();
  }
  std::shared_ptr<std::array<std::uint64_t, 4>> averages;

 private:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> g(mu_);
    lines_.push_back(line);
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
};

enum class UpdateAnswer { kInsideCall, kForeignThread, kNever };

class FakeEngineCtrl : public morvane::av::AVCoreTorvelEngineCtrl {
 public:
  FakeEngineCtrl(UpdateAnswer answer, std::int32_t result,
                 std::shared_ptr<std::atomic<int>> counter)
      : answer_(answer), result_(result), counter_(std::move(counter)) {}
  ~FakeEngineCtrl() override;
  void TryUpdateParamOnlyOnce(morvane::av::AVCallback* callback) override;

  std::atomic<int> updates{0};

 private:
  UpdateAnswer answer_;
  std::int32_t result_;
  std::shared_ptr<std::atomic<int>> counter_;
};

class FakeContextParts : public morvane::av::AVContextParts {
 public:
  morvane::av::AVCoreTorvelEngineCtrl* CreateCloudEngineCtrl(
      const morvane::av::AVContext::StartParam&) override;
  morvane::av::AVCoreTorvelEngineCtrl* CreateCustomEngineCtrl() override { return nullptr; }
  morvane::av::AVCoreAudioWrapper* CreateAudioWrapper() override { return nullptr; }
  morvane::av::AVCoreAudioCtrl* CreateAudioCtrl() override { return nullptr; }
  morvane::av::AVCoreVideoCtrl* CreateVideoCtrl() override { return nullptr; }

  UpdateAnswer answer = UpdateAnswer::kForeignThread;
  std::int32_t updateResult = 0x101;
  FakeEngineCtrl* last = nullptr;  // borrowed: the latest control made (gone after a stop)
  // Updates asked of every control made.
  std::shared_ptr<std::atomic<int>> updates = std::make_shared<std::atomic<int>>(0);
};

// Registers a recorder and the parts; answers them for inspection.
struct ContextPartsFakes {
  std::shared_ptr<FakeNodeRecorder> recorder;
  std::shared_ptr<FakeContextParts> parts;
};
ContextPartsFakes InstallContextPartsFakes();

class FakeRelay : public morvane::av::AVRelayPorts {
 public:
  FakeRelay();
  ~FakeRelay() override;

  std::uint64_t getTinyId() override { return tinyId.load(); }
  void setReqTimeout(std::int32_t timeout) override { lastTimeout = timeout; }
  std::int32_t requestMultiVideoApp(const std::string& body, CmdOk ok, CmdErr err) override;
  std::int32_t requestMultiVideoInfo(const std::string& body, CmdOk ok, CmdErr err) override;
  std::int32_t requestQualityReport(const std::string& body, std::uint32_t type, Done succ,
                                    CmdErr fail) override;
  std::int32_t request(const std::string& cmd, const std::string& body, CmdOk succ,
                       CmdErr fail) override;
  std::int32_t userIdToTinyId(const std::vector<morvane::av::AVRelayUserId>& users, UsersOk ok,
                              CodeErr err) override;
  std::int32_t tinyIdToUserId(const std::vector<std::uint64_t>& tinyIds, UsersOk ok,
                              CodeErr err) override;
  void logFennick(std::int32_t level, const std::string& tag, const std::string& text) override;
  void setFennickComponentIdentifier(const std::string& identifier,
                                     const std::string& version) override;

  // Switches (set before the request).
  std::atomic<std::uint64_t> tinyId{0};
  std::atomic<std::int32_t> errorCode{0};  // answer the next requests with this error
  std::atomic<bool> refuse{false};         // answer -1, call nothing
  std::atomic<std::int64_t> delayMs{0};    // real-time delay before answering
  std::atomic<bool> silent{false};         // quality reports: recorded, never answered
  std::string replyBody = "reply";
  // Conversion answers: the users known by identifier; an element without identifier is added
  // when set.
  std::map<std::string, std::uint64_t> users;
  bool addElementWithoutUserId = false;
  // When set (before the requests), conversions are answered from this table instead, with its
  // switches; an answer the table delays is held until `ReleaseHeld` (no sleeping).
  std::shared_ptr<peer::avapp::AvIdTable> ids;
  // Queues the held conversion answers; answers how many.
  std::size_t ReleaseHeld();
  // When set (before the requests), named requests and quality reports are answered by this
  // application peer (kept alive by the relay) instead of the switches above; the refusal and
  // the delay still hold.
  std::shared_ptr<peer::avapp::AvAppPeer> app;

  // Recorded (guarded by mu).
  std::mutex mu;
  std::vector<std::string> sent;  // "<what> <body or ids>"
  std::vector<std::string> fennick;
  std::int32_t lastTimeout = 0;
  std::thread::id answerThread;

  // Waits until every queued answer ran.
  void Flush();

 private:
  void Answer(std::function<void()> fn);
  void TableAnswer(const peer::avapp::AvIdTable::Answer& a, UsersOk ok, CodeErr err);
  void Loop();

  std::mutex qmu_;
  std::condition_variable qcv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::function<void()>> held_;  // guarded by qmu_
  int busy_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

// Makes `relay` the messaging relay and the relay channel the process's signalling channel (a
// fresh one at the next use).
void UseRelayChannel(const std::shared_ptr<FakeRelay>& relay);

}  // namespace avclient_test
