/*
 * Defines the abstract boundary between the object API and the engine's audio control, holding no
 * state of its own. Calls go down through the virtual functions. Results come back as return
 * values, through out pointers, or later through an `AVEnableCallbackSafe` or a registered
 * receiver. The operations up to the audio category change must be implemented, while the later
 * group has fallback bodies that a subclass may leave in place.
 */
#pragma once
// The engine's audio control as the object API reaches it. Completions arrive on the main
// thread; audio data receivers are called on the engine's audio thread.

#include <cstdint>
#include <string>
#include <vector>

#include "av/client/Proxy/AVFrame.h"

namespace morvane::av {

// Forward declarations are enough, as both types appear here only as pointers; an implementation
// needs their full definitions.
class AVEnableCallbackSafe;
class IAVAudioFrameReceivedDelegate;

class AVAudioCtrlProxy {
 public:
  // Virtual, so an implementation can be deleted through a pointer to this interface.
  virtual ~AVAudioCtrlProxy() = default;

  virtual void PauseAudio() = 0;
  virtual void ResumeAudio() = 0;
  virtual std::uint32_t GetMicVolume() = 0;
  virtual std::uint32_t GetMicDynamicVolume() = 0;
  // The outcome has two routes: the returned bool during the call and the callback for the
  // completion.
  virtual bool EnableMic(bool enable, AVEnableCallbackSafe* callback) = 0;
  virtual bool EnableSpeaker(bool enable, AVEnableCallbackSafe* callback) = 0;
  virtual std::int32_t GetMicState() = 0;
  virtual std::int32_t GetSpeakerState() = 0;
  virtual bool SetAudioOutputMode(std::uint32_t mode) = 0;
  // The buffer is a plain pointer with a length, and the sample rate, channels and bits travel
  // with each call, so the format may differ from one frame to the next.
  virtual std::int32_t FillExternalAudioFrame(const std::uint8_t* data, std::uint32_t length,
                                              std::uint32_t sampleRate, std::uint32_t channels,
                                              std::uint32_t bits) = 0;
  virtual void EnableExternalCap(bool enable) = 0;
  virtual std::string GetQualityTips() = 0;
  virtual bool EnableLoopback(bool enable) = 0;
  virtual void GetAudioEngineParam(const std::string& name, std::string* value) = 0;
  // The engine keeps a reference to the receiver while it is registered.
  virtual std::int32_t RegistAudioDataCallback(std::int32_t type,
                                               IAVAudioFrameReceivedDelegate* receiver) = 0;
  // Takes the type alone, so a caller need not keep the receiver's pointer in order to remove it.
  virtual std::int32_t UnregistAudioDataCallback(std::int32_t type) = 0;
  virtual std::int32_t UnregistAudioDataCallbackAll() = 0;
  // The format is passed by value here, so later changes to the caller's copy have no effect; the
  // getter fills the caller's struct instead.
  virtual std::int32_t SetAudioDataFormat(std::int32_t type, AudioFrameDesc desc) = 0;
  virtual std::int32_t GetAudioDataFormat(std::int32_t type, AudioFrameDesc* desc) = 0;
  virtual std::int32_t SetAudioDataVolume(std::int32_t type, float volume) = 0;
  virtual std::int32_t GetAudioDataVolume(std::int32_t type, float* volume) = 0;
  virtual std::int32_t SetAudioDataDBVolume(std::int32_t type, std::int32_t volume) = 0;
  virtual std::int32_t GetAudioDataDBVolume(std::int32_t type, std::int32_t* volume) = 0;
  // 0 on success.
  virtual std::int32_t GetAudioCategory(std::int32_t* category) = 0;
  virtual std::int32_t SetVoiceChangeType(std::int32_t type) = 0;
  virtual void EnableVAD(bool enable) = 0;
  virtual bool IsVADEnable() = 0;
  virtual std::uint32_t GetPlayVolume() = 0;
  virtual void SetPlayVolume(std::uint32_t volume) = 0;
  // The signature does not tie the lengths of the four lists together, so a caller must build them
  // to match the implementation's expectations.
  virtual std::int32_t SetSpeakerAudioVolume(const std::vector<std::string>& identifiers,
                                             const std::vector<float>& volumes,
                                             const std::vector<float>& fadeIn,
                                             const std::vector<float>& fadeOut,
                                             AVEnableCallbackSafe* callback) = 0;
  virtual std::int32_t GetDynamicVolume(const std::string& identifier) = 0;
  virtual std::int32_t ChangeAudioCategory(std::uint32_t category) = 0;

  // Device volumes on 0..100 and the external render path; the bodies are the answers without
  // a control.
  virtual void SetMicVolume(std::uint32_t volume) {}
  // The fallback answers 1 rather than 0, so a reading of 1 does not prove that a real device
  // volume was read.
  virtual std::uint32_t GetSpeakerVolume() { return 1; }
  virtual void SetSpeakerVolume(std::uint32_t volume) {}
  virtual std::uint32_t GetSpeakerDynamicVolume() { return 1; }
  virtual bool IsEnableExternalCap() { return false; }
  // Answers 1 whether asked to enable or disable, and `IsEnableExternalRnd` goes on answering
  // false.
  virtual std::int32_t EnableExternalRnd(bool enable) { return 1; }
  virtual bool IsEnableExternalRnd() { return false; }
  virtual std::int32_t ExternalPullRndBuffer(std::uint8_t* data, std::uint32_t length,
                                             std::uint32_t sampleRate, std::uint32_t channels,
                                             std::uint32_t bits) {
    // Returns without touching `data`, so the caller's buffer keeps its earlier contents.
    return 1;
  }
};

}  // namespace morvane::av
