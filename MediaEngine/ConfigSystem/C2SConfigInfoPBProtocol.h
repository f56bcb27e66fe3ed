#pragma once
// Builds the client's report request of the media configuration exchange (`ReqBody`):
//
//   head   1 body type 1   2 account id   3 identity   4 random per request
//          7 the context string kept from the last accepted reply (empty at start)
//   body   1 device type   2 client value   3 12009   4 "ios_" + OS version   5 device model
//          6 {hardware 1..3, 0}   7 {0, 0, 0, 0}   8 platform text   9 SDK version   10 0
//          11 application version
//
// The model and platform texts are the service's values for the device type: types 1..199 take
// the model table (empty for a type not in it) and "IOS-UnKnow"; other types the caller's model
// and "Android-UnKnow" (201), "WP8-UnKnow" (301), "Simulator-UnKnow" (500) or "UnKnow".
//
// Thread safety: none; its owner serialises calls.

#include <cstdint>
#include <memory>
#include <string>

#include "MediaEngine/ConfigSystem/IConfigPBProtocol.h"

namespace morvane::im::cs::longconn::putinfo {
class ReqBody;
}

class C2SConfigInfoPBProtocol {
 public:
  C2SConfigInfoPBProtocol();
  virtual ~C2SConfigInfoPBProtocol();

  // The work of `MakeRequest`: 0, or -1 (null arguments, too small a buffer, a failed build).
  virtual int Pack(std::uint8_t** buffer, std::uint32_t* size);
  virtual void SetInfo(std::uint64_t accountId, const ConfigClientInfo& info);
  virtual void SetAccountId(std::uint64_t accountId);
  virtual void set_enum_body_type();
  virtual void makeBody();

  // The model text of a device type in 1..199 ("" when not in the table).
  static std::string DeviceModelForCode(int code);
  static const char* PlatformTextForCode(int code);

 private:
  std::uint64_t accountId_ = 0;
  ConfigClientInfo info_;
  std::unique_ptr<morvane::im::cs::longconn::putinfo::ReqBody> req_;
};
