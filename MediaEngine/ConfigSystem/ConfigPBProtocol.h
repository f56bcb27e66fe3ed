#pragma once
// The process-wide media configuration protocol: builds the report request, takes the server's
// configuration reply (from the configuration extension), caches the accepted reply byte for byte
// in "BrisaConfig" and tells its listeners.
//
// The record `GetConfig` answers: this process's last accepted reply; before one, the cached reply
// (read on demand, at most 512 bytes, parsed as a reply; a missing, short or unparsable file gives
// the defaults and is tried again at the next call); else the defaults. The cache file lies in the
// AV log writer's directory, or in the data folder when no log writer is open. It is the client's
// own unsigned file: anything in it only ever yields a record or the defaults.
//
// Thread safety: any thread. One lock guards the request builder, the parser, the records and the
// listener list; listeners are called after it is released, on the thread of `ParseResponse`. The
// record `GetConfig` points to belongs to the instance and is rewritten by the next accepted
// reply; callers read it as a snapshot.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MediaEngine/ConfigSystem/C2SConfigInfoPBProtocol.h"
#include "MediaEngine/ConfigSystem/IConfigPBProtocol.h"
#include "MediaEngine/ConfigSystem/S2CConfigInfoPBProtocol.h"

class ConfigPBProtocol : public IConfigPBProtocol {
 public:
  static constexpr std::size_t kMaxCacheBytes = 512;
  static constexpr char kCacheFileName[] = "BrisaConfig";

  // Creates the instance on first use (any number of threads at once get the same one).
  static ConfigPBProtocol* GetInstance();
  static void DestroyInstance();

  ~ConfigPBProtocol() override;

  void SetClientInfo(std::uint64_t accountId, const ConfigClientInfo& info) override;
  int MakeRequest(std::uint8_t** buffer, std::uint32_t* size) override;
  int ParseResponse(const std::uint8_t* data, int length) override;
  void SetAccountId(std::uint64_t accountId) override;
  const ConfigSysSt* GetConfig() override;
  void AddListener(ConfigListener listener) override;
  void RemoveListener(ConfigListener listener) override;

  static std::string CachePath();

 private:
  ConfigPBProtocol();

  const ConfigSysSt* GetConfigLocked();

  std::mutex mu_;
  C2SConfigInfoPBProtocol request_;
  std::unique_ptr<S2CConfigInfoPBProtocol> response_;
  ConfigSysSt cached_;  // read from the cache file
  bool cacheLoaded_ = false;
  ConfigSysSt defaults_;
  std::vector<ConfigListener> listeners_;
};
