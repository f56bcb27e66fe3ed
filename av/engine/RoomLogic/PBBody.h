#pragma once
// Writes a protobuf command body into the buffer the processor frames: sized once, serialised
// with the computed sizes. False (the buffer emptied) for an empty message, one past 4 GiB or a
// buffer that cannot be sized.
//
// Thread safety: a plain function.

namespace google::protobuf {
class MessageLite;
}

namespace morvane::av {

class CBIBuffer;

bool WritePBBody(const google::protobuf::MessageLite& message, CBIBuffer* out);

}  // namespace morvane::av
