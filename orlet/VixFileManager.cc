/*
 * Runs picture uploads, cancellation, progress and recompression on the core user of the current
 * identifier, which is looked up afresh for each call. An upload's callbacks travel in a
 * heap-allocated wrapper that the core holds as a raw pointer; on success it converts the result
 * into a VixImageElem, reports it and deletes itself.
 */
#include "orlet/VixFileManager.h"

#include "imcore/src/ctx.h"
#include "orlet/OrletErrors.h"
#include "orlet/VixSdkServices.h"
#include "platform/StringFormat.h"

namespace orlet {

namespace {

// The core user of the current identifier, or nullptr when nobody is logged in.
std::shared_ptr<imcore::IMCoreUser> loggedInUser() {
  std::shared_ptr<VixSdkServices> services = vixSdkServices();
  std::optional<std::string> id = services ? services->getCurrentIdentifier() : std::nullopt;
  if (!id) return nullptr;
  return imcore::IMCoreCtx::GetInstance().GetUser(*id);
}

}  // namespace

void IMCoreImageUploadWrapper::Done(const imcore::ImageUploadResult& r) {
  if (succ_) {
    VixImageElem elem;
    const struct {
      int64_t type;
      const imcore::ImageUploadResult::Image* image;
    } variants[] = {{1, &r.orig}, {2, &r.thumb}, {4, &r.large}};
    for (const auto& v : variants) {
      // A variant without a url is skipped, so the list can hold fewer than three entries;
      // identify them by type, not by position.
      if (v.image->url.empty()) continue;
      VixImage image;
      image.type = v.type;
      // The variants share one base uuid and the type prefix keeps them distinct: base "ab" gives
      // "1_ab", "2_ab" and "4_ab".
      image.uuid =
          platform::stringFormat(0, "%x_%s", static_cast<unsigned>(v.type), cText(r.uuid).c_str());
      image.size = static_cast<int32_t>(v.image->size);
      image.height = v.image->height;
      image.width = v.image->width;
      image.url = cText(v.image->url);
      elem.imageList.push_back(std::move(image));
    }
    succ_(elem);
  }
  // Runs even without a success block, and must stay last because no member may be touched
  // afterwards.
  delete this;
}

uint32_t VixImageUploader::submitUploadTask(const std::optional<std::string>& path, int32_t level,
                                            IMCoreImageUploadWrapper::Succ succ, AdapterFail fail) {
  OrletLog(4,
           platform::stringFormat(0, "FileManager begin upload task path|%s level|%u",
                                  path ? path->c_str() : "(null)", static_cast<unsigned>(level)));
  if (!path) {
    OrletLog(4, "uploader submit task fail : path is nil");
    if (fail) fail(err::kInvalidParam, err::kPathNilText);
    return 0;
  }
  std::shared_ptr<imcore::IMCoreUser> user = loggedInUser();
  if (!user) {
    OrletLog(4, "uploader submit task fail : user not login");
    if (fail) fail(err::kNotLogin, err::kUserNotLoginText);
    return 1;
  }
  // The blocks are moved only now, since the refusals above still need fail.
  auto* wrapper = new IMCoreImageUploadWrapper(std::move(succ), std::move(fail));
  return static_cast<uint32_t>(user->SubmitUploadTask(*path, wrapper, level));
}

// The id is applied to whoever is current now, not to the user who submitted it.
void VixImageUploader::cancelTask(uint32_t taskId) {
  if (std::shared_ptr<imcore::IMCoreUser> user = loggedInUser())
    user->CancelUploadTask(static_cast<int32_t>(taskId));
}

uint32_t VixImageUploader::getUploadingProgress(uint32_t taskId) {
  std::shared_ptr<imcore::IMCoreUser> user = loggedInUser();
  if (!user) return 1;
  return static_cast<uint32_t>(user->GetUploadProgress(static_cast<int32_t>(taskId)));
}

// Login is checked before the paths, so an absent path while logged out gives 1, not -989.
int32_t VixImageUploader::compressPic(const std::optional<std::string>& srcPath,
                                      const std::optional<std::string>& dstPath, int32_t level) {
  std::shared_ptr<imcore::IMCoreUser> user = loggedInUser();
  if (!user) return 1;
  if (!srcPath || !dstPath) return kCompressIllegal;
  return user->CompressPic(*srcPath, *dstPath, level);
}

}  // namespace orlet
