#pragma once
// The engine's education extension objects (process-wide; found in the component registry under
// their names, made by start-up). Each is bound before use: the context and room extensions to
// the single context (handle -1), the endpoint extension to an engine endpoint.
//
// Thread: the main thread. The room extension's delegate is called there with buffers the engine
// owns and frees after the call.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane::av {

class AVEndpoint;

inline constexpr char kAVContextExtendForEduName[] = "AVContextExtendForEduImpl";
inline constexpr char kAVRoomMultiExtendForEduName[] = "AVRoomMultiExtendForEduImpl";
inline constexpr char kAVEndpointExtendForEduName[] = "AVEndpointExtendForEduImpl";

class AVContextExtendForEdu {
 public:
  virtual ~AVContextExtendForEdu() = default;
  virtual void Bind(std::int32_t handle) = 0;
  // 1101 when unbound.
  virtual std::int32_t GetLogPath(std::string* path) = 0;
  virtual std::int32_t GetLastEnterServerErrorCode() = 0;
  virtual void GetLastEnterServerRetMessage(std::string* message) = 0;
  virtual void SetAuthType(std::uint16_t type) = 0;
  virtual void SetBussType(std::uint32_t type) = 0;
  virtual void SetExtraData(const std::string& data) = 0;
};

// One interface server entry {ip, port, tcp flag (bit 0)}.
struct AVIntServerEntry {
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  std::uint8_t tcp = 0;
};

class AVRoomMultiExtendForEdu {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void OnServerNotify(std::uint16_t cmd, const std::uint8_t* buf, std::uint32_t len,
                                const std::uint8_t* xml, std::uint32_t xmlLen) = 0;
    virtual void OnCmdResult(std::int32_t result, std::uint16_t cmd, const std::uint8_t* buf,
                             std::uint32_t len) = 0;
  };

  virtual ~AVRoomMultiExtendForEdu() = default;
  virtual void Bind(std::int32_t handle) = 0;
  virtual void GetQualityJsonString(std::string* json) = 0;
  // The entries (none: the engine had no list) and their count.
  virtual std::int32_t GetIntServerInfoList(std::optional<std::vector<AVIntServerEntry>>* out) = 0;
  virtual void SetDelegate(Delegate* delegate) = 0;
  virtual void SendEmbedChn(std::uint16_t cmd, const std::uint8_t* buf, std::uint32_t len) = 0;
  virtual void SetMicMode(std::uint64_t uin, std::uint8_t mode) = 0;
  virtual void SetHotKeySpeakType(std::uint64_t uin, std::uint8_t type, std::uint32_t res) = 0;
  virtual void SetBanSpeak(std::uint64_t uin, std::uint8_t op, std::uint32_t res) = 0;
  virtual void SetBanOpenvideo(std::uint64_t uin, std::uint8_t op, std::uint32_t res) = 0;
  virtual void PlayMediaNotify(std::uint64_t uin, const std::string& text) = 0;
  virtual void SynPPTUpload(std::uint64_t uin, std::uint32_t res) = 0;
  virtual void SynUploadComplete(std::uint64_t uin, const std::uint8_t* buf, std::uint32_t len,
                                 std::uint32_t res) = 0;
  virtual void SynUploadError(std::uint64_t uin, const std::uint8_t* buf, std::uint32_t len,
                              std::uint32_t res) = 0;
  virtual void SynStopPPTShare(std::uint64_t uin, std::uint32_t res) = 0;
  virtual void EduModeTabSwitch(std::uint64_t uin, std::uint8_t type, std::uint32_t res) = 0;
  virtual void ChangeEduClassState(std::uint64_t uin, std::uint8_t state, std::uint32_t res) = 0;
  virtual void SendPIPState(std::uint64_t uin, bool on, std::uint8_t type) = 0;
  virtual void SetTeacherQuality(std::uint64_t uin, std::uint32_t a, std::uint8_t b,
                                 std::uint16_t c) = 0;
  virtual void DisableUDTV3() = 0;
};

class AVEndpointExtendForEdu {
 public:
  virtual ~AVEndpointExtendForEdu() = default;
  virtual void Bind(AVEndpoint* endpoint) = 0;
  virtual bool HasMediaVideo() = 0;
};

}  // namespace morvane::av
