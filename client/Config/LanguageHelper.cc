#include "client/Config/LanguageHelper.h"

#include <sys/stat.h>

#include "client/Config/Config.h"
#include "platform/Defaults.h"
#include "platform/Paths.h"

namespace lantrel {

namespace {

LanguageHelper::LanguagesProvider& sharedProvider() {
  static LanguageHelper::LanguagesProvider provider;
  return provider;
}

bool isFolderName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void removeAll(std::string& text, const std::string& piece) {
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) {
    text.erase(at, piece.size());
  }
}

// One quoted text starting at text[i] == '"'; advances i past the closing quote.
bool readQuoted(const std::string& text, size_t& i, std::string* out) {
  out->clear();
  for (++i; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      ++i;
      return true;
    }
    if (c == '\\' && i + 1 < text.size()) {
      const char e = text[++i];
      out->push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
    } else {
      out->push_back(c);
    }
  }
  return false;
}

void skipBlanksAndComments(const std::string& text, size_t& i) {
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r') {
      ++i;
    } else if (text.compare(i, 2, "//") == 0) {
      const size_t end = text.find('\n', i);
      i = end == std::string::npos ? text.size() : end + 1;
    } else if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 2;
    } else {
      return;
    }
  }
}

}  // namespace

std::map<std::string, std::string> parseStringsTable(const std::string& text) {
  std::map<std::string, std::string> table;
  size_t i = 0;
  while (true) {
    skipBlanksAndComments(text, i);
    if (i >= text.size()) break;
    std::string key, value;
    bool ok = text[i] == '"' && readQuoted(text, i, &key);
    if (ok) {
      skipBlanksAndComments(text, i);
      ok = i < text.size() && text[i] == '=';
      if (ok) {
        ++i;
        skipBlanksAndComments(text, i);
        ok = i < text.size() && text[i] == '"' && readQuoted(text, i, &value);
      }
    }
    if (ok) table[key] = value;
    // Resynchronise at the end of the entry.
    const size_t semi = text.find(';', i);
    if (semi == std::string::npos) break;
    i = semi + 1;
  }
  return table;
}

LanguageHelper& LanguageHelper::shareInstance() {
  static LanguageHelper helper;
  return helper;
}

LanguageHelper::LanguageHelper()
    : defaults_(&platform::Defaults::standard()), preferred_([] {
        auto& provider = sharedProvider();
        return provider ? provider() : std::vector<std::string>();
      }) {}

LanguageHelper::LanguageHelper(platform::Defaults& defaults, std::string resourcesDir,
                               LanguagesProvider preferred)
    : defaults_(&defaults),
      resourcesDir_(std::move(resourcesDir)),
      preferred_(std::move(preferred)) {}

void LanguageHelper::setPreferredLanguagesProvider(LanguagesProvider provider) {
  sharedProvider() = std::move(provider);
}

std::optional<std::string> LanguageHelper::folderOf(const std::string& language) const {
  if (!isFolderName(language)) return std::nullopt;
  const std::string root = resourcesDir_.empty() ? resourcesDir() : resourcesDir_;
  const std::string folder = platform::Paths::join(root, language + ".lproj");
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return folder;
}

void LanguageHelper::select(const std::string& folder) {
  bundle_ = folder;
  strings_.clear();
  std::string text;
  if (!folder.empty() &&
      platform::Paths::readFile(platform::Paths::join(folder, kStringsFile), &text)) {
    strings_ = parseStringsTable(text);
  }
}

void LanguageHelper::initUserLanguage() {
  const platform::Value stored = defaults_->get(kUserLanguageKey);
  std::string language = stored.asString() ? *stored.asString() : std::string();
  if (language.empty()) {
    const std::vector<std::string> preferred =
        preferred_ ? preferred_() : std::vector<std::string>();
    if (!preferred.empty() && !preferred.front().empty()) {
      language = preferred.front();
      defaults_->set(kUserLanguageKey, language);
      defaults_->synchronize();
    }
  }
  removeAll(language, "-CN");
  removeAll(language, "-US");
  auto folder = folderOf(language);
  if (!folder) folder = folderOf(kFallbackLanguage);
  select(folder.value_or(std::string()));
}

void LanguageHelper::setLanguageWithLangeuage(const std::string& language) {
  auto folder = folderOf(language);
  if (folder) {
    defaults_->set(kUserLanguageKey, language);
    defaults_->synchronize();
  } else {
    folder = folderOf(kFallbackLanguage);
  }
  select(folder.value_or(std::string()));
}

std::string LanguageHelper::stringForKey(const std::string& key) const {
  auto it = strings_.find(key);
  return it == strings_.end() ? key : it->second;
}

std::string LanguageHelper::getStringWithKey(const std::string& key) {
  return shareInstance().stringForKey(key);
}

}  // namespace lantrel
