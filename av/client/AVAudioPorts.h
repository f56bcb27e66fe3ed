#pragma once
// What the audio device layer (the audio devices and their manager, the audio control and the
// context audio wrapper) asks of its neighbours: the AV context's audio view and the audio
// engine operation object that serves the context outside rooms. Each is found by name in the
// component registry: start-up registers the ones over the real context and the room engine's
// audio op (`RegisterAVAudioParts`), tests register fakes. A name nobody registered is the
// neighbour being absent: callers answer as without a context or engine.
//
// Thread safety: the context view answers from any thread; the audio op is driven from the main
// thread and reports on the AV worker thread.

#include <cstdint>
#include <memory>
#include <string>

#include "avbase/common/AVObject.h"
#include "avbase/common/AVObjectPtr.h"

namespace morvane::av {

class AVAudioDeviceMgrImpl;
class AVGAudioLogic;

inline constexpr char kAVAudioContextName[] = "AVAudioContext";
class AVAudioContext {
 public:
  virtual ~AVAudioContext() = default;
  // The context state is 2 (started).
  virtual bool IsContextStarted() = 0;
  // Started and the room state is 2 (entered).
  virtual bool IsRoomEntered() = 0;
  // Started and holding an active room.
  virtual bool IsInRoom() = 0;
  // The room's audio logic, referenced; false with null when there is none.
  virtual bool GetAudioLogic(AVGAudioLogic** out) = 0;
  // Whether the room engine's session exists.
  virtual bool HasSession() = 0;
  // The audio device manager while the context is started, referenced; else null.
  virtual AVAudioDeviceMgrImpl* AcquireAudioDeviceMgr() = 0;
};

// The sink of the audio op: the end of a microphone or speaker switch (state after it, code).
class IAudioOpSinkPort : public AVObject {
 public:
  virtual void OnMicOp(bool enabled, std::int32_t code) = 0;
  virtual void OnSpeakerOp(bool enabled, std::int32_t code) = 0;
};

// The audio engine operation object: opens or references the process's audio engine and
// switches its microphone and speaker on the AV worker thread, reporting to its sink.
class AVAudioOpPort : public AVObject {
 public:
  // Opens (or references) the engine with `category`; true when it is (already) open.
  virtual bool init(std::uint32_t category, IAudioOpSinkPort* sink) = 0;
  // Releases the sink, stops and closes the engine.
  virtual void uninit() = 0;
  // Releases the sink and forgets the engine without closing it.
  virtual void uninit_simple() = 0;
  virtual bool IsInited() = 0;
  // Replaces the sink (null detaches).
  virtual void SetSink(IAudioOpSinkPort* sink) = 0;
  // Without an engine each reports (false, 1); without a sink nothing is reported.
  virtual void enableMic(bool enable) = 0;
  virtual void enableSpeaker(bool enable) = 0;
  virtual bool enableLoopback(bool enable) = 0;
  // 1 without the engine's data interface.
  virtual std::int32_t setVoiceChangeType(std::uint32_t type) = 0;
  // The op's current category (1 on this platform) and its change (1: not supported).
  virtual std::int32_t CanChangeAudioCategory() = 0;
  virtual std::int32_t ChangeAudioCategory(std::uint32_t category) = 0;
};

inline constexpr char kAVAudioOpFactoryName[] = "AVAudioOpFactory";
class AVAudioOpFactory {
 public:
  virtual ~AVAudioOpFactory() = default;
  // A new op (one reference, the caller's), or null.
  virtual AVAudioOpPort* CreateAudioOp() = 0;
};

// Lookups (null when absent).
std::shared_ptr<AVAudioContext> GetAVAudioContext();
std::shared_ptr<AVAudioOpFactory> GetAVAudioOpFactory();
// The room's audio logic through the context view, referenced; empty without one.
AVObjectPtr<AVGAudioLogic> AcquireAVAudioLogic();

// Registers, into names nobody registered yet, the context view over the process's context, the
// audio op over the room engine's, and the context parts that make the audio wrapper and control.
void RegisterAVAudioParts();

}  // namespace morvane::av
