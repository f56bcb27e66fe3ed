#pragma once
// What the context is made of that other subsystems own: the node recorder and report, the
// quality statistics, the log and report configurations, the role-configuration engine
// controls and the device layer's audio wrapper and controls. Each owner registers its service
// in the component registry at start-up under the name beside it; tests register fakes. A name
// nobody registered is the service being absent: the context logs or skips, as its callers
// expect of a missing singleton.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "av/client/Config/AVConfigValue.h"
#include "av/client/Proxy/AVAudioCtrlProxy.h"
#include "av/client/Proxy/AVContext.h"
#include "av/client/Proxy/AVServices.h"
#include "av/client/Proxy/AVTorvelEngineCtrl.h"
#include "av/client/Proxy/AVVideoCtrlProxy.h"
#include "av/engine/Include/IAVNodeRecord.h"
#include "avbase/common/AVObject.h"

namespace morvane::av {

struct WaterMarkInfo;
struct NodeReportRoomInfo;

// Timed paths and nodes of the start and stop of the context.
inline constexpr std::uint32_t kNodePathStartContext = 1000;
inline constexpr std::uint32_t kNodePathStopContext = 50000;

// A path's record as the recorder hands it out.
struct AVNodePathInfo {
  std::uint32_t path = 0;
  std::uint64_t startMs = 0;
  std::uint64_t endMs = 0;  // 0 while the path is open
};
inline bool IsNodePathInfoComplete(const AVNodePathInfo& info) {
  return info.endMs != 0 && info.endMs >= info.startMs;
}

// The common information of the node records.
struct AVNodeCommonInfo {
  std::string sdkVersion;
  std::uint32_t sdkVersionNumber = 0;
  std::string deviceDescription;
  std::uint32_t platform = 0;
  std::uint64_t sdkAppId = 0;
  std::uint64_t appIdAt3rd = 0;
  std::uint64_t accountType = 0;
  std::string identifier;
  std::uint64_t tinyId = 0;
};

// `kAVNodeRecordName` is the room engine's: one name, registered as both interfaces.
class AVNodeRecorder {
 public:
  virtual ~AVNodeRecorder() = default;
  virtual void ClearCommonInfo() = 0;
  virtual void ClearRoomInfo() = 0;
  virtual void ClearContextPaths() = 0;
  virtual void ResetNodeInfo(std::uint32_t path) = 0;
  // `timeMs` 0 is now.
  virtual void RecordNodeInfo(std::uint32_t path, std::uint32_t node, std::int32_t result,
                              std::uint64_t timeMs) = 0;
  virtual void SetCommonInfo(const AVNodeCommonInfo& info) = 0;
  virtual AVNodeCommonInfo GetCommonInfo() = 0;
  virtual AVNodePathInfo GetPathInfo(std::uint32_t path) = 0;
  // Replaces the room information (`data_report/node_report/AVNodeRecordImpl.h`).
  virtual void SetRoomInfo(const NodeReportRoomInfo& info) {}
};

// Hands the recorder's `path` to the node report when the path is complete.
inline void ReportCompleteNodePath(AVNodeRecorder& recorder, AVNodeReport& report,
                                   std::uint32_t path) {
  const AVNodePathInfo info = recorder.GetPathInfo(path);
  if (IsNodePathInfoComplete(info)) report.SetNodeInfo(info);
}

// One member record of the quality statistics as the view requests mark it: matched by
// identifier and kind (1 camera, 2 media file, 3 screen). `value` is the member's last render
// time (wall-clock ms, 0 none); `requested` whether its render gaps are counted. Clearing
// `value` keeps a pause out of the gaps.
struct AVQualityViewRecord {
  std::string identifier;
  std::uint32_t kind = 0;
  std::int64_t value = 0;
  std::uint8_t requested = 0;
};

// The process-wide quality statistics.
inline constexpr char kAVQualityStatisticsName[] = "AVGQualityStatistics";
class AVQualityStatistics {
 public:
  virtual ~AVQualityStatistics() = default;
  virtual void SetReportMode(std::int32_t mode) = 0;
  // The room's sixteen statistics as stored: six audio values and the audio quality evaluation
  // (each × 256), six video values and the video evaluation, the big and the small audio break
  // counts. False when there are none.
  virtual bool ReadRoomStatistics(std::uint32_t values[16]) { return false; }
  // The joined-member record: a counter and a text of identifiers, each followed by "|".
  virtual void GetJoinedMembers(std::uint32_t* count, std::string* text) {}
  virtual void SetJoinedMembers(std::uint32_t count, const std::string& text) {}
  // The room's AV state as the server confirmed it: 10700 sending (state 3), 10600 (state 1).
  virtual void MarkAVState(std::uint32_t mark) {}
  // The host application's version, reported with the statistics.
  virtual void SetAppVersion(const std::string& version) {}
  // The first view the room asked for: kind 1 camera, 2 media file, 3 screen; the member's
  // identifier; the wall-clock time in ms. The member's first rendered frame of that kind turns
  // it into the wait for the first frame by view request.
  virtual void SetFirstView(std::uint32_t kind, const std::string& identifier,
                            std::uint64_t timeMs) {}
  // Runs `writer` over the member records (under the statistics' own guard: it must not call
  // out).
  virtual void ModifyViewRecords(
      const std::function<void(std::vector<AVQualityViewRecord>&)>& writer) {}

  // A room stay's figures, as the context writes them at entry, switch and exit.
  // The statistics start afresh with the application record: the application's id at the third
  // party, the user's identifier and tiny id, the SDK application id (business type 7,
  // relation type 6 and the flag 1 go with them).
  virtual void InitAppInfo(const std::string& appIdAt3rd, const std::string& identifier,
                           std::uint64_t tinyId, std::uint32_t sdkAppId) {}
  // The stay's connected mark: 2 from the start of an entry and after a failure, 1 after an
  // exit whose result was 0.
  virtual void SetConnectedMark(std::uint32_t mark) {}
  // Seconds since the epoch: the entry's completion, and the end of the stay (exit or failure).
  virtual void SetEnterTime(std::uint32_t seconds) {}
  virtual void SetExitTime(std::uint32_t seconds) {}
  // Milliseconds from the exit's start to its completion.
  virtual void SetExitDuration(std::uint32_t ms) {}
  // The SDK version, major << 24 | minor << 20 | patch << 16 | build.
  virtual void SetSdkVersion(std::uint32_t packed) {}
  // When camera video is received automatically: the time (wall-clock ms) the wait for the
  // first frame starts; the first rendered camera frame turns it into the wait by push.
  virtual void SetFirstRecvStartTime(std::uint64_t ms) {}
  // The role record: the engine scene and role, and whether the role's type is other than 2.
  virtual void SetRoleInfo(std::int32_t scene, std::int32_t role, bool notType2) {}
  // The average send and receive bit rates of the main video, then of the sub video (0 without
  // samples); false when the statistics keep none.
  virtual bool GetAverageBitrates(std::uint64_t out[4]) { return false; }
  // Sends the stay's report.
  virtual void Report() {}
};

// The level words of the local log and report configuration files (`Config/AVLocalConfig.h`).
inline constexpr char kAVLocalConfigLevelsName[] = "AVLocalConfigLevels";
class AVLocalConfigLevels {
 public:
  virtual ~AVLocalConfigLevels() = default;
  virtual std::string GetLevelWord() = 0;       // "error", "info", "debug", "verbose"
  virtual std::string GetReportModeWord() = 0;  // "release", "debug"
  // Stores log level 1..4 in its file: 0; another level: 1004.
  virtual std::int32_t SetLogLevel(std::int32_t level) { return 1004; }
};

// A role-configuration engine control of the context (cloud or custom).
class AVCoreTorvelEngineCtrl : public AVObject {
 public:
  // Updates the role configuration once and reports (result, text); the answer may come inside
  // the call or on another thread.
  virtual void TryUpdateParamOnlyOnce(AVCallback* callback) = 0;
  // The interface handed out to the object API; null when the control is not of that kind.
  virtual AVCloudTorvelEngineCtrl* GetCloudInterface() { return nullptr; }
  virtual AVCustomTorvelEngineCtrl* GetCustomInterface() { return nullptr; }
  // The role configuration's getters: copies; a null value when absent.
  virtual AVConfigValue GetAllParam() { return AVConfigValue(); }
  virtual AVConfigValue GetRoleParam(const std::string& role) { return AVConfigValue(); }
  virtual AVConfigValue GetRoleVideoParam(const std::string& role) { return AVConfigValue(); }
  virtual AVConfigValue GetRoleAudioParam(const std::string& role) { return AVConfigValue(); }
  virtual AVConfigValue GetRoleNetParam(const std::string& role) { return AVConfigValue(); }
  virtual AVConfigValue GetDefaultParam() { return AVConfigValue(); }
  virtual AVConfigValue GetDefaultAudioParam() { return AVConfigValue(); }
  virtual AVConfigValue GetDefaultVideoParam() { return AVConfigValue(); }
  virtual AVConfigValue GetDefaultNetParam() { return AVConfigValue(); }
};

// The device layer's audio wrapper and controls, as the context owns them.
class AVCoreAudioWrapper : public AVObject {
 public:
  virtual void uninit() = 0;
  // The lighter release at a room's exit (the wrapper stays usable for the next room).
  virtual void uninit_simple() {}
  // The audio of a started context outside rooms (the audio proxy's road there); the bodies are
  // the answers without a wrapper.
  virtual bool enableMic(bool enable, AVEnableCallbackSafe* completion) { return false; }
  virtual bool enableSpeaker(bool enable, AVEnableCallbackSafe* completion) { return false; }
  virtual bool enableLoopback(bool enable) { return false; }
  virtual std::int32_t setVoiceChangeType(std::uint32_t type) { return 1; }
  virtual std::int32_t changeAudioCategory(std::uint32_t category) { return 0; }
  virtual std::int32_t getAudioCategory(std::int32_t* out) { return 0; }
};
class AVCoreAudioCtrl : public AVObject, public AVAudioCtrlProxy {};
class AVCoreVideoCtrl : public AVObject, public AVVideoCtrlProxy {
 public:
  // Drops the operations of the previous room (called before each room's engine is made).
  virtual void Reset() {}
  // A copy of the watermark table (type → mark); 0, or 1 when there is none.
  virtual std::int32_t GetWaterMarks(std::map<std::int32_t, WaterMarkInfo>* out) { return 1; }
};

inline constexpr char kAVContextPartsName[] = "AVContextParts";
class AVContextParts {
 public:
  virtual ~AVContextParts() = default;
  // Each answers a new object (the caller's reference) or null.
  virtual AVCoreTorvelEngineCtrl* CreateCloudEngineCtrl(const AVContext::StartParam& param) = 0;
  virtual AVCoreTorvelEngineCtrl* CreateCustomEngineCtrl() = 0;
  virtual AVCoreAudioWrapper* CreateAudioWrapper() = 0;
  virtual AVCoreAudioCtrl* CreateAudioCtrl() = 0;
  virtual AVCoreVideoCtrl* CreateVideoCtrl() = 0;
};

}  // namespace morvane::av
