#include "av/engine/Include/AVEmbedCmd.h"

#include <memory>
#include <vector>

#include "avbase/common/AVObjectPtr.h"
#include "avbase/common/MainThreadTask.h"

namespace morvane::av {

void AnswerEmbedCmdRefused(IAVEmbedCmdCallback* callback, std::uint16_t type,
                           const std::uint8_t* body, std::uint32_t length) {
  if (callback == nullptr) return;
  AVObjectPtr<IAVEmbedCmdCallback> kept(callback);
  // The caller's bytes may be gone by the time the main thread runs the answer.
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  if (body != nullptr && length > 0) bytes->assign(body, body + length);
  auto answer = [kept, type, bytes] {
    kept->OnCallback(kEmbedCmdRefused, type, bytes->empty() ? nullptr : bytes->data(),
                     static_cast<std::uint32_t>(bytes->size()), nullptr);
  };
  if (!PostMainThreadTask(answer)) answer();
}

}  // namespace morvane::av
