/*
 * Turns one protobuf message into the exact bytes of a command body.
 */
#include "av/engine/RoomLogic/PBBody.h"

#include <cstdint>

#include "avbase/common/BIBuffer.h"
#include "google/protobuf/message_lite.h"

namespace morvane::av {

bool WritePBBody(const google::protobuf::MessageLite& message, CBIBuffer* out) {
  if (out == nullptr) return false;
  const std::size_t size = message.ByteSizeLong();
  if (size == 0 || size > 0x7FFFFFFFu) return false;
  std::uint8_t* bytes = out->Resize(static_cast<std::uint32_t>(size));
  if (bytes == nullptr) return false;
  // ByteSizeLong above cached the nested sizes this call writes with, so the message must not
  // change in between.
  if (message.SerializeWithCachedSizesToArray(bytes) != bytes + size) {
    out->Clear();
    return false;
  }
  return true;
}

}  // namespace morvane::av
