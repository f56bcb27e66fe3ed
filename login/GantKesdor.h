#pragma once
// The Kesdor command frame (big-endian):
//   0 u8 "(" 0x28 · 1 u32 head length H · 5 u32 body length B · 9 head (KESDORHead, H bytes) ·
//   9+H body (B bytes) · 9+H+B u8 ")" 0x29          total = H + B + 10
// and the result-code wordings.
//
// Thread safety: re-entrant.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace google::protobuf {
class MessageLite;
}

namespace gant {

// Packs serialised head and body; nothing when either message is not initialised.
std::optional<std::vector<std::uint8_t>> kesdorPack(const google::protobuf::MessageLite& head,
                                                    const google::protobuf::MessageLite& body);
// True when the frame's markers and length hold and both messages parse.
bool kesdorParse(const std::vector<std::uint8_t>& frame, google::protobuf::MessageLite* head,
                 google::protobuf::MessageLite* body);

// The wording key of a Kesdor result code.
const char* kesdorErrorWordingKey(std::uint32_t code);
// The text of that key in the current language (logs the code).
std::string KESDORErrorCode2Msg(std::uint32_t code);

}  // namespace gant
