#pragma once
// The frame of a group-video common operation, as the relay ("tarsk.pbvideoinfo") carries it.
// One writer and one reader serve both the live-room facade (`kivra::BuildReqBody`) and the
// SDK entry (`AVGroupInfoReqs`).
//
// Request frame, integers big-endian (L signature length, H head length, B body length):
//   offset 0       2   0
//   offset 2       2   0
//   offset 4       2   sequence (low 16 bits of a fresh random number plus 1)
//   offset 6       4   0
//   offset 10      2   sub-command (low 16 bits)
//   offset 12      8   tiny id of the logged-in user
//   offset 20      1   L (low 8 bits)
//   offset 21      L   signature
//   offset 21+L    4   room id
//   offset 25+L    1   "(" (0x28)
//   offset 26+L    4   H
//   offset 30+L    4   B
//   offset 34+L    H   serialized head
//   offset 34+L+H  B   serialized body
//   offset 34+L+H+B 1  ")" (0x29)
// Response frame as read: 16 bytes skipped unchecked; at 16 a 16-bit length S and S bytes
// (skipped); 1 byte skipped; 32-bit H; 32-bit B; H head bytes; B body bytes; 1 byte skipped;
// anything after is ignored. A read past the end clears the reader's flag for good.
//
// Threads: any; no state.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace orlet {

// The fixed values of the requests that travel as common operations.
namespace commopr {
inline constexpr const char* kSignature = "0";
inline constexpr uint32_t kStreamSubCmd = 320;     // 0x140, body command 6
inline constexpr uint32_t kRecordSubCmd = 322;     // 0x142, body command 5
inline constexpr uint32_t kSpeedTestSubCmd = 324;  // 0x144, body command 8
inline constexpr uint32_t kSpeedReportSubCmd = 326;  // 0x146, body command 9
inline constexpr uint32_t kStreamBodyCmd = 6;
inline constexpr uint32_t kRecordBodyCmd = 5;
inline constexpr uint32_t kHeadField3 = 7;
inline constexpr uint32_t kHeadField4 = 6;
}  // namespace commopr

// A fresh request sequence: the low 16 bits of a random 32-bit number plus 1.
uint16_t commOprSequence();

// The request frame around an already serialized head and body.
std::string buildCommOprFrame(const std::string& head, const std::string& body,
                              const std::string& signature, uint32_t subCmd, uint64_t tinyId,
                              uint32_t roomId, uint16_t sequence);

// A bounds-checked cursor with an "ok" flag that starts set; a read past the end clears it and
// every later read does nothing.
class CommOprCursor {
 public:
  explicit CommOprCursor(const std::string& data) : d_(data) {}
  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  void skip(size_t n);
  uint32_t u8();
  uint32_t u16();
  uint32_t u32();
  // The next n bytes (empty once the flag is cleared).
  std::string bytes(size_t n);

 private:
  bool take(size_t n);
  const std::string& d_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Reads a response frame: `parseHead` gets the H head bytes and `parseBody` the B body bytes,
// each only while the flag is still set; a part that does not parse (false) clears it. Returns
// the flag at the end.
bool readCommOprFrame(const std::string& data,
                      const std::function<bool(const std::string&)>& parseHead,
                      const std::function<bool(const std::string&)>& parseBody);

}  // namespace orlet
