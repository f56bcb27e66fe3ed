#pragma once
// The education extension: three process-wide objects, one per API object, that give a
// classroom client what a plain room lacks.
//   - `AVContextExtendForEduImpl`: the engine log folder and a line callback, the QoS hook, the
//     last server-list result, and the enter-room overrides of an education room.
//   - `AVRoomMultiExtendForEduImpl`: class-control commands through the room logic's embedded
//     command channel (Proxy/AVEmbedCmd.h), a free-form embedded command, the server's embedded
//     pushes and command outcomes handed to a delegate on the main thread, the microphone's
//     echo cancellation, noise suppression and gain control, the interface-server list and a
//     JSON quality snapshot.
//   - `AVEndpointExtendForEduImpl`: whether the bound endpoint sends media-file video.
// Start-up registers them in the component registry under the names of Proxy/AVEduExtend.h.
//
// Binding: the API layer binds each object before every call (`Bind`: the context and room
// extensions to a non-zero handle, the endpoint extension to an endpoint). Binding the room
// extension (`SetMultiRoom`) installs its push sink and command callback in the room logic's
// embedded command channel; it succeeds only while the context is started with a room and a room
// logic, else the binding stays as it was. While unbound the class-control operations send and
// log nothing, the snapshot and the server list answer 1201.
//
// Common prologue of the class-control operations, `SendEmbedChn` and `DisableUDTV3`: unbound →
// nothing; no room while started → nothing; a dying room → nothing; no room logic → one line
// "AVRoomMultiExtendForEduImpl::avgRoomLogic is null". An embedded command (every operation but
// `DisableUDTV3`) is answered once in every case: one that the prologue stops, that finds no
// channel or whose text is too long is refused here, through the extension's own callback (-1,
// its type, the raw command's bytes or no body, later on the main thread); the room engine
// answers the others.
//
// Threads: every operation on the main thread. The push sink and the command callback may be
// called on the room engine's thread: they copy the bytes and hop to the main thread, where the
// delegate is called; a hop that arrives after the extension is gone is dropped. The log
// callback slot is read by every logging thread (an atomic shared pointer).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "av/client/AVGSessionSink.h"
#include "av/client/Proxy/AVEduExtend.h"
#include "av/client/Proxy/AVRoomPorts.h"
#include "av/engine/Include/AVEmbedCmd.h"
#include "avbase/common/AVThreadObjects.h"
#include "avbase/common/BIBuffer.h"

class GaCpuMonitor;

namespace morvane::av {

class AVContextImpl;

// The binding of one extension interface `I` to its object (a handle or an endpoint).
template <typename I, typename B>
class AVExtendImpl : public I {
 public:
  B Get() const { return m_bound; }
  void Set(B bound) { m_bound = bound; }

 protected:
  B m_bound{};
};
template <typename I>
using AVContextExtendImpl = AVExtendImpl<I, std::int32_t>;
template <typename I>
using AVRoomMultiExtendImpl = AVExtendImpl<I, std::int32_t>;
template <typename I>
using AVEndpointExtendImpl = AVExtendImpl<I, AVEndpoint*>;

// Hook sinks: a counted object whose interface operation calls its host's bound member, while
// both are set. The host is cleared when it goes; a sink without host ignores every event.
template <typename T>
class CEmbedCmdSink : public IEmbedCmdSink {
 public:
  using Hook = void (T::*)(std::uint16_t, const std::uint8_t*, std::uint32_t, const std::uint8_t*,
                           std::uint32_t);
  explicit CEmbedCmdSink(T* host) : m_host(host) {}
  void ClearHost() { m_host.store(nullptr); }
  Hook Hook_OnNotify = nullptr;  // set once, before the sink is handed out
  void OnNotify(std::uint16_t type, const std::uint8_t* body, std::uint32_t length,
                const std::uint8_t* xml, std::uint32_t xmlLength) override {
    T* host = m_host.load();
    if (host != nullptr && Hook_OnNotify != nullptr) {
      (host->*Hook_OnNotify)(type, body, length, xml, xmlLength);
    }
  }

 private:
  std::atomic<T*> m_host;
};

template <typename T>
class CAVEmbedCmdCallback : public IAVEmbedCmdCallback {
 public:
  using Hook = void (T::*)(std::int32_t, std::uint16_t, const std::uint8_t*, std::uint32_t);
  explicit CAVEmbedCmdCallback(T* host) : m_host(host) {}
  void ClearHost() { m_host.store(nullptr); }
  Hook Hook_OnCallback = nullptr;  // set once, before the callback is handed out
  // The extension reads no reply values.
  void OnCallback(std::int32_t result, std::uint16_t type, const std::uint8_t* body,
                  std::uint32_t length, const AVEmbedCmdReply*) override {
    T* host = m_host.load();
    if (host != nullptr && Hook_OnCallback != nullptr) {
      (host->*Hook_OnCallback)(result, type, body, length);
    }
  }

 private:
  std::atomic<T*> m_host;
};

// ---- context ----

class AVContextExtendForEduImpl : public AVContextExtendImpl<AVContextExtendForEdu>,
                                  public AVMainThreadObject {
 public:
  static bool GetInstance(AVContextExtendForEduImpl** out);

  std::int32_t GetContext() const { return Get(); }
  void SetContext(std::int32_t handle) { Set(handle); }
  void Bind(std::int32_t handle) override { SetContext(handle); }

  std::int32_t GetLogPath(std::string* path) override;
  std::int32_t SetLogCallback(std::uint8_t level, std::shared_ptr<AVLogCallback> callback) override;
  void SetQosDelegate(AVEduQosDelegate* delegate) override;
  std::int32_t GetLastEnterServerErrorCode() override;
  void GetLastEnterServerRetMessage(std::string* message) override;
  void SetAuthType(std::uint16_t type) override;
  void SetBussType(std::uint32_t type) override;
  void SetExtraData(const std::string& data) override;

  // The engine-event sink's QoS push (engine thread): hands the audio values, then the stream
  // entries of places 3, 1 and 2 (empty places skipped), to the QoS delegate.
  void Hook_RoomLogic_OnRecvQosPush(const void* push, ::AudioQosParam* audio,
                                    AVGVideoQosPush* video);
  // The engine-event sink's one handler: of the session's events only the QoS push is hooked;
  // the sink ignores every other event.
  void RoomLogic_OnRecvQosPush(const void* push, void* audioQos, void* videoQos) {
    Hook_RoomLogic_OnRecvQosPush(push, static_cast<::AudioQosParam*>(audioQos),
                                 static_cast<AVGVideoQosPush*>(videoQos));
  }
  // Offers the engine-event sink to the context's session sinks; the API's context proxy does so
  // when it is made. Registering again changes nothing.
  void RegisterSessionSink();
  IAVGSessionSink* SessionSinkForTesting() const { return m_sessionSink; }

 private:
  AVContextExtendForEduImpl();
  ~AVContextExtendForEduImpl() override;
  // The started context's object while bound, else null.
  AVContextImpl* Context() const;

  // Not owned; set on the main thread, read by the engine thread's QoS hook.
  std::atomic<AVEduQosDelegate*> m_qosDelegate{nullptr};
  using SessionSink =
      CAVGSessionSinkAdapter<AVContextExtendForEduImpl, AVPlainHostRef<AVContextExtendForEduImpl>>;
  SessionSink* m_sessionSink;  // one reference
};

// ---- room ----

class AVRoomMultiExtendForEduImpl : public AVRoomMultiExtendImpl<AVRoomMultiExtendForEdu>,
                                    public AVMainThreadObject {
 public:
  static bool GetInstance(AVRoomMultiExtendForEduImpl** out);

  std::int32_t GetRoom() const { return Get(); }
  // Binds (non-zero) or unbinds (0) the room: see the header comment.
  void SetMultiRoom(std::int32_t room);
  void Bind(std::int32_t handle) override { SetMultiRoom(handle); }

  std::int32_t GetQualityJsonString(std::string* json) override;
  std::int32_t GetIntServerInfoList(std::optional<std::vector<AVIntServerEntry>>* out) override;
  void SetDelegate(Delegate* delegate) override { m_delegate = delegate; }
  void SendEmbedChn(std::uint16_t cmd, const std::uint8_t* buf, std::uint32_t len) override;
  void SetMicMode(std::uint64_t uin, std::uint8_t mode) override;
  void SetHotKeySpeakType(std::uint64_t uin, std::uint8_t type, std::uint32_t res) override;
  void SetBanSpeak(std::uint64_t uin, std::uint8_t op, std::uint32_t res) override;
  void SetBanOpenvideo(std::uint64_t uin, std::uint8_t op, std::uint32_t res) override;
  // A text above 255 bytes cannot be sent (its length is one byte): refused with a log line.
  void PlayMediaNotify(std::uint64_t uin, const std::string& text) override;
  void SynPPTUpload(std::uint64_t uin, std::uint32_t res) override;
  void SynUploadComplete(std::uint64_t uin, const std::uint8_t* buf, std::uint32_t len,
                         std::uint32_t res) override;
  void SynUploadError(std::uint64_t uin, const std::uint8_t* buf, std::uint32_t len,
                      std::uint32_t res) override;
  void SynStopPPTShare(std::uint64_t uin, std::uint32_t res) override;
  void EduModeTabSwitch(std::uint64_t uin, std::uint8_t type, std::uint32_t res) override;
  void ChangeEduClassState(std::uint64_t uin, std::uint8_t state, std::uint32_t res) override;
  void SendPIPState(std::uint64_t uin, bool on, std::uint8_t type) override;
  void SetTeacherQuality(std::uint64_t uin, std::uint32_t type, std::uint8_t second,
                         std::uint16_t index) override;
  void DisableUDTV3() override;
  void EnableMic3A(std::uint32_t mask, bool enable) override;
  bool IsEnableMic3A(std::uint32_t mask) override;

  // The embedded-command sink and callback (any thread).
  void OnNotify(std::uint16_t type, const std::uint8_t* body, std::uint32_t length,
                const std::uint8_t* xml, std::uint32_t xmlLength);
  void OnCallback(std::int32_t result, std::uint16_t type, const std::uint8_t* body,
                  std::uint32_t length);

  // The system CPU monitor of the snapshot's "cpu_rate" (tests point it at a fixture).
  static GaCpuMonitor& CpuMonitorForTesting();
  IEmbedCmdSink* SinkForTesting() const { return m_sink; }
  IAVEmbedCmdCallback* CallbackForTesting() const { return m_callback; }

 private:
  AVRoomMultiExtendForEduImpl();
  ~AVRoomMultiExtendForEduImpl() override;

  // Prologue steps 2 to 4: the started context's referenced room and room logic; false when
  // either is missing (the room logic's absence logged under `op`).
  bool AcquireRoomLogic(const char* op, AVCoreRoomMulti** room, AVGRoomLogic** logic);
  // The whole prologue, then `send` with the room logic; false when the prologue stopped.
  template <typename F>
  bool WithRoomLogic(const char* op, F send);
  // The prologue, then `send` with the room logic's embedded command channel; a command of
  // `type` that finds no channel is refused through the extension's callback.
  template <typename F>
  void WithSender(const char* op, std::uint16_t type, F send);
  void OnNotifyInternal(std::uint16_t type, const CBIBuffer& body, const CBIBuffer& xml);
  void OnCallbackInternal(std::int32_t result, std::uint16_t type, const CBIBuffer& body);

  CEmbedCmdSink<AVRoomMultiExtendForEduImpl>* m_sink;            // one reference
  CAVEmbedCmdCallback<AVRoomMultiExtendForEduImpl>* m_callback;  // one reference
  Delegate* m_delegate = nullptr;                                // not owned; main thread
};

// ---- endpoint ----

class AVEndpointExtendForEduImpl : public AVEndpointExtendImpl<AVEndpointExtendForEdu> {
 public:
  static bool GetInstance(AVEndpointExtendForEduImpl** out);

  AVEndpoint* GetEndpoint() const { return Get(); }
  void SetEndpoint(AVEndpoint* endpoint) { Set(endpoint); }
  void Bind(AVEndpoint* endpoint) override { SetEndpoint(endpoint); }
  bool HasMediaVideo() override;

 private:
  AVEndpointExtendForEduImpl() = default;
};

// The context's enter-room check: 0 when started (state 2), else 1101 and
// "AVContext did not start".
class AVContextEnterRoom : public AVObject {
 public:
  virtual std::int32_t CheckState(std::int32_t state, std::string* message) = 0;
};
class AVContextEnterRoomImpl : public AVContextEnterRoom {
 public:
  std::int32_t CheckState(std::int32_t state, std::string* message) override;
};

// Registers the three extensions under their names, filling empty names only.
void RegisterAVEduExtensions();

}  // namespace morvane::av
