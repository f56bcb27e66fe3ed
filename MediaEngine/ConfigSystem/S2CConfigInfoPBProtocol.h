#pragma once
// Parses the server's configuration reply (`RspBody`) into a `ConfigSysSt`.
//
// A reply is accepted when it parses, has a head with a result, the result is 0, the body type
// is 2 and a body is present. A non-zero result with an error text prints "err packet : <text>!"
// to standard output (the text's bytes as they came, up to its length). Head field 7 of a reply
// with result 0 and body type 2 replaces the process-wide kept context string (also when the body
// is then missing); constructing a parser empties it.
//
// Body fields applied (absent parts keep the defaults; every accepted reply starts again from
// them): 2 write-local-log (≠ 0), 4 camera values 1..10, 5 engine values 1..8, 6 switch word
// (bits 0..6 and 30..33), 8 audio switch points, 9 transfer buffers in order. Fields 3 and 7 are
// not used.
//
// Thread safety: none; its owner serialises calls. The kept context string has its own lock.

#include <cstdint>
#include <memory>
#include <string>

#include "MediaEngine/ConfigSystem/ConfigSysSt.h"

namespace morvane::im::cs::longconn::putinfo {
class RspBody;
}

class S2CConfigInfoPBProtocol {
 public:
  S2CConfigInfoPBProtocol();
  virtual ~S2CConfigInfoPBProtocol();

  // 0 accepted (the record is replaced), -1 refused (the record stays).
  virtual int Unpack(const std::uint8_t* data, int length);
  virtual int unpackToConfigSysSt();

  const ConfigSysSt& Record() const { return record_; }
  bool Applied() const { return applied_; }

  // The context string the next request sends back.
  static std::string KeptContext();

  // Writes the record's lines to the AV log (level 1, "unnamed").
  static void PrintRecord(const ConfigSysSt& record);

 private:
  std::unique_ptr<morvane::im::cs::longconn::putinfo::RspBody> rsp_;
  ConfigSysSt record_;
  bool applied_ = false;
};
