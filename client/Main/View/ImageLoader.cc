/*
 * Finds the image for an address in memory, then in the disk cache, then over HTTP, and hands it
 * to the view that asked. pending_ holds at most one load per view; a new load or a cancel removes
 * the old entry, and generation numbers let finish() drop results that were replaced. Cached
 * images are delivered through the loop as well, not from inside load(). Call load and cancel on
 * the loop's thread.
 */
#include "client/Main/View/ImageLoader.h"

#include "platform/Crypto.h"
#include "platform/Http.h"
#include "platform/MainLoop.h"
#include "platform/Paths.h"

namespace lantrel {

namespace {

// Bytes that cannot be decoded leave a null image, which callers take as a failure.
QImage decodeImage(const std::string& bytes) {
  QImage image;
  image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
  return image;
}

}  // namespace

bool isHttpAddress(const std::string& url) {
  std::string lower;
  for (size_t i = 0; i < url.size() && i < 8; ++i) {
    const char c = url[i];
    lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  }
  const bool http = lower.rfind("http://", 0) == 0 && url.size() > 7;
  const bool https = lower.rfind("https://", 0) == 0 && url.size() > 8;
  return http || https;
}

ImageLoader::ImageLoader(platform::HttpClient& http, platform::MainLoop& loop, std::string cacheDir,
                         std::size_t maxBytes, std::size_t memoryEntries)
    : http_(http),
      loop_(loop),
      cacheDir_(std::move(cacheDir)),
      maxBytes_(maxBytes),
      memoryEntries_(memoryEntries == 0 ? 1 : memoryEntries),
      mainChecker_(loop) {}

ImageLoader::~ImageLoader() {
  // Loads answered from a cache have request id 0 and nothing to cancel; their posted task stops
  // at the alive_ check.
  for (const auto& [view, pending] : pending_) {
    if (pending.requestId != 0) http_.cancel(pending.requestId);
  }
}

// The hash gives each address a fixed-length file name without slashes or other characters from
// the address.
std::string ImageLoader::cachePathFor(const std::string& url) const {
  return platform::Paths::join(
      cacheDir_, platform::crypto::hexLower(platform::crypto::sha256(url.data(), url.size())));
}

// The newest entry is in front and an address appears once. With a limit of 2, remembering A, B,
// then C leaves C and B.
void ImageLoader::remember(const std::string& url, const QImage& image) {
  for (auto it = memory_.begin(); it != memory_.end(); ++it) {
    if (it->first == url) {
      memory_.erase(it);
      break;
    }
  }
  memory_.emplace_front(url, image);
  while (memory_.size() > memoryEntries_) memory_.pop_back();
}

const QImage* ImageLoader::recall(const std::string& url) {
  for (auto it = memory_.begin(); it != memory_.end(); ++it) {
    if (it->first == url) {
      // Moves the entry to the front without copying it. The returned pointer holds only until the
      // entry is erased, so load() copies the image at once.
      memory_.splice(memory_.begin(), memory_, it);
      return &memory_.front().second;
    }
  }
  return nullptr;
}

void ImageLoader::cancel(const void* view) {
  LANTREL_DCHECK_ON(mainChecker_);
  auto it = pending_.find(view);
  if (it == pending_.end()) return;
  const std::uint64_t requestId = it->second.requestId;
  pending_.erase(it);
  if (requestId != 0) http_.cancel(requestId);
}

void ImageLoader::finish(const void* view, std::uint64_t generation, const std::string& url,
                         const QImage& image, const Deliver& deliver) {
  auto it = pending_.find(view);
  // If a view asks for A as generation 5 and then B as 6, a late result for A finds 6 and is
  // dropped.
  if (it == pending_.end() || it->second.generation != generation) return;  // replaced
  pending_.erase(it);
  // A failed load ends its pending entry but does not call `deliver`.
  if (image.isNull()) return;
  remember(url, image);
  deliver(image);
}

void ImageLoader::load(const void* view, const std::string& url, Deliver deliver) {
  LANTREL_DCHECK_ON(mainChecker_);
  // Comes before the address check, so loading an empty or non-HTTP address still stops the view's
  // earlier load.
  cancel(view);
  if (!isHttpAddress(url)) return;
  const std::uint64_t generation = nextGeneration_++;
  pending_[view] = Pending{generation, 0};
  std::weak_ptr<int> alive = alive_;

  QImage cached;
  if (const QImage* inMemory = recall(url)) {
    cached = *inMemory;
  } else {
    std::string bytes;
    // A cached file that is missing, too large or undecodable leaves `cached` null, and the load
    // goes on to the network.
    if (platform::Paths::readFile(cachePathFor(url), &bytes) && bytes.size() <= maxBytes_) {
      cached = decodeImage(bytes);
    }
  }
  if (!cached.isNull()) {
    loop_.post([this, alive, view, generation, url, cached, deliver = std::move(deliver)] {
      if (alive.lock()) finish(view, generation, url, cached, deliver);
    });
    return;
  }

  platform::HttpRequest request;
  request.url = url;
  request.timeout = std::chrono::milliseconds(20000);
  // The client stops reading at the bound: a photo address cannot stream an unbounded body
  // into memory before the size check below.
  request.maxBodyBytes = maxBytes_;
  // The completion is posted through the loop's own pointer, not `this`, because the loader may be
  // gone by then.
  platform::MainLoop* loop = &loop_;
  ++requestsSent_;
  const auto id = http_.send(
      std::move(request), [loop](std::function<void()> f) { loop->post(std::move(f)); },
      [this, alive, view, generation, url, deliver = std::move(deliver)](platform::HttpResult r) {
        if (!alive.lock()) return;
        QImage image;
        const std::string& body = r.response.body;
        if (r.error == platform::HttpError::kNone && r.response.status == 200 &&
            body.size() <= maxBytes_) {
          // Only a body that decodes is written to disk, in its received form, so an error page is
          // not cached as a picture.
          image = decodeImage(body);
          if (!image.isNull()) {
            platform::Paths::makeDirs(cacheDir_);
            platform::Paths::writeFileAtomically(cachePathFor(url), body, 0600);
          }
        }
        finish(view, generation, url, image, deliver);
      });
  // The entry is looked up again after sending, and the id is stored only if it still belongs to
  // this load.
  auto it = pending_.find(view);
  if (it != pending_.end() && it->second.generation == generation) it->second.requestId = id;
}

}  // namespace lantrel
