/*
 * Restores an upload's default settings and derives the file name from its stored path.
 */
#include "imcore/third_party/falmo/layerFileTransaction/VideoUploadParam.h"

namespace openfalmo {

void VideoUploadParam::reset() {
  thumbSize_ = 0;
  videoSize_ = 0;
  action_ = "MultipartUploadVodFile";
  region_ = "gz";
  timestamp_ = 0;
  nonce_ = 0;
  secretId_.clear();
  signature_.clear();
  tags_.clear();
  classId_ = 0;
  isTranscode_ = 0;
  isScreenshot_ = 0;
  isWatermark_ = 0;
  notifyUrl_.clear();
}

std::string VideoUploadParam::baseName() const {
  // A path that ends in a separator, such as "a/b/", gives an empty name.
  const size_t cut = path_.find_last_of("/\\");
  return cut == std::string::npos ? path_ : path_.substr(cut + 1);
}

}  // namespace openfalmo
