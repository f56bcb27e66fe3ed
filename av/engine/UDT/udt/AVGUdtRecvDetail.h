#pragma once
// Internals shared by the receiver's source files (`AVGUdtRecv*.cc`): the version it reports,
// the mode bits of its parameter word and the media sub-type tests. Not for other folders.

#include <cstdint>

#include "av/engine/UDT/common/UDTBase.h"

namespace morvane::av::udtns::recvdetail {

inline constexpr const char* kRecvTag = "AVGUdtRecv";
inline constexpr std::uint32_t kRecvVersion = 1951;
inline constexpr std::uint32_t kModeLowDelay = 1;
inline constexpr std::uint32_t kModeFec = 4;
inline constexpr std::uint32_t kModeDirectAudio = 8;

inline bool RecvIsVideo(std::uint8_t subType) {
  return subType == 2 || subType == 3 || subType == 7;
}

inline std::uint8_t RecvVideoBit(std::uint8_t subType) {
  return subType == 2 ? 1 : subType == 3 ? 2 : subType == 7 ? 4 : 0;
}

}  // namespace morvane::av::udtns::recvdetail

#define RECV_LOG(level, ...) \
  UDT_LOG((level), ::morvane::av::udtns::recvdetail::kRecvTag, __VA_ARGS__)
