#pragma once
// The local stand-in of the maker's web API: the six endpoints answered from the fixture JSON
// files in fixtures/, on two loopback servers as the client expects them:
//
//   HTTPS (test certificate)  <apiBaseUrl>   = https://127.0.0.1:<port>/Tolvan30/
//     User/Login            info "name|password|3|version" → login_users.json: known name and
//                           password "001" with "studentInfo" and "organizations"; known name,
//                           wrong password "002"; unknown name "003"; a user's "code" overrides
//     User/GetClass         info "org|student|0 current or 1 finished|0|0|1000" → classes.json
//     User/GetClassStudent  info "classID" → class_students.json (unknown class: empty list)
//     User/GetClassVideo    info "classID|studentID" → class_videos.json (unknown: empty list)
//     GET Videos/lesson.mp4 the generated lesson clip (clip/LessonClip.h), byte ranges served
//   HTTP                      <adminBaseUrl> = http://127.0.0.1:<port>/LnAdmin/
//     GetProductVersion     info "RuDedaved|5|version" → product_version.json: the latest
//                           version and its address when the sent version differs, else ""
//     GetMorvaneUserSig     info scrambled student id → user_sigs.json's signature, scrambled,
//                           as text/plain (unknown student: empty body)
//   Pictures, GET on the User/ server:
//     /photos/<name>        fixtures/photos/<name> as image/png (404 when there is none)
//     /photos/not-image.png a text body; /photos/slow.png the demo photo after 3 s;
//     /photos/oversized.png a PNG padded to 16 MiB + 1 byte
//
// Fixture texts "{api}" (the User/ server's base, "https://127.0.0.1:<port>"), "{today}" and
// "{tomorrow}" (local dates, yyyy-MM-dd) and "{now}" (the local minute, yyyy-MM-dd HH:mm:00) are
// replaced when the fixtures are read, at construction: class c-201, whose class the demo
// teacher gives while lantrel-peer runs, is a current class dated at the stand-in's start.
//
// JSON replies are {"result": {...}, "reqParam": <info, empty for the login>, "errorMsg": "",
// "errorCode": ""}. An "info" with the wrong number of values gets {"result": {"result": "000"},
// "errorCode": "000"}.
// Every request is recorded by the servers (see HttpServer), and their fault switches and routes
// stay available to tests.
//
// Both servers listen on ports the system picks; lantrel-peer offers them at fixed ports.
//
// Thread safety: as HttpServer; the fixtures are read once, at construction.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "tests/peer/HttpServer.h"

namespace peer {

class WebApiStandIn {
 public:
  using TextFunction = std::function<std::string(const std::string&)>;

  struct Options {
    std::string fixturesDir;  // empty: the committed fixtures
    // The scrambler shared with the client (the user-signature exchange needs both ways).
    TextFunction scramble;
    TextFunction unscramble;
    // Serve the User/ endpoints over plain HTTP (tests that need no TLS).
    bool plainApi = false;
    // Offer "latest" whenever the sent version differs; off: never offer.
    bool offerVersions = true;
    // What "{api}" becomes (empty: the User/ server's own base).
    std::string publicApiBase;
    // The file served at kLessonClipPath (empty: the clip generated in the build folder).
    std::string lessonClipFile;
  };

  static constexpr const char* kPhotoPath = "/photos/";
  static constexpr std::chrono::milliseconds kSlowPhotoDelay{3000};
  static constexpr size_t kOversizedPhotoBytes = 16 * 1024 * 1024 + 1;

  static constexpr const char* kApiPath = "/Tolvan30/";
  static constexpr const char* kAdminPath = "/LnAdmin/";
  static constexpr const char* kLessonClipPath = "/Videos/lesson.mp4";

  explicit WebApiStandIn(Options options);
  ~WebApiStandIn();
  WebApiStandIn(const WebApiStandIn&) = delete;
  WebApiStandIn& operator=(const WebApiStandIn&) = delete;

  // Both servers listen and every fixture was read; else `error()` says what failed.
  bool ok() const;
  const std::string& error() const;

  std::string apiBaseUrl() const;    // "https://127.0.0.1:<port>/Tolvan30/"
  std::string adminBaseUrl() const;  // "http://127.0.0.1:<port>/LnAdmin/"

  HttpServer& apiServer();    // the HTTPS server of the "User/" endpoints
  HttpServer& adminServer();  // the plain server of the two admin endpoints

  // Puts back the stand-in's own routes (after a test replaced one) and clears every fault.
  void resetRoutes();

  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The committed fixtures folder.
std::string webApiFixturesDir();

}  // namespace peer
