#pragma once
// The media configuration record: what the server's configuration reply switches for this client.
// A record is replaced whole by every accepted reply (parts absent from the reply go back to the
// defaults below); a part's values count only while its valid flag is set.

#include <cstdint>
#include <string>
#include <vector>

struct ConfigCameraInfo {
  bool valid = false;
  std::int32_t values[10] = {};
};

struct ConfigNelvoVelmInfo {
  bool valid = false;
  std::int32_t values[8] = {};
};

// Eleven switches of the reply's 64-bit switch word, held in the order of `kBits`.
struct ConfigSwitchInfo {
  static constexpr int kCount = 11;
  static constexpr int kBits[kCount] = {0, 3, 1, 2, 4, 5, 6, 30, 31, 32, 33};

  bool bIsBeConfig = false;  // valid: the switches came from a reply
  // Bits 0, 3, 2 and 4 are on until a reply says otherwise.
  bool switches[kCount] = {true, true, false, true, true, false, false, false, false, false, false};

  // The switch of word bit `bit` (false for a bit not held).
  bool Bit(int bit) const {
    for (int i = 0; i < kCount; ++i) {
      if (kBits[i] == bit) return switches[i];
    }
    return false;
  }
  bool RoomEntry() const { return Bit(30); }
  bool LC() const { return Bit(31); }
  bool StandardHEV2() const { return Bit(32); }
  bool HowlingEnable() const { return Bit(33); }
};

struct ConfigAudioPointInfo {
  bool valid = false;
  std::int32_t values1to4[4] = {};  // reply fields 1..4
  std::string text6;                // field 6
  std::int32_t values7to10[4] = {};  // fields 7..10
  std::string text12;                // field 12
};

struct ConfigTransBuffer {
  std::uint32_t type = 0;
  std::string content;  // bytes as sent, not necessarily text
};

struct ConfigSysSt {
  bool m_bIsWriteLocalLog = true;
  ConfigCameraInfo m_cameraInfo;
  ConfigNelvoVelmInfo m_nelvoVelmInfo;
  ConfigSwitchInfo m_SwitchInfo;
  ConfigAudioPointInfo m_audioPointInfo;
  std::vector<ConfigTransBuffer> transBufferList;
  bool loaded = false;  // filled from a reply (this process's or the cached one)
};
