#pragma once
// The callback interfaces the context, the room and the signalling channel complete through.
// Each is counted (`AVObject` or `AVRefCount`); completions reach them on the thread their
// producer chooses, and the main-thread wrappers (`AVCallbackOnMainThread.h`) carry them on.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "av/client/Proxy/AVRoomProxy.h"
#include "avbase/common/AVObject.h"
#include "avbase/common/BIBuffer.h"

namespace morvane::av {

// An app command's reply (a whole reply packet) or failure (code, text).
class MultiVideoCsCmdCallback : public AVObject {
 public:
  virtual void OnSuccess(const CBIBuffer& reply) = 0;
  virtual void OnError(std::int32_t code, const std::string& message) = 0;
};

// One (tiny id, identifier) pair.
using IdPair = std::pair<std::uint64_t, std::string>;

// A conversion's answer under the request key it was given.
class IdToIdCallback : public AVObject {
 public:
  virtual void OnSuccess(std::uint32_t key, const std::vector<IdPair>& ids) = 0;
  virtual void OnError(std::uint32_t key, std::int32_t code, const std::string& message) = 0;
};

// A view request's answer.
class IAVRequestViewCallback : public AVObject {
 public:
  virtual void OnComplete(const std::vector<std::string>& identifiers,
                          const std::vector<AVViewInfo>& views, std::int32_t code,
                          const std::string& message) = 0;
};

// A timer's event; the argument is the callback object itself.
class AVTimerCallBack : public AVObject {
 public:
  virtual void OnTimer(AVTimerCallBack* self) = 0;
};

}  // namespace morvane::av
