/*
 * Answers colour and picture lookups from a property list of named styles. A lookup reads the
 * style name from the user defaults, fetches that style's entries through a cache of the parsed
 * file, and turns the text found into a colour or a picture path. The cache is checked against the
 * file on each lookup, so an edited skin or a newly stored style shows at the next call without a
 * restart. Two overrides, for the defaults store and the resources folder, take precedence over
 * the normal sources.
 */
#include "client/Config/Config.h"

#include <sys/stat.h>
#include <tinyxml.h>

#include <map>
#include <mutex>

#include "client/ClientSettings.h"
#include "platform/Defaults.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

#ifndef LANTREL_CLIENT_RESOURCES_DIR
#error "LANTREL_CLIENT_RESOURCES_DIR must name client/resources"
#endif

namespace lantrel {

namespace {

using SkinStyles = std::map<std::string, std::map<std::string, std::string>>;

// The last parsed skin with the path, time and size it was read under; all of it is guarded by the
// mutex.
struct SkinCache {
  std::mutex mu;
  std::string path;
  long long mtimeNs = -1;
  long long size = -1;
  SkinStyles styles;
};

SkinCache& skinCache() {
  static SkinCache cache;
  return cache;
}

// Borrowed, not owned: the store set here must outlive its use, or be reset to null first.
platform::Defaults* gConfigDefaults = nullptr;
std::string gConfigResources;

// The <dict> of a plist's top level, or of a style: pairs of <key> and the element after it.
template <class F>
void forEachPair(const TiXmlElement* dict, F&& f) {
  for (const TiXmlElement* key = dict->FirstChildElement(); key;) {
    const TiXmlElement* value = key->NextSiblingElement();
    if (!value) break;
    // A proper pair is consumed as two elements. Otherwise the walk moves on by one, so after a
    // stray element or an empty key it falls back into step at the next real key.
    if (std::string(key->Value()) == "key" && key->GetText()) {
      f(std::string(key->GetText()), *value);
      key = value->NextSiblingElement();
    } else {
      key = value;
    }
  }
}

SkinStyles parseSkin(const std::string& text) {
  SkinStyles styles;
  TiXmlDocument doc;
  doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  // A malformed document yields no styles at all, not the part read before the error.
  if (doc.Error()) return styles;
  const TiXmlElement* plist = doc.RootElement();
  if (!plist || std::string(plist->Value()) != "plist") return styles;
  const TiXmlElement* top = plist->FirstChildElement("dict");
  if (!top) return styles;
  forEachPair(top, [&](const std::string& style, const TiXmlElement& value) {
    if (std::string(value.Value()) != "dict") return;
    // Creates the style even when its dict is empty, so such a style counts as present and gets no
    // fallback. A style listed twice is merged, with later values winning.
    auto& entries = styles[style];
    forEachPair(&value, [&](const std::string& key, const TiXmlElement& v) {
      if (std::string(v.Value()) == "string") entries[key] = v.GetText() ? v.GetText() : "";
    });
  });
  return styles;
}

// The style's entries as they are on disk now (re-read when the file changed).
std::map<std::string, std::string> styleEntries(const std::string& style) {
  const std::string path = platform::Paths::join(Config::resourcesDirInUse(), Config::kSkinFile);
  SkinCache& cache = skinCache();
  std::lock_guard<std::mutex> lock(cache.mu);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // An emptied path matches no real one, so the file is parsed afresh once it is back.
    cache.path.clear();
    cache.styles.clear();
    return {};
  }
  // Whole nanoseconds, so two saves within one second can still differ: 5 s and 7 ns give
  // 5000000007.
  const long long mtimeNs =
      static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  if (cache.path != path || cache.mtimeNs != mtimeNs || cache.size != st.st_size) {
    std::string text;
    // A failed read is stored as an empty skin under the new stamp, so it is not tried again until
    // the path, time or size changes.
    cache.styles = platform::Paths::readFile(path, &text) ? parseSkin(text) : SkinStyles();
    cache.path = path;
    cache.mtimeNs = mtimeNs;
    cache.size = st.st_size;
  }
  auto it = cache.styles.find(style);
  // The fallback replaces a whole missing style; a single key missing from a style that exists is
  // not looked up in the default one.
  if (it == cache.styles.end()) it = cache.styles.find(Config::kDefaultStyle);
  // Returned as a copy made while the lock is held, so a later reload cannot pull the entries from
  // under the caller.
  return it == cache.styles.end() ? std::map<std::string, std::string>() : it->second;
}

platform::Defaults& configDefaults() {
  return gConfigDefaults ? *gConfigDefaults : platform::Defaults::standard();
}

std::string currentStyle() {
  // Kept in a local because the text pointer below points into it. An absent entry or one that is
  // not a text gives the default style.
  const platform::Value stored = configDefaults().get(Config::kStyleKey);
  const std::string* style = stored.asString();
  return style ? *style : Config::kDefaultStyle;
}

// Maps a level of 0 to 255 onto equal channels from 0 to 1, fully opaque: 64 gives about 0.251.
Color grey(int level) {
  const double v = level / 255.0;
  return Color{v, v, v, 1.0};
}

std::string imagePath(const std::string& name) {
  // The name must be a plain file name: a slash could lead out of the images folder, and a leading
  // dot is refused too.
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') return "";
  const std::string path = platform::Paths::join(
      platform::Paths::join(Config::resourcesDirInUse(), "images"), name + ".png");
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? path : "";
}

}  // namespace

std::string resourcesDir() {
  // The record must be registered before its key is read; repeated calls do nothing.
  registerClientSettings();
  const std::string dir = platform::Settings::getString(kSettingResourcesDir);
  return dir.empty() ? std::string(LANTREL_CLIENT_RESOURCES_DIR) : dir;
}

std::string Config::resourcesDirInUse() {
  return gConfigResources.empty() ? resourcesDir() : gConfigResources;
}

void Config::setDefaultsForTesting(platform::Defaults* defaults) { gConfigDefaults = defaults; }
void Config::setResourcesDirForTesting(const std::string& dir) { gConfigResources = dir; }

std::string Config::textForKey(const std::string& key) {
  const auto entries = styleEntries(currentStyle());
  auto it = entries.find(key);
  return it == entries.end() ? std::string() : it->second;
}

Color Config::colorForKey(const std::string& key) {
  const std::string text = textForKey(key);
  return text.empty() ? Color{} : colorWithHexString(text);
}

Color Config::getHomeColor() { return colorForKey("Home"); }
Color Config::getLoginBackgroundColor() { return colorForKey("Login"); }
Color Config::getTextColor() { return colorForKey("Text"); }
Color Config::getBtnTextColor() { return colorForKey("BtnText"); }
Color Config::getDialogPanelColor() { return colorForKey("DialogPanel"); }
Color Config::getTitleBarColor() { return colorForKey("TitleBar"); }
std::string Config::getBackgroundImage() { return imagePath(textForKey("bk")); }
std::string Config::getLoginBackgroundImage() { return imagePath(textForKey("loginBK")); }

Color Config::getSendBtnColor() { return colorWithHexString("5CB700"); }
Color Config::getRedBtnColor() { return Color{1.0, 0.0, 0.0, 1.0}; }
Color Config::getCameraBackColor() { return grey(64); }
Color Config::getLiveBackColor() { return grey(40); }
Color Config::getGrayColor() { return grey(112); }
Color Config::getWaitingBackColor() { return grey(25); }

// The name is stored without checking that the skin has it; an unknown one stays stored and
// lookups use the default style.
void Config::setBackgroundStyleWithStyle(const std::string& style) {
  configDefaults().set(kStyleKey, style);
  configDefaults().synchronize();
}

}  // namespace lantrel
