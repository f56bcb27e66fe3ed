#pragma once
// The media configuration protocol's interface (`ConfigPBProtocol` implements it): the client's
// report request and the server's configuration reply, with the record the reply fills.

#include <cstdint>
#include <string>

#include "MediaEngine/ConfigSystem/ConfigSysSt.h"

// What the report request says about this client.
struct ConfigClientInfo {
  std::string identity;        // head field 3
  std::string appVersion;      // body field 11
  std::string osVersion;       // body field 4, after "ios_"
  std::int32_t deviceType = 0;  // body field 1; 0 on this platform
  std::string deviceModel;     // body field 5 for device types outside 1..199
  std::int32_t hardware[3] = {};  // body field 6, its fields 1..3
  std::int32_t sdkVersion = 0;    // body field 9
  std::int32_t clientValue = 0;   // body field 2
};

using ConfigListener = void (*)(const ConfigSysSt*);

class IConfigPBProtocol {
 public:
  virtual ~IConfigPBProtocol() = default;
  virtual void SetClientInfo(std::uint64_t accountId, const ConfigClientInfo& info) = 0;
  // Serialises the request into *buffer (*size: capacity in, length out); 0, or -1 when it does
  // not fit or cannot be built.
  virtual int MakeRequest(std::uint8_t** buffer, std::uint32_t* size) = 0;
  // 0 for an accepted reply (cached and announced to the listeners), negative otherwise.
  virtual int ParseResponse(const std::uint8_t* data, int length) = 0;
  virtual void SetAccountId(std::uint64_t accountId) = 0;
  virtual const ConfigSysSt* GetConfig() = 0;
  // A function already registered is not added twice.
  virtual void AddListener(ConfigListener listener) = 0;
  virtual void RemoveListener(ConfigListener listener) = 0;
};
