#pragma once
// Engine services the object API finds by name in the component registry (start-up registers
// them, tests register fakes). A name nobody registered is the service being absent.

#include <cstdint>
#include <string>

namespace morvane::av {

// The media engine's record of the user's hardware coding choice.
inline constexpr char kAVHwCodecChoiceName[] = "set_mulhwcodec_ablity_flag_byuser";
class AVHwCodecChoice {
 public:
  virtual ~AVHwCodecChoice() = default;
  virtual std::int32_t set_mulhwcodec_ablity_flag_byuser(bool hwEncode, bool hwDecode) = 0;
};

// The process-wide two-second quality report.
inline constexpr char kAVTwoSecondReportName[] = "TwoSecondReport";
class AVTwoSecondReport {
 public:
  virtual ~AVTwoSecondReport() = default;
  virtual void SetDir(const std::string& dir) = 0;
};

// The node report.
inline constexpr char kAVNodeReportName[] = "AVNodeReport";
class AVNodeReport {
 public:
  virtual ~AVNodeReport() = default;
  virtual void SetAppVersion(const std::string& version) = 0;
};

// The SDK's version text ("%d.%d.%d.%d.%s").
inline constexpr char kAVSdkVersionName[] = "GetSDKVersionString";
class AVSdkVersion {
 public:
  virtual ~AVSdkVersion() = default;
  virtual std::string GetSDKVersionString() = 0;
};

}  // namespace morvane::av
