#pragma once
// A counting stand-in for the audio engine's entry table: one process-wide "instance" with a
// reference count, and two ability blobs of chosen bytes.

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "MediaEngine/MediaEngine/MEAudioEngineEntry.h"

namespace lantrel_test {

class FakeAudioEngineEntry : public IMEAudioEngineEntry {
 public:
  VELM_AACLIB_SDK::CVELMInstance* CreateInstanceConfigStr(const char* config, int mode) override {
    std::lock_guard<std::mutex> lock(mu);
    configs.emplace_back(config ? config : "");
    modes.push_back(mode);
    ++refs;
    return Instance();
  }
  VELM_AACLIB_SDK::CVELMInstance* CreateInstance() override {
    std::lock_guard<std::mutex> lock(mu);
    ++refs;
    return Instance();
  }
  int DestroyInstance(VELM_AACLIB_SDK::CVELMInstance*) override {
    std::lock_guard<std::mutex> lock(mu);
    --refs;
    return 0;
  }
  std::uint32_t AbilityBlobSize(VELM_AACLIB_SDK::CVELMInstance*, int which) override {
    return static_cast<std::uint32_t>(blobs[which & 1].size());
  }
  bool CopyAbilityBlob(VELM_AACLIB_SDK::CVELMInstance*, int which, std::uint8_t* buffer,
                       std::uint32_t size) override {
    const std::vector<std::uint8_t>& b = blobs[which & 1];
    if (size < b.size()) return false;
    std::memcpy(buffer, b.data(), b.size());
    return true;
  }
  int Refs() {
    std::lock_guard<std::mutex> lock(mu);
    return refs;
  }
  static VELM_AACLIB_SDK::CVELMInstance* Instance() {
    static char token;
    return reinterpret_cast<VELM_AACLIB_SDK::CVELMInstance*>(&token);
  }

  std::mutex mu;
  int refs = 0;
  std::vector<std::string> configs;
  std::vector<int> modes;
  std::vector<std::uint8_t> blobs[2];
};

}  // namespace lantrel_test
