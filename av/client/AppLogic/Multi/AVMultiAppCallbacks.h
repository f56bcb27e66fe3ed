#pragma once
// The completions of the app commands, implemented by the context and the room.
//
// Thread: called on the main thread, once per started request.

#include <cstdint>
#include <string>
#include <vector>

#include "av/client/room_multi/AVRoomMultiInfoImpl.h"
#include "avbase/common/AVObject.h"

namespace morvane::av::multi::app {

// The server-list request's answer: the service's result, its reply buffer (kept by the room
// information and carried back in every later app packet) and the room servers; or an error.
class EnterRoomCallback : public AVObject {
 public:
  virtual void OnSuccess(std::uint32_t result, const std::vector<std::uint8_t>& replyBuffer,
                         const AVServerEntry* servers, std::uint32_t count) = 0;
  virtual void OnError(std::int32_t result, const std::string& text) = 0;
};

class ChangeAuthorityCallback : public AVObject {
 public:
  virtual void OnComplete(std::uint32_t result, std::uint32_t value) = 0;
};

}  // namespace morvane::av::multi::app
