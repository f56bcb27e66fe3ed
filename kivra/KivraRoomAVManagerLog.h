#pragma once
// The log line and failure extra the room's audio/video manager writes, shared by its files.

#include <cstdint>
#include <string>

#include "kivra/KivraResult.h"
#include "kivra/KivraSDK.h"

namespace kivra::roomav {

inline void avLog(const char* tag, int64_t level, const char* pos, const std::string& msg,
                  const std::string& ext) {
  KivraSDK::kivraLog(tag, level, std::string("KivraRoomAVManager->") + pos, msg, ext);
}

inline std::string zuruvExtra(int64_t code) {
  return "errCode:" + std::to_string(code) + "|module:" + kModuleZuruv;
}

}  // namespace kivra::roomav
