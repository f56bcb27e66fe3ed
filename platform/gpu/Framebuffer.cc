/*
 * Allocates GL textures, with or without a framebuffer object, and recycles them through a free
 * list. A fetch takes a matching entry off the list or makes a new one, and locks it once; the
 * unlock that brings the count back to zero puts it on the list again. The counts and the list
 * have no mutex, so fetching, locking and unlocking belong on the GPU queue. The destructor hops
 * to that queue by itself.
 */
#include "platform/gpu/Framebuffer.h"

#include <GLES2/gl2.h>

#include <cassert>

#include "platform/gpu/ProcessingContext.h"

namespace platform::gpu {

Framebuffer::Framebuffer(FramebufferCache* cache, Size size, TextureOptions options,
                         bool onlyTexture)
    : cache_(cache), size_(size), options_(options), onlyTexture_(onlyTexture) {
  LANTREL_DCHECK_ON_GPU_QUEUE();
  const GLsizei width = static_cast<GLsizei>(size.width);
  const GLsizei height = static_cast<GLsizei>(size.height);
  glActiveTexture(GL_TEXTURE1);
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, options.minFilter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, options.magFilter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, options.wrapS);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, options.wrapT);
  // The null pointer allocates storage without filling it, so the contents are undefined until
  // something is uploaded or drawn.
  glTexImage2D(GL_TEXTURE_2D, 0, options.internalFormat, width, height, 0, options.format,
               options.type, nullptr);
  // An upload target keeps framebuffer_ at 0, which the destructor reads as nothing to delete.
  if (!onlyTexture) {
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

Framebuffer::~Framebuffer() {
  const GLuint texture = texture_;
  const GLuint framebuffer = framebuffer_;
  ProcessingContext::shared().runSync([texture, framebuffer] {
    if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
    if (texture != 0) glDeleteTextures(1, &texture);
  });
}

void Framebuffer::activate() {
  LANTREL_DCHECK_ON_GPU_QUEUE();
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glViewport(0, 0, static_cast<GLsizei>(size_.width), static_cast<GLsizei>(size_.height));
}

void Framebuffer::readRgba(std::uint8_t* destination) {
  activate();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, static_cast<GLsizei>(size_.width), static_cast<GLsizei>(size_.height), GL_RGBA,
               GL_UNSIGNED_BYTE, destination);
}

void Framebuffer::lock() {
  LANTREL_DCHECK_ON_GPU_QUEUE();
  if (referenceCounting_) ++locks_;
}

void Framebuffer::unlock() {
  LANTREL_DCHECK_ON_GPU_QUEUE();
  if (!referenceCounting_) return;
  assert(locks_ > 0 && "framebuffer unlocked more often than locked");
  if (locks_ <= 0) return;
  // shared_from_this() keeps the object alive on the free list after the last holder drops its
  // pointer. It needs an object owned by a shared_ptr, which is how fetch() makes them.
  if (--locks_ == 0 && cache_ != nullptr) cache_->giveBack(shared_from_this());
}

FramebufferCache::~FramebufferCache() {
  // Holders may outlive the cache; they must not give their framebuffers back to it.
  for (auto& framebuffer : free_) framebuffer->cache_ = nullptr;
}

std::shared_ptr<Framebuffer> FramebufferCache::fetch(Size size, const TextureOptions& options,
                                                     bool onlyTexture) {
  LANTREL_DCHECK_ON_GPU_QUEUE();
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    const Framebuffer& candidate = **it;
    // Only an exact match is reused: a free 640 × 480 texture does not serve a request for 640 ×
    // 481. A reused texture still holds its old pixels.
    if (candidate.size_ == size && candidate.options_ == options &&
        candidate.onlyTexture_ == onlyTexture) {
      // The pointer is moved out first because erase() destroys the slot.
      std::shared_ptr<Framebuffer> framebuffer = std::move(*it);
      free_.erase(it);
      framebuffer->lock();
      return framebuffer;
    }
  }
  auto framebuffer = std::make_shared<Framebuffer>(this, size, options, onlyTexture);
  ++created_;
  framebuffer->lock();
  return framebuffer;
}

void FramebufferCache::purge() { free_.clear(); }

void FramebufferCache::giveBack(std::shared_ptr<Framebuffer> framebuffer) {
  free_.push_back(std::move(framebuffer));
}

}  // namespace platform::gpu
