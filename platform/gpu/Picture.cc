/*
 * Decodes PNG files to memory and serves an image as a texture. The first processImage() uploads
 * the pixels; later calls deliver the same texture again. GL work and the texture's release run on
 * the processing queue.
 */
#include "platform/gpu/Picture.h"

#include <GLES2/gl2.h>
#include <png.h>

#include <cstring>

#include "platform/gpu/Framebuffer.h"
#include "platform/gpu/ProcessingContext.h"

namespace platform::gpu {

std::optional<Image> Image::fromPngFile(const std::string& path) {
  png_image png;
  std::memset(&png, 0, sizeof(png));
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return std::nullopt;
  // Rejects oversized headers before any pixel memory is reserved; the limit allows at most 8192 ×
  // 8192 × 4 bytes, or 256 MiB.
  if (png.width == 0 || png.height == 0 || png.width > kMaxPngSide || png.height > kMaxPngSide) {
    png_image_free(&png);
    return std::nullopt;
  }
  // Must precede PNG_IMAGE_SIZE, which depends on the format; libpng then converts whatever the
  // file holds to 8-bit RGBA.
  png.format = PNG_FORMAT_RGBA;
  Image image;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  return image;
}

Picture::Picture(Image image) : image_(std::move(image)) {}

Picture::~Picture() {
  ProcessingContext::shared().runSync([this] { framebuffer_.reset(); });
}

void Picture::processImage() {
  ProcessingContext& context = ProcessingContext::shared();
  context.runSync([this, &context] {
    if (image_.width <= 0 || image_.height <= 0) return;
    if (!framebuffer_) {
      framebuffer_ = context.framebufferCache().fetch(size(), TextureOptions{}, true);
      // From here lock() and unlock() do nothing, so the count never reaches zero and the cache
      // cannot hand this texture to a user who would overwrite it.
      framebuffer_->disableReferenceCounting();
      glActiveTexture(GL_TEXTURE1);
      glBindTexture(GL_TEXTURE_2D, framebuffer_->texture());
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image_.width, image_.height, GL_RGBA,
                      GL_UNSIGNED_BYTE, image_.rgba.data());
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    deliverToTargets(framebuffer_, size());
    announceToTargets(kInvalidFrameTime);
  });
}

}  // namespace platform::gpu
