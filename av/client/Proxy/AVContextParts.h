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
