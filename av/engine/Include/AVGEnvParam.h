#pragma once
// The engine environment: the five process-wide values the audio/video context hands the room
// engine once its start completes, read by every part of the engine through the getters below
// (the user's uin for packet heads, client type and version for protocol heads, the data
// directory for the media engine).
//
// The record is built on first use of any function here with every field zero or empty; a
// later `AVGAPI_SetSDKEnv` overwrites all five values.
//
// Thread safety: any thread. The record is guarded by one mutex, and the getters answer copies,
// so a second `AVGAPI_SetSDKEnv` while rooms run can never tear a value a reader holds.

#include <cstdint>

#include "avbase/common/xpstream.h"

namespace morvane::av {

struct AVGEnvParam {
  std::uint64_t Uin = 0;       // the signed-in user's numeric id on the audio/video service
  std::uint32_t Type = 0;      // client type number, carried in protocol heads
  std::uint32_t Ver = 0;       // SDK version: major << 24 | minor << 20 | patch << 16 | build
  std::uint32_t Uselevel = 0;  // stored only; nothing in the engine reads it back
  xp::strutf16 DataDir;        // data directory handed to the media engine, UTF-16 as given
};

// Stores the five values (the directory is copied unchanged) and logs them; always true.
bool AVGAPI_SetSDKEnv(std::uint64_t uin, std::uint32_t type, std::uint32_t ver,
                      const xp::strutf16& dataDir, std::uint32_t uselevel);

std::uint64_t AVGAPI_GetSDKUin();
std::uint32_t AVGAPI_GetSDKType();
std::uint32_t AVGAPI_GetSDKVer();
std::uint32_t AVGAPI_GetSDKUselevel();
xp::strutf16 AVGAPI_GetSDKDataDir();

// The reliable-UDP layer's log detail flag, as the context's log level sets it; any thread.
void AVGAPI_SetUdtLogDetail(std::uint8_t detail);

}  // namespace morvane::av
