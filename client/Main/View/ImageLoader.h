#pragma once
// Sets a view's picture from an http(s) address, asynchronously, through a memory cache (the
// most recently used pictures) and a disk cache (one file per address, named by the SHA-256 of
// the address, in the cache folder's "images/").
//
// One load per view: a new load for a view cancels the one before (its picture never arrives).
// A picture is delivered only when the body decodes as an image and is no larger than the bound;
// any failure (other schemes, which make no request; transport errors; a status other than 200;
// a body too large or not a picture) delivers nothing, so the view keeps its placeholder.
// Deliveries run on the main loop, never inside `load`.
//
// Main thread (asserted); the HTTP client's workers only post back to the loop.

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "platform/ThreadChecker.h"

namespace platform {
class HttpClient;
class MainLoop;
}  // namespace platform

namespace lantrel {

class ImageLoader {
 public:
  using Deliver = std::function<void(const QImage& image)>;

  // Both borrowed; they outlive the loader. `cacheDir` is created on first write.
  ImageLoader(platform::HttpClient& http, platform::MainLoop& loop, std::string cacheDir,
              std::size_t maxBytes, std::size_t memoryEntries = 64);
  ~ImageLoader();
  ImageLoader(const ImageLoader&) = delete;
  ImageLoader& operator=(const ImageLoader&) = delete;

  // Loads `url` for `view` (any key; the view's address) and delivers its picture.
  void load(const void* view, const std::string& url, Deliver deliver);
  // Forgets the view's load (a view calls it when it goes away).
  void cancel(const void* view);

  // The disk cache file of `url`.
  std::string cachePathFor(const std::string& url) const;
  std::size_t requestsSentForTesting() const { return requestsSent_; }
  // Views whose load has not finished yet.
  std::size_t pendingForTesting() const { return pending_.size(); }

 private:
  struct Pending {
    std::uint64_t generation = 0;
    std::uint64_t requestId = 0;
  };
  void finish(const void* view, std::uint64_t generation, const std::string& url,
              const QImage& image, const Deliver& deliver);
  void remember(const std::string& url, const QImage& image);
  const QImage* recall(const std::string& url);

  platform::HttpClient& http_;
  platform::MainLoop& loop_;
  std::string cacheDir_;
  std::size_t maxBytes_;
  std::size_t memoryEntries_;
  std::map<const void*, Pending> pending_;
  std::list<std::pair<std::string, QImage>> memory_;  // most recent first
  std::uint64_t nextGeneration_ = 1;
  std::size_t requestsSent_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  platform::ThreadChecker mainChecker_;
};

// Whether `url` is an absolute http or https address (the only ones the loader requests).
bool isHttpAddress(const std::string& url);

}  // namespace lantrel
