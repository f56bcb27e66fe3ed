#pragma once
// Small helpers shared by the SDK entry's tests: the 4-byte length framing of SSO bodies and a
// relay handler that records the contents it is handed.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "orlet/VixManager.h"

namespace orlet::testing {

// `body` behind its big-endian frame length (body + 4), as SSO bodies travel.
inline std::string framed(const std::string& body) {
  const uint32_t n = static_cast<uint32_t>(body.size() + 4);
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)} +
         body;
}

// Records every content relayed to it, from any thread.
struct Relay final : VixIMPushHandler {
  std::mutex mu;
  std::vector<std::string> contents;
  void doIMPush(const std::string& c) override {
    std::lock_guard<std::mutex> lock(mu);
    contents.push_back(c);
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mu);
    return contents.size();
  }
};

}  // namespace orlet::testing
