#pragma once
// Picture upload outside a message: uploads a file through the core's transfer engine and
// answers with the stored variants of the picture; cancel, progress and recompression.
//
// "Logged in" means the manager has a current identifier; the core user is that identifier's.
// Threads: any caller thread, returning at once. Refusals (no path, not logged in, user not
// started) reach the failure block on the calling thread; a started upload is answered on the
// transfer engine's worker thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "imcore/src/imcore_user.h"
#include "orlet/CallbackAdapters.h"
#include "orlet/VixMessage.h"

namespace orlet {

class IMCoreImageUploadWrapper final : public OneShotAdapter<imcore::IImageUploadCallback> {
 public:
  using Succ = std::function<void(const VixImageElem&)>;
  IMCoreImageUploadWrapper(Succ succ, AdapterFail fail)
      : OneShotAdapter(std::move(fail)), succ_(std::move(succ)) {}
  void Done(const imcore::ImageUploadResult& result) override;

 private:
  Succ succ_;
};

class VixImageUploader {
 public:
  static constexpr int32_t kCompressIllegal = -989;

  // The task id; 0 for an absent path or a user not started, 1 when not logged in.
  static uint32_t submitUploadTask(const std::optional<std::string>& path, int32_t level,
                                   IMCoreImageUploadWrapper::Succ succ, AdapterFail fail);
  static void cancelTask(uint32_t taskId);
  // Percent; 1 when not logged in.
  static uint32_t getUploadingProgress(uint32_t taskId);
  // 0, a negative code of the transfer engine (-989 for an absent path, which never reaches
  // it), 1 when not logged in or the user not started.
  static int32_t compressPic(const std::optional<std::string>& srcPath,
                             const std::optional<std::string>& dstPath, int32_t level);
};

}  // namespace orlet
