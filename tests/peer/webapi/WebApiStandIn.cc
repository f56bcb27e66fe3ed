/*
 * Answers the client's web requests from JSON fixtures held in memory, over one API server and one
 * admin server. Construction starts the servers, loads the fixtures with their placeholders filled
 * in, and installs the routes only if all of that succeeded. Most handlers split the posted "info"
 * field at its bars, check the number of values, look the answer up in a fixture and wrap it in a
 * common envelope. Clip and photo bytes are read from disk per request instead.
 */
#include "tests/peer/webapi/WebApiStandIn.h"

#include <time.h>

#include <filesystem>
#include <map>
#include <vector>

#include "platform/Paths.h"
#include "platform/Value.h"
#include "tests/peer/clip/LessonClip.h"

#ifndef LANTREL_PEER_CERTS_DIR
#error "LANTREL_PEER_CERTS_DIR must name tests/peer/certs"
#endif

namespace peer {

namespace {

// These codes travel in the inner "result" field; only the bad-request code is also copied to the
// outer "errorCode".
constexpr const char* kBadRequestCode = "000";
constexpr const char* kSignedIn = "001";
constexpr const char* kWrongPassword = "002";
constexpr const char* kNotRegistered = "003";

// Keeps empty fields, so "a||b" gives three values and an empty text gives one. The list therefore
// has at least one element, and the handlers' count checks see every bar.
std::vector<std::string> splitInfo(const std::string& info) {
  std::vector<std::string> values;
  size_t start = 0;
  while (true) {
    const size_t bar = info.find('|', start);
    values.push_back(
        info.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return values;
}

HttpReply envelope(platform::ValueMap result, const std::string& info,
                   const std::string& errorCode = "") {
  platform::ValueMap reply;
  reply["result"] = std::move(result);
  reply["reqParam"] = info;
  reply["errorMsg"] = "";
  reply["errorCode"] = errorCode;
  return HttpReply::json(platform::Value(std::move(reply)).toJson());
}

HttpReply badRequest(const std::string& info) {
  return envelope({{"result", kBadRequestCode}}, info, kBadRequestCode);
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty, or the loop would not end.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Local time `daysFromNow` days from now in `layout` (strftime's).
std::string localTime(int daysFromNow, const char* layout) {
  const time_t when = time(nullptr) + static_cast<time_t>(daysFromNow) * 86400;
  struct tm local {};
  localtime_r(&when, &local);
  // The longest layout used here gives 19 characters and a terminator. strftime leaves the buffer
  // unspecified when the text does not fit, so a longer layout needs a larger buffer.
  char text[32];
  strftime(text, sizeof text, layout, &local);
  return text;
}

// Refusing a leading dot rules out "." and "..", and the allowed characters include no slash, so
// an accepted name stays inside the folder it is joined to. "10086.png" passes; "a/b.png" does
// not.
bool isPlainFileName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '.')) {
      return false;
    }
  }
  return true;
}

// Makes a missing or non-list entry an empty JSON list. The result refers to `v` itself or to the
// static list, so `v` must outlive its use.
const platform::Value& listOrEmpty(const platform::Value& v) {
  static const platform::Value empty{platform::ValueList{}};
  return v.asList() ? v : empty;
}

}  // namespace

// Joined by literal concatenation, so the macro must expand to a string literal.
std::string webApiFixturesDir() { return LANTREL_PEER_CERTS_DIR "/../webapi/fixtures"; }

// The route handlers capture `this`, so an Impl must stay at one address while its servers run;
// the owner holds it by unique_ptr.
struct WebApiStandIn::Impl {
  explicit Impl(Options o)
      : options(std::move(o)),
        api(options.plainApi ? HttpServer::Transport::kPlain : HttpServer::Transport::kTls) {}

  // Must stay declared before `api`: the constructor moves `o` into it and then reads plainApi
  // from here to choose the transport.
  Options options;
  std::string error;
  HttpServer api;
  HttpServer admin{HttpServer::Transport::kPlain};
  platform::Value users, classes, students, videos, version, sigs;

  // Placeholders are replaced in the raw text before parsing, and "{api}" may need the server's
  // own base, so the server must be listening by now. The top level must be an object because the
  // handlers look entries up by key. A failure leaves its reason in `error`.
  bool load(const char* name, platform::Value* out) {
    const std::string path = platform::Paths::join(options.fixturesDir, name);
    std::string text;
    if (!platform::Paths::readFile(path, &text)) {
      error = "cannot read " + path;
      return false;
    }
    replaceAll(text, "{api}",
               options.publicApiBase.empty() ? api.baseUrl() : options.publicApiBase);
    replaceAll(text, "{now}", localTime(0, "%Y-%m-%d %H:%M:00"));
    replaceAll(text, "{today}", localTime(0, "%Y-%m-%d"));
    replaceAll(text, "{tomorrow}", localTime(1, "%Y-%m-%d"));
    if (!platform::Value::fromJson(text, out) || !out->asMap()) {
      error = path + " is not a JSON object";
      return false;
    }
    return true;
  }

  // Checks run in order: value count, known name, forced code, password. A forced code therefore
  // wins even over a wrong password, and its reply carries no student data. The third and fourth
  // values are counted but not checked.
  HttpReply login(const HttpRequestRecord& r) {
    const std::string info = r.formFields()["info"];
    const auto v = splitInfo(info);
    if (v.size() != 4) return badRequest("");
    // The login echo leaves the request out: it holds the password.
    const std::string echo;
    const platform::Value& user = users["users"][v[0]];
    if (!user.asMap()) return envelope({{"result", kNotRegistered}}, echo);
    if (const std::string* forced = user["code"].asString()) {
      return envelope({{"result", *forced}}, echo);
    }
    const std::string* password = user["password"].asString();
    if (!password || *password != v[1]) return envelope({{"result", kWrongPassword}}, echo);
    return envelope({{"result", kSignedIn},
                     {"studentInfo", user["studentInfo"]},
                     {"organizations", user["organizations"]}},
                    echo);
  }

  // Only the third value selects anything: "org|s1|1|0|0|1000" returns the "finished" list, and
  // "0" there the "current" one. The others are just counted.
  HttpReply getClass(const HttpRequestRecord& r) {
    const std::string info = r.formFields()["info"];
    const auto v = splitInfo(info);
    if (v.size() != 6 || (v[2] != "0" && v[2] != "1")) return badRequest(info);
    return envelope({{"classes", listOrEmpty(classes[v[2] == "1" ? "finished" : "current"])}},
                    info);
  }

  HttpReply getClassStudent(const HttpRequestRecord& r) {
    const std::string info = r.formFields()["info"];
    const auto v = splitInfo(info);
    if (v.size() != 1) return badRequest(info);
    return envelope({{"classStudent", listOrEmpty(students[v[0]])}}, info);
  }

  // The class id alone selects the list; the student id is required but not looked up, so every
  // student of a class gets the same videos.
  HttpReply getClassVideo(const HttpRequestRecord& r) {
    const std::string info = r.formFields()["info"];
    const auto v = splitInfo(info);
    if (v.size() != 2) return badRequest(info);
    return envelope({{"classVideo", listOrEmpty(videos[v[0]])}}, info);
  }

  // The lesson clip, with byte ranges (the player seeks with them); 404 while it is not built.
  HttpReply lessonClip(const HttpRequestRecord& r) {
    // Read anew on each request, so a clip built after the start is served without a restart.
    std::string bytes;
    const std::string file =
        options.lessonClipFile.empty() ? lessonClipFile() : options.lessonClipFile;
    if (file.empty() || !platform::Paths::readFile(file, &bytes)) {
      return HttpReply::text("", "text/plain", 404);
    }
    HttpReply reply = HttpReply::ranged(r, bytes);
    // A 416 reply answers a range that cannot be satisfied and carries no video, so its own
    // content type is kept.
    if (reply.status != 416) reply.contentType = "video/mp4";
    return reply;
  }

  HttpReply getProductVersion(const HttpRequestRecord& r) {
    const std::string info = r.formFields()["info"];
    const auto v = splitInfo(info);
    if (v.size() != 3) return badRequest(info);
    const std::string latest = version["latest"].asString() ? *version["latest"].asString() : "";
    const std::string url =
        version["downloadURL"].asString() ? *version["downloadURL"].asString() : "";
    // Versions are compared for equality, not order: with latest "3.1", a client sending "3.2" is
    // still offered "3.1", while one sending "3.1" gets two empty strings.
    const bool offer = options.offerVersions && !latest.empty() && v[2] != latest;
    return envelope({{"version", offer ? latest : ""}, {"downloadURL", offer ? url : ""}}, info);
  }

  // The whole field is one scrambled id, so it is unscrambled for the lookup and not split, and
  // the signature found is scrambled for the reply. Without both functions, or for an unknown id,
  // the body is empty.
  HttpReply getUserSig(const HttpRequestRecord& r) {
    const std::string info = r.formFields()["info"];
    std::string sig;
    if (options.unscramble && options.scramble) {
      const std::string* known = sigs[options.unscramble(info)].asString();
      if (known) sig = options.scramble(*known);
    }
    return HttpReply::text(sig);
  }

  // The name is what follows the photo prefix in the path. The file is read per request, so a
  // picture deleted after its route was installed gives a 404.
  HttpReply photo(const HttpRequestRecord& r) {
    const std::string name = r.path.substr(std::string(kPhotoPath).size());
    std::string bytes;
    if (!isPlainFileName(name) ||
        !platform::Paths::readFile(
            platform::Paths::join(platform::Paths::join(options.fixturesDir, "photos"), name),
            &bytes)) {
      return HttpReply::text("", "text/plain", 404);
    }
    return HttpReply::text(std::move(bytes), "image/png");
  }

  std::string demoPhoto() {
    std::string bytes;
    platform::Paths::readFile(
        platform::Paths::join(platform::Paths::join(options.fixturesDir, "photos"), "10086.png"),
        &bytes);
    return bytes;
  }

  // Runs at construction and again from resetRoutes(), so whatever a test may replace or fault has
  // to be set up here. Routes a test added under other paths are not removed.
  void installRoutes() {
    const std::string photos(kPhotoPath);
    api.route("GET", photos + "not-image.png", [](const HttpRequestRecord&) {
      return HttpReply::text("this is not a picture", "image/png");
    });
    api.route("GET", photos + "slow.png", [this](const HttpRequestRecord&) {
      return HttpReply::text(demoPhoto(), "image/png");
    });
    api.route("GET", photos + "oversized.png", [this](const HttpRequestRecord&) {
      std::string bytes = demoPhoto();
      // Pads the demo photo with zero bytes to 16,777,217, one past 16 MiB, leaving its PNG start
      // intact.
      bytes.resize(kOversizedPhotoBytes, '\0');
      return HttpReply::text(std::move(bytes), "image/png");
    });
    // One route per picture of fixtures/photos; any other path is the server's 404.
    std::error_code ec;
    // With `ec`, a photos folder that cannot be opened gives an empty loop instead of an
    // exception. A picture added later has no route until the routes are installed again.
    for (const auto& entry : std::filesystem::directory_iterator(
             platform::Paths::join(options.fixturesDir, "photos"), ec)) {
      const std::string name = entry.path().filename().string();
      if (!isPlainFileName(name)) continue;
      api.route("GET", photos + name, [this](const HttpRequestRecord& r) { return photo(r); });
    }
    const std::string user = std::string(kApiPath) + "User/";
    api.route("POST", user + "Login", [this](const HttpRequestRecord& r) { return login(r); });
    api.route("POST", user + "GetClass",
              [this](const HttpRequestRecord& r) { return getClass(r); });
    api.route("POST", user + "GetClassStudent",
              [this](const HttpRequestRecord& r) { return getClassStudent(r); });
    api.route("POST", user + "GetClassVideo",
              [this](const HttpRequestRecord& r) { return getClassVideo(r); });
    api.route("GET", kLessonClipPath, [this](const HttpRequestRecord& r) { return lessonClip(r); });
    admin.route("POST", std::string(kAdminPath) + "GetProductVersion",
                [this](const HttpRequestRecord& r) { return getProductVersion(r); });
    admin.route("POST", std::string(kAdminPath) + "GetMorvaneUserSig",
                [this](const HttpRequestRecord& r) { return getUserSig(r); });
    // Must come before the slow photo's delay is set below, or it would clear that too.
    api.clearFaults();
    admin.clearFaults();
    HttpFaults slow;
    // The delay lives in the server's fault settings, not in the handler, so a test that clears
    // the faults also makes slow.png fast until resetRoutes().
    slow.delay = kSlowPhotoDelay;
    api.setFaults(photos + "slow.png", slow);
  }
};

WebApiStandIn::WebApiStandIn(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  // The default folder must be filled in first, since both loading and route installation read it.
  if (impl_->options.fixturesDir.empty()) impl_->options.fixturesDir = webApiFixturesDir();
  Impl& d = *impl_;
  // The servers are checked before any fixture is loaded, because "{api}" may expand to the bound
  // address. Loading stops at the first failure, which keeps that file's message in `error` and
  // leaves the routes uninstalled.
  if (!d.api.ok() || !d.admin.ok()) {
    d.error = "cannot listen on 127.0.0.1";
  } else if (d.load("login_users.json", &d.users) && d.load("classes.json", &d.classes) &&
             d.load("class_students.json", &d.students) && d.load("class_videos.json", &d.videos) &&
             d.load("product_version.json", &d.version) && d.load("user_sigs.json", &d.sigs)) {
    d.installRoutes();
  }
}

// Stops the servers before the Impl goes: the parsed fixtures are declared after the servers, so
// they are destroyed first, and the handlers read them.
WebApiStandIn::~WebApiStandIn() { stop(); }

bool WebApiStandIn::ok() const { return impl_->error.empty(); }
const std::string& WebApiStandIn::error() const { return impl_->error; }

std::string WebApiStandIn::apiBaseUrl() const { return impl_->api.baseUrl() + kApiPath; }
std::string WebApiStandIn::adminBaseUrl() const { return impl_->admin.baseUrl() + kAdminPath; }

HttpServer& WebApiStandIn::apiServer() { return impl_->api; }
HttpServer& WebApiStandIn::adminServer() { return impl_->admin; }

// The fixtures are not read again, so their dates stay those of construction.
void WebApiStandIn::resetRoutes() { impl_->installRoutes(); }

// Also called by the destructor, so after an explicit stop both servers are asked to stop a second
// time.
void WebApiStandIn::stop() {
  impl_->api.stop();
  impl_->admin.stop();
}

}  // namespace peer
