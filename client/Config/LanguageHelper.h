#pragma once
// Which language folder of the resources ("<name>.lproj/Localizable.strings") serves localized
// texts: the user-defaults entry "UserLanguage", else the first of the system's preferred
// languages (from a provider the program installs; none by default), else "en".
//
// Language names become folder names, so a name holding anything but letters, digits, "-" and
// "_" selects no folder of its own (the "en" folder serves instead).
//
// Main thread; one shared instance.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Defaults;
}

namespace lantrel {

class LanguageHelper {
 public:
  static constexpr const char* kUserLanguageKey = "UserLanguage";
  static constexpr const char* kFallbackLanguage = "en";
  static constexpr const char* kStringsFile = "Localizable.strings";

  using LanguagesProvider = std::function<std::vector<std::string>()>;

  static LanguageHelper& shareInstance();

  LanguageHelper();
  // A helper on another store, resources folder and provider (tests).
  LanguageHelper(platform::Defaults& defaults, std::string resourcesDir,
                 LanguagesProvider preferred);

  // Selects the language from "UserLanguage", storing the first preferred language there when
  // it is empty; "-CN" and "-US" are dropped from the name before the folder is looked up (the
  // stored name keeps them).
  void initUserLanguage();
  // Selects folder `language` (or "en" when it has none) and stores `language` when its folder
  // exists.
  void setLanguageWithLangeuage(const std::string& language);

  // The selected folder's text for `key`; the key itself when missing or when no folder is
  // selected.
  static std::string getStringWithKey(const std::string& key);
  std::string stringForKey(const std::string& key) const;

  // The selected folder ("" while none).
  const std::string& bundle() const { return bundle_; }

  // The system's preferred languages for the shared instance.
  static void setPreferredLanguagesProvider(LanguagesProvider provider);

 private:
  std::optional<std::string> folderOf(const std::string& language) const;
  void select(const std::string& folder);

  platform::Defaults* defaults_;
  std::string resourcesDir_;  // empty: resourcesDir() at each call
  LanguagesProvider preferred_;
  std::string bundle_;
  std::map<std::string, std::string> strings_;
};

// Reads a strings table ("key" = "value"; lines, // and /* */ comments, \" \\ \n escapes).
// Unreadable entries are skipped.
std::map<std::string, std::string> parseStringsTable(const std::string& text);

}  // namespace lantrel
