#pragma once
// The media file routes of the messaging peer's HTTP side: what a message's picture, sound,
// file or video download meets. Mounted on any `HttpServer`:
//
//   GET /media/ok             200 with `mediaBytes()`
//   GET /media/missing        404
//   GET /media/broken         500
//   GET /media/slow           200 with `mediaBytes()` after `slowDelay` (stop() cuts it short)
//   GET /media/large          200 with `largeBytes` bytes of 'L'
//   GET /media/redirect/N     302 to /media/redirect/N-1; /media/redirect/0 → 302 to /media/ok
//   GET /media/to-file        302 to "file:///etc/hostname"
//
// Thread safety: mount before the first request.

#include <chrono>
#include <cstddef>
#include <string>

#include "tests/peer/HttpServer.h"

namespace peer {

struct MediaRoutes {
  // The fixed bytes of /media/ok and /media/slow (binary, with a NUL inside).
  static std::string mediaBytes();
  size_t largeBytes = 1 << 20;
  std::chrono::milliseconds slowDelay{30000};

  void mount(HttpServer& server) const;
};

}  // namespace peer
