#pragma once
// The ticket-login SDK's user-facing texts in simplified Chinese, traditional Chinese and
// English. `wording(key)` reads the platform information's `lang` at every call: 1028 selects
// traditional Chinese, 1033 English, every other value simplified Chinese. A key without an entry
// comes back unchanged.
//
// Thread safety: any thread (the table is built once and only read afterwards).

#include <map>
#include <string>
#include <string_view>

namespace gant {

// Wording keys used in code.
inline constexpr const char* kWordingLoginFailed = "Tessel64_kWordingLoginFailed";
inline constexpr const char* kWordingReturnPkgErr = "Tessel64_kWordingReturnPkgErr";
inline constexpr const char* kWordingNetTimeOutAndTry = "Tessel64_kWordingNetTimeOutAndTry";
inline constexpr const char* kWordingNeedPic = "Tessel64_kWordingNeedPic";
inline constexpr const char* kWordingOK = "Tessel64_kWordingOK";

class Tessel64_OstrelWording {
 public:
  // The shared instance, created once on first use (thread-safe).
  static Tessel64_OstrelWording& singleton();

  Tessel64_OstrelWording();

  // The text of `key` in the current language, or `key` itself.
  std::string wording(std::string_view key) const;
  // The text of `key` for an explicit `lang` value.
  std::string wordingForLang(std::string_view key, int lang) const;

  // "ZHTW" for 1028, "EN" for 1033, "ZHCN" otherwise.
  static const char* langDesc(int lang);

  // The table: wording key followed directly by the language suffix → text.
  const std::map<std::string, std::string, std::less<>>& dict() const { return dict_; }

 private:
  std::map<std::string, std::string, std::less<>> dict_;
};

}  // namespace gant
