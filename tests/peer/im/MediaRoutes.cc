/*
 * Registers canned answers for media downloads on an HTTP server: a fixed binary body, error
 * statuses, a delayed body, a large body and redirects. The handlers capture copies of what they
 * need, so changing or destroying the MediaRoutes after mount() does not affect them.
 */
#include "tests/peer/im/MediaRoutes.h"

namespace peer {

namespace {

HttpReply MediaBody(std::string body) {
  return HttpReply::text(std::move(body), "application/octet-stream");
}

}  // namespace

std::string MediaRoutes::mediaBytes() {
  static const char kBytes[] = {'l', 'e', 's', 's', 'o', 'n', '\0', '\x01', '\xff', '\n'};
  // The explicit length keeps the NUL at index 6; building from the pointer alone would stop after
  // "lesson".
  return std::string(kBytes, sizeof kBytes);
}

void MediaRoutes::mount(HttpServer& server) const {
  const std::string fixed = mediaBytes();
  server.route("GET", "/media/ok", [fixed](const HttpRequestRecord&) { return MediaBody(fixed); });
  server.route("GET", "/media/missing",
               [](const HttpRequestRecord&) { return HttpReply::text("", "", 404); });
  server.route("GET", "/media/broken",
               [](const HttpRequestRecord&) { return HttpReply::text("", "", 500); });
  server.route("GET", "/media/slow", [fixed](const HttpRequestRecord&) { return MediaBody(fixed); });
  HttpFaults slow;
  slow.delay = slowDelay;
  server.setFaults("/media/slow", slow);
  const size_t large = largeBytes;
  server.route("GET", "/media/large", [large](const HttpRequestRecord&) {
    return MediaBody(std::string(large, 'L'));
  });
  // Hops 0 to 8 are registered: a client starting at hop 8 follows nine redirects before /media/ok
  // answers its tenth request.
  for (int hop = 0; hop <= 8; ++hop) {
    const std::string next =
        hop == 0 ? "/media/ok" : "/media/redirect/" + std::to_string(hop - 1);
    server.route("GET", "/media/redirect/" + std::to_string(hop),
                 [next](const HttpRequestRecord&) { return HttpReply::redirect(302, next); });
  }
  server.route("GET", "/media/to-file", [](const HttpRequestRecord&) {
    return HttpReply::redirect(302, "file:///etc/hostname");
  });
}

}  // namespace peer
