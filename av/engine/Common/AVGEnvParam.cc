#include "av/engine/Include/AVGEnvParam.h"

#include <atomic>
#include <cinttypes>
#include <mutex>

#include "MediaEngine/include/LogWriter.h"

namespace morvane::av {
namespace {

struct EnvRecord {
  std::mutex mutex;
  AVGEnvParam param;  // guarded by mutex
  // The uin again, written under the mutex and read without it: every media packet's head
  // carries it.
  std::atomic<std::uint64_t> uin{0};
};

// Never destroyed: the network threads read it up to the exit.
EnvRecord& Env() {
  static EnvRecord* const record = new EnvRecord;
  return *record;
}

}  // namespace

bool AVGAPI_SetSDKEnv(std::uint64_t uin, std::uint32_t type, std::uint32_t ver,
                      const xp::strutf16& dataDir, std::uint32_t uselevel) {
  // The directory is shown in the log's own encoding; the stored value stays UTF-16 as given.
  xp::strutf8 shown;
  if (!dataDir.empty()) xp_utf16_to_gbk(dataDir.data(), dataDir.length(), &shown);
  AVLOG(2, "ZERIZA", "AVGAPI_SetSDKEnv Uin=%" PRIu64 ", Type=%u, Ver=%u, DataDir=%s, Uselevel=%u",
        uin, type, ver, shown.empty() ? "" : shown.c_str(), uselevel);
  EnvRecord& env = Env();
  std::lock_guard<std::mutex> lock(env.mutex);
  env.param.Uin = uin;
  env.uin.store(uin, std::memory_order_release);
  env.param.Type = type;
  env.param.Ver = ver;
  env.param.Uselevel = uselevel;
  env.param.DataDir = dataDir;
  return true;
}

std::uint64_t AVGAPI_GetSDKUin() { return Env().uin.load(std::memory_order_acquire); }

std::uint32_t AVGAPI_GetSDKType() {
  EnvRecord& env = Env();
  std::lock_guard<std::mutex> lock(env.mutex);
  return env.param.Type;
}

std::uint32_t AVGAPI_GetSDKVer() {
  EnvRecord& env = Env();
  std::lock_guard<std::mutex> lock(env.mutex);
  return env.param.Ver;
}

std::uint32_t AVGAPI_GetSDKUselevel() {
  EnvRecord& env = Env();
  std::lock_guard<std::mutex> lock(env.mutex);
  return env.param.Uselevel;
}

xp::strutf16 AVGAPI_GetSDKDataDir() {
  EnvRecord& env = Env();
  std::lock_guard<std::mutex> lock(env.mutex);
  return env.param.DataDir;
}

}  // namespace morvane::av
