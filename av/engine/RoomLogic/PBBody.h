#pragma once
// Writes a protobuf command body into the buffer the processor frames: sized once, serialised
// with the computed sizes. False (the buffer emptied) for an empty message, one past 4 GiB or a
// buffer that cannot be sized.
//
// The push helpers below serve the server pushes whose bodies are protobuf messages.
//
// Thread safety: plain functions.

#include <cstdint>

namespace google::protobuf {
class MessageLite;
}

namespace morvane::av {

class CBIBuffer;

bool WritePBBody(const google::protobuf::MessageLite& message, CBIBuffer* out);

// A push's acknowledgement: a `ResBody` with only the family's (empty) answer field, which
// `mark` sets. False without a reply record or a buffer.
template <typename ResBody, typename Mark>
bool WritePBPushAck(const void* reply, CBIBuffer* out, Mark mark) {
  if (reply == nullptr || out == nullptr) return false;
  ResBody body;
  mark(body);
  return WritePBBody(body, out);
}

// A push's body: it must parse and carry the family's field, which `has` tells.
template <typename ReqBody, typename Has>
bool ParsePBPush(const std::uint8_t* data, std::uint32_t len, ReqBody* body, Has has) {
  return body->ParseFromArray(data, static_cast<int>(len)) && has(*body);
}

}  // namespace morvane::av
