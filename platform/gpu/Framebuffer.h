#pragma once
// Texture-backed framebuffers and their cache.
//
// A framebuffer is a colour texture of a size and texture options, with a GL framebuffer object
// around it unless it is texture-only (an upload target). Users lock it while they hold it for
// rendering or sampling; when the last lock goes it returns to the cache, which hands it out
// again for the same size and options. A framebuffer with reference counting disabled (a still
// picture) never returns to the cache and lives as long as its holders.
//
// Lives on the processing queue of `ProcessingContext` (checked in debug builds).

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gpu/GpuTypes.h"

namespace platform::gpu {

class FramebufferCache;

class Framebuffer : public std::enable_shared_from_this<Framebuffer> {
 public:
  Framebuffer(FramebufferCache* cache, Size size, TextureOptions options, bool onlyTexture);
  ~Framebuffer();
  Framebuffer(const Framebuffer&) = delete;
  Framebuffer& operator=(const Framebuffer&) = delete;

  Size size() const { return size_; }
  const TextureOptions& textureOptions() const { return options_; }
  bool onlyTexture() const { return onlyTexture_; }
  unsigned texture() const { return texture_; }

  // Binds the framebuffer object and sets the viewport to its size.
  void activate();
  // Reads the whole framebuffer as RGBA bytes, row 0 first (width × height × 4 bytes).
  void readRgba(std::uint8_t* destination);

  void lock();
  void unlock();
  int lockCount() const { return locks_; }
  void disableReferenceCounting() { referenceCounting_ = false; }
  bool referenceCounted() const { return referenceCounting_; }

 private:
  friend class FramebufferCache;
  FramebufferCache* cache_;
  Size size_;
  TextureOptions options_;
  bool onlyTexture_;
  unsigned texture_ = 0;
  unsigned framebuffer_ = 0;
  int locks_ = 0;
  bool referenceCounting_ = true;
};

class FramebufferCache {
 public:
  FramebufferCache() = default;
  ~FramebufferCache();
  FramebufferCache(const FramebufferCache&) = delete;
  FramebufferCache& operator=(const FramebufferCache&) = delete;

  // A free framebuffer of this size and options (made when none is free), locked once.
  std::shared_ptr<Framebuffer> fetch(Size size, const TextureOptions& options, bool onlyTexture);
  // Drops every free framebuffer.
  void purge();

  int createdForTesting() const { return created_; }
  int freeCountForTesting() const { return static_cast<int>(free_.size()); }

 private:
  friend class Framebuffer;
  void giveBack(std::shared_ptr<Framebuffer> framebuffer);

  std::vector<std::shared_ptr<Framebuffer>> free_;
  int created_ = 0;
};

}  // namespace platform::gpu
