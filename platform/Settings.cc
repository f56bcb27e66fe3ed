/*
 * Resolves named settings to text through one process-wide registry and converts that text to
 * numbers or booleans on request. Records and in-process overrides sit under one mutex, the parsed
 * settings file under another. Each lookup walks the sources afresh, so a changed override or file
 * takes effect at the next call; callers that keep a result do not see it. A record must be
 * registered before any of its names is looked up.
 */
#include "platform/Settings.h"

#include <sys/stat.h>

#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>

#include "platform/Paths.h"
#include "platform/StringFormat.h"
#include "platform/Value.h"

namespace platform {
namespace {

// The platform layer's own record.
constexpr SettingSpec kPlatformSettings[] = {
    {"platform.http_ca_file", "",
     "PEM file of certificate authorities the HTTP client trusts besides the system store "
     "(tests: the loopback peer's CA); empty: none"},
    {"platform.http_host_map", "",
     "host names the HTTP client resolves to fixed addresses, \"host=addr,host2=addr\" "
     "(tests: map service hosts to 127.0.0.1); empty: none"},
    {"platform.console_log_level", "warning",
     "what the client's and the messaging SDK's logs print to the terminal: error, warning, "
     "info or debug (the log files in the cache folder keep their own levels)"},
};

struct Entry {
  std::string name, defaultValue, doc;
};

// The settings file, re-read when its modification time or size changes.
struct FileCache {
  std::string path;
  timespec mtime{};
  // No real file has size -1, so the first lookup after a reset parses the file whatever its
  // modification time.
  off_t size = -1;
  std::map<std::string, std::string> values;
};

class Registry {
 public:
  Registry() { add({std::begin(kPlatformSettings), std::end(kPlatformSettings)}); }

  // The first registration of a name wins, and a repeat never alters the stored entry. The texts
  // are copied, with null pointers taken as empty, so the caller's specs need not outlive the
  // call.
  void add(const std::vector<SettingSpec>& specs) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const SettingSpec& s : specs) {
      const std::string name = s.name ? s.name : "";
      auto it = entries_.find(name);
      if (it != entries_.end()) {
        if (it->second.defaultValue != (s.defaultValue ? s.defaultValue : "")) {
          std::fprintf(stderr, "platform::Settings: %s registered twice with different defaults\n",
                       name.c_str());
        }
        continue;
      }
      entries_.emplace(name, Entry{name, s.defaultValue ? s.defaultValue : "", s.doc ? s.doc : ""});
    }
  }

  // The override and the default are read under mu_, which is released before the environment and
  // the file are consulted; this keeps file reading out of mu_ and the two mutexes from nesting.
  // An empty text still counts as a value: an override of "" or a variable set to nothing hides
  // the sources after it.
  std::string lookup(const std::string& name) {
    std::string fallback;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = entries_.find(name);
      if (it == entries_.end()) {
        std::fprintf(stderr, "platform::Settings: unregistered setting %s\n", name.c_str());
        assert(false && "setting looked up before its record was registered");
        return "";
      }
      auto ov = overrides_.find(name);
      if (ov != overrides_.end()) return ov->second;
      fallback = it->second.defaultValue;
    }
    if (const char* env = std::getenv(envName(name).c_str())) return env;
    if (auto fromFile = fileValue(name)) return *fromFile;
    return fallback;
  }

  // The name is not checked here, so an override may be stored before its record is registered;
  // lookup still demands the record first.
  void set(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(mu_);
    overrides_[name] = value;
  }

  void clearOverrides() {
    std::lock_guard<std::mutex> lock(mu_);
    overrides_.clear();
  }

  // The returned specs point into the stored entries. Later registrations leave them valid too,
  // because map nodes do not move and existing entries are not rewritten.
  std::vector<SettingSpec> all() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<SettingSpec> out;
    out.reserve(entries_.size());
    // Entries are never removed, so these pointers stay valid.
    for (const auto& [name, e] : entries_)
      out.push_back({e.name.c_str(), e.defaultValue.c_str(), e.doc.c_str()});
    return out;
  }

 private:
  // Every character that is not a letter or digit becomes an underscore, so
  // "platform.http_ca_file" reads LANTREL_SETTING_PLATFORM_HTTP_CA_FILE. Names differing only in
  // case or punctuation share one variable.
  static std::string envName(const std::string& name) {
    std::string out = "LANTREL_SETTING_";
    for (char c : name) {
      out += std::isalnum(static_cast<unsigned char>(c))
                 ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                 : '_';
    }
    return out;
  }

  std::optional<std::string> fileValue(const std::string& name) {
    const std::string path = Paths::join(Paths::configDir(), "settings.json");
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    std::lock_guard<std::mutex> lock(fileMu_);
    // Forgetting the old contents when the file is missing makes its values vanish at once, and
    // forces a parse when it returns, even with the same time and size.
    if (!exists) {
      file_ = FileCache{};
      file_.path = path;
      return std::nullopt;
    }
    if (file_.path != path || file_.size != st.st_size || file_.mtime.tv_sec != st.st_mtim.tv_sec ||
        file_.mtime.tv_nsec != st.st_mtim.tv_nsec) {
      // The recorded time and size come from before the read, so a write that lands in between
      // normally shows up as a difference at the next lookup. A file that fails to parse is cached
      // as an empty map, so its warning appears once per change instead of at each lookup.
      file_ = FileCache{path, st.st_mtim, st.st_size, parse(path)};
    }
    auto it = file_.values.find(name);
    if (it == file_.values.end()) return std::nullopt;
    return it->second;
  }

  // A flat object of name → text, number or boolean. Anything else in it is ignored with a
  // warning; a file that does not parse contributes nothing.
  static std::map<std::string, std::string> parse(const std::string& path) {
    std::map<std::string, std::string> out;
    std::string text;
    Value root;
    if (!Paths::readFile(path, &text) || !Value::fromJson(text, &root) || !root.asMap()) {
      std::fprintf(stderr, "platform::Settings: %s is not a JSON object; ignored\n", path.c_str());
      return out;
    }
    for (const auto& [key, v] : *root.asMap()) {
      // Values are stored in the text form the getters read: 8080 becomes "8080" and true becomes
      // "true". A skipped value leaves its name absent, so lookup goes on to the default.
      if (const auto* s = v.asString()) {
        out[key] = *s;
      } else if (const auto* i = v.asInt()) {
        out[key] = std::to_string(*i);
      } else if (const auto* b = v.asBool()) {
        out[key] = *b ? "true" : "false";
      } else if (v.asDouble()) {
        std::string json = v.toJson();
        out[key] = json;
      } else {
        std::fprintf(stderr, "platform::Settings: %s: value of %s is not a text or number\n",
                     path.c_str(), key.c_str());
      }
    }
    return out;
  }

  std::mutex mu_;
  std::map<std::string, Entry> entries_;          // guarded by mu_
  std::map<std::string, std::string> overrides_;  // guarded by mu_
  std::mutex fileMu_;                             // never held together with mu_
  FileCache file_;                                // guarded by fileMu_
};

Registry& registry() {
  // Never destroyed, so lookups during static destruction and the pointers handed out by all()
  // keep working.
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

void Settings::registerRecord(const std::vector<SettingSpec>& specs) { registry().add(specs); }

std::string Settings::getString(const std::string& name) { return registry().lookup(name); }

std::int64_t Settings::getInt(const std::string& name) {
  const std::string v = getString(name);
  if (v.empty()) return 0;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise reject a good number. The whole text must be used up: "12ms" stops at "m" and gives
  // 0. The registered default is not tried again when the text is not a number.
  errno = 0;
  char* end = nullptr;
  const long long n = std::strtoll(v.c_str(), &end, 10);
  if (errno != 0 || end == v.c_str() || *end != '\0') return 0;
  return n;
}

bool Settings::getBool(const std::string& name) {
  const std::string v = asciiLower(getString(name));
  return v == "1" || v == "true" || v == "yes";
}

void Settings::set(const std::string& name, const std::string& value) {
  registry().set(name, value);
}

void Settings::clearOverrides() { registry().clearOverrides(); }

std::vector<SettingSpec> Settings::all() { return registry().all(); }

}  // namespace platform
