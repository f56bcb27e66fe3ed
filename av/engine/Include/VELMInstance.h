#pragma once
// The process-wide audio engine instance as the audio engine operations drive it, without the
// media engine. The audio engine registers its entry points under `kVELMEntryName`
// (platform/ComponentRegistry.h); without them no instance can be had.
//
// Thread safety: as the audio engine defines it; the operations call it under their own lock.

#include <cstdint>
#include <memory>
#include <string>

namespace morvane::av {

// "velm_pn": the talk interface.
class IVELMTalk {
 public:
  virtual ~IVELMTalk() = default;
  virtual void InitEngine() = 0;
  virtual void UninitEngine() = 0;
  virtual void SetNotifySink(void* sink) = 0;
  virtual void SetNetworkSink(void* sink) = 0;
  virtual void SetUserID(std::uint32_t low, std::uint32_t high) = 0;
  virtual void StartEngine() = 0;
  virtual void StopEngine() = 0;
  virtual std::uint32_t EnableMic(bool enable) = 0;
  virtual bool IsMicEnabled() = 0;
  virtual std::uint32_t EnableSpeaker(bool enable) = 0;
  virtual bool IsSpeakerEnabled() = 0;
  virtual void StopAll() = 0;
  virtual void EnableUserDecoder(bool enable) = 0;
};

// "velm_do": the data interface.
class IVELMData {
 public:
  virtual ~IVELMData() = default;
  virtual std::uint32_t SetVoiceChangeType(std::uint32_t type) = 0;
};

// "velm_loopback": the loopback switch.
class IVELMLoopback {
 public:
  virtual ~IVELMLoopback() = default;
  virtual bool EnableLoopback(bool enable) = 0;
};

class CVELMInstance {
 public:
  virtual ~CVELMInstance() = default;
  // Hands out "velm_pn" (IVELMTalk), "velm_do" (IVELMData) or "velm_loopback"
  // (IVELMLoopback); `*out` stays null when the interface is absent.
  virtual void GetInterface(const char* name, void** out) = 0;
};

using VELMLogCallback = void (*)(const char* text);

inline constexpr const char* kVELMEntryName = "VELMEntry";

class IVELMEntry {
 public:
  virtual ~IVELMEntry() = default;
  virtual CVELMInstance* CreateInstance(const std::string& config, std::uint32_t category) = 0;
  virtual void DestroyInstance(CVELMInstance* instance) = 0;
  virtual void SetLogCallback(VELMLogCallback callback) = 0;
};

// Creates the process-wide instance on first call, adds a reference later; null on failure.
CVELMInstance* VELM_WinDLL_CreateInstanceConfigStr(const std::string& config,
                                                   std::uint32_t category);
// Drops one reference; the last one destroys the engine.
void VELM_WinDLL_DestroyInstance(CVELMInstance* instance);
void WinDLL_SetLogCallback(VELMLogCallback callback);

}  // namespace morvane::av
