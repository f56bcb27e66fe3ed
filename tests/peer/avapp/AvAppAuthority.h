#pragma once
// The app front's change of authority: app command 0xE0, answered with 0xE1. Its decoder is its
// own, written from the wire layout (no generated classes):
//   0xE0 body: "(" u32 H, u32 B, H head bytes, B ReqBody bytes, ")"; the head and ReqBody's
//     SubReq_0x2 (field 2) are read field by field;
//   0xE1 body: "(" u32 H, u32 B, H head bytes (empty here), B RspBody bytes
//     (RspBody {2: SubRsp_0x2 {1: value, 2: text}}).
// The script picks the answer; every request is recorded.
//
// Thread safety: every method from any thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/peer/avapp/AvAppServerList.h"

namespace peer::avapp {

class AvAppAuthority {
 public:
  enum class Shape {
    kValue,        // a well-formed reply carrying `value` and `text`
    kNoField2,     // RspBody without field 2
    kNoParen,      // a body that does not start with "("
    kHeadPastEnd,  // a head length beyond the body
    kBodyPastEnd,  // a body length beyond the body
    kBadRspBody,   // RspBody bytes that do not parse
    kSilent,       // no answer at all
  };
  struct Script {
    Shape shape = Shape::kValue;
    std::uint32_t result = 0;  // the reply packet's result
    std::uint32_t value = 0;   // 4294967196 asks for an IP redirect (-100)
    std::string text;
  };
  // A decoded 0xE0 request: varint fields by number (bytes fields in `headBytes`).
  struct Record {
    AppPacket packet;
    bool framed = false;  // "(" … ")" with lengths that fit
    std::map<std::uint32_t, std::uint64_t> head;
    std::map<std::uint32_t, std::string> headBytes;
    std::vector<std::uint32_t> headOrder;  // field numbers in wire order
    std::map<std::uint32_t, std::uint64_t> sub;  // SubReq_0x2 varints
    std::optional<std::string> authBuffer;       // SubReq_0x2 field 5
    std::vector<std::uint32_t> reqBodyFields;    // ReqBody's field numbers
    std::string body;                            // the raw 0xE0 body
  };

  void SetScript(Script script);
  // The reply packet, or nothing (silence). `packet` is a parsed 0xE0 request.
  std::optional<std::string> Handle(const AppPacket& packet);
  std::vector<Record> records() const;

  // The 0xE1 body of `script` (for codec tests).
  static std::string ReplyBody(const Script& script);
  static bool ParseRequestBody(const std::string& body, Record* out);

 private:
  mutable std::mutex mu_;
  Script script_;                // guarded by mu_
  std::vector<Record> records_;  // guarded by mu_
};

}  // namespace peer::avapp
