#pragma once
// The engine's education extension objects (process-wide; found in the component registry under
// their names, made by start-up). Each is bound before use: the context and room extensions to
// the single context (handle -1), the endpoint extension to an engine endpoint.
//
// Thread: the main thread. The room extension's delegate is called there with buffers the engine
// owns and frees after the call.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane::av {

class AVEndpoint;

// Root of the extension interfaces.
class AVExtend {
 public:
  virtual ~AVExtend() = default;
};
class AVContextExtend : public AVExtend {};
class AVRoomMultiExtend : public AVExtend {};
class AVEndpointExtend : public AVExtend {};

// Receives every line of the engine log writer (text and its length, the line feed included),
// on the writing thread.
class AVLogCallback {
 public:
  virtual ~AVLogCallback() = default;
  virtual void OnLog(const char* text, std::uint32_t length) = 0;
};

// Reads, and may change, the values of a pushed QoS before the room engine applies them; called
// on the engine's thread in this order: the audio values (five one-byte values and the codec and
// bit rate), then the stream entries of places 3, 1 and 2 (each: the value after the frame
// rate, width, height, frame rate).
class AVEduQosDelegate {
 public:
  virtual ~AVEduQosDelegate() = default;
  virtual void OnAudioQos(std::uint8_t* v0, std::uint8_t* v1, std::uint8_t* v2, std::uint8_t* v3,
                          std::uint8_t* v4, std::uint32_t* codec, std::uint32_t* bitrate) = 0;
  virtual void OnStreamQos3(std::uint32_t* further, std::uint32_t* width, std::uint32_t* height,
                            std::uint32_t* fps) = 0;
  virtual void OnStreamQos1(std::uint32_t* further, std::uint32_t* width, std::uint32_t* height,
                            std::uint32_t* fps) = 0;
  virtual void OnStreamQos2(std::uint32_t* further, std::uint32_t* width, std::uint32_t* height,
                            std::uint32_t* fps) = 0;
};

inline constexpr char kAVContextExtendForEduName[] = "AVContextExtendForEduImpl";
inline constexpr char kAVRoomMultiExtendForEduName[] = "AVRoomMultiExtendForEduImpl";
inline constexpr char kAVEndpointExtendForEduName[] = "AVEndpointExtendForEduImpl";

class AVContextExtendForEdu : public AVContextExtend {
 public:
  virtual void Bind(std::int32_t handle) = 0;
  // 1101 when unbound.
  virtual std::int32_t GetLogPath(std::string* path) = 0;
  // 1101 when unbound; 1 when the log writer cannot be reopened; else 0.
  virtual std::int32_t SetLogCallback(std::uint8_t level,
                                      std::shared_ptr<AVLogCallback> callback) = 0;
  virtual void SetQosDelegate(AVEduQosDelegate* delegate) = 0;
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

class AVRoomMultiExtendForEdu : public AVRoomMultiExtend {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void OnServerNotify(std::uint16_t cmd, const std::uint8_t* buf, std::uint32_t len,
                                const std::uint8_t* xml, std::uint32_t xmlLen) = 0;
    virtual void OnCmdResult(std::int32_t result, std::uint16_t cmd, const std::uint8_t* buf,
                             std::uint32_t len) = 0;
  };

  virtual void Bind(std::int32_t handle) = 0;
  // 0 with the JSON text; 1201 unbound or without a room; 1 without an engine logic.
  virtual std::int32_t GetQualityJsonString(std::string* json) = 0;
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
  // Mask bits: 2 echo cancellation, 1 noise suppression, 4 gain control.
  virtual void EnableMic3A(std::uint32_t mask, bool enable) = 0;
  virtual bool IsEnableMic3A(std::uint32_t mask) = 0;
};

class AVEndpointExtendForEdu : public AVEndpointExtend {
 public:
  virtual void Bind(AVEndpoint* endpoint) = 0;
  virtual bool HasMediaVideo() = 0;
};

}  // namespace morvane::av
