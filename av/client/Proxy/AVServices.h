#pragma once
// Engine services the object API finds by name in the component registry (start-up registers
// them, tests register fakes). A name nobody registered is the service being absent.

#include <cstdint>
#include <string>

// The media engine's services (its hardware coding choice among them) and the SDK's for it.
#include "MediaEngine/include/MEServices.h"
// The engine's quality services (the two-second report, the quality statistics).
#include "av/engine/Include/AVQualityServices.h"

namespace morvane::av {

// The node report.
inline constexpr char kAVNodeReportName[] = "AVNodeReport";
struct AVNodePathInfo;
struct AVNodeCommonInfo;
struct AVRoomEventTimeConsume;
class AVNodeReport {
 public:
  virtual ~AVNodeReport() = default;
  virtual void SetAppVersion(const std::string& version) = 0;
  // What the context's start and stop tell it (`AVContextParts.h` has the records).
  virtual void Init(const std::string& logDir) {}
  // At the context's end: the part files' folder forgotten (their names stay).
  virtual void UnInit() {}
  virtual void SetReportMode(std::int32_t mode) {}
  virtual void ClearStartData() {}
  virtual void SetCommonInfo(const AVNodeCommonInfo& info) {}
  virtual void SetNodeInfo(const AVNodePathInfo& info) {}
  virtual void ReportPartSDKBackup() {}
  virtual void SavePartSDKCur() {}
  virtual void ReportPartSDKCur() {}
  // Type 0 own microphone, 1 own camera, 2 another member's microphone, 3 another's camera.
  virtual void SetUserState(std::int32_t type, bool on) {}
  // A room stay. Kinds: 1 the room part now, 2 the SDK part now, 3 the stored room part, 4 the
  // stored SDK part (`Save` takes 1 and 2).
  virtual void Report(std::uint32_t kind) {}
  virtual bool Save(std::uint32_t kind, bool quiet) { return false; }
  virtual void ResetRoomInfo() {}
  virtual void ResetRoomPaths() {}
  virtual void ResetNodeInfo(std::uint32_t path) {}
  virtual void ClearUserStates() {}
  virtual void ResetStatistics() {}
  virtual void SetSkipRoomSave(bool skip) {}
  // Takes the node recorder's room information.
  virtual void CopyRoomInfoFromRecord() {}
  virtual void GetEnterRoomTimeConsumeInfo(AVRoomEventTimeConsume* out) {}
  // The video logic's interval figures of the stay (encoder, decoder), added at the room exit.
  virtual void AddVideoInterval(std::uint64_t encoder, std::uint64_t decoder) {}
};

// The SDK's version text ("%d.%d.%d.%d.%s").
inline constexpr char kAVSdkVersionName[] = "GetSDKVersionString";
class AVSdkVersion {
 public:
  virtual ~AVSdkVersion() = default;
  virtual std::string GetSDKVersionString() = 0;
};

}  // namespace morvane::av
