#include "av/client/Config/AVLocalConfig.h"

#include <tinyxml.h>

#include <cstdio>
#include <memory>

#include "av/client/AVFileBytes.h"
#include "av/client/Config/AVConfigConvert.h"
#include "av/client/Proxy/AVContextParts.h"
#include "avbase/common/GetDocumentsDirectory.h"
#include "platform/ComponentRegistry.h"
#include "platform/Paths.h"

namespace morvane::av {

namespace {

constexpr std::int32_t kLocalConfigBadLevel = 1004;

AVConfigValue LocalConfigDefault(const char* section, const char* level) {
  AVConfigValue inner(AVConfigValueType_Object);
  inner.SetMember("Level", AVConfigValue(level));
  AVConfigValue root(AVConfigValueType_Object);
  root.SetMember(section, inner);
  return root;
}

// Built once, on first use, and kept for the process.
const AVConfigValue& ReportDefault() {
  static const AVConfigValue* value = new AVConfigValue(LocalConfigDefault("report", "release"));
  return *value;
}
const AVConfigValue& LogDefault() {
  static const AVConfigValue* value = new AVConfigValue(LocalConfigDefault("log", "info"));
  return *value;
}
const std::map<std::string, std::uint32_t>& ReportLevels() {
  static const auto* levels =
      new std::map<std::string, std::uint32_t>{{"release", 1}, {"debug", 2}};
  return *levels;
}
const std::map<std::string, std::uint32_t>& LogLevels() {
  static const auto* levels = new std::map<std::string, std::uint32_t>{
      {"error", 1}, {"info", 2}, {"debug", 3}, {"verbose", 4}};
  return *levels;
}

// The context's view: each word is read from its file, which is written back at once so that
// both files exist afterwards (log file first, as the context asks for it first).
class LocalConfigLevelsService final : public AVLocalConfigLevels {
 public:
  std::string GetLevelWord() override {
    AVLogConfig config;
    config.Load();
    config.Save();
    return config.GetLevelName();
  }
  std::string GetReportModeWord() override {
    AVReportConfig config;
    config.Load();
    config.Save();
    return config.GetLevelName();
  }
  std::int32_t SetLogLevel(std::int32_t level) override {
    AVLogConfig config;
    config.Load();
    return config.SetLevel(level);
  }
};

}  // namespace

AVSimpleLocalConfig::AVSimpleLocalConfig(const char* fileName, const char* section,
                                         const AVConfigValue& defaults,
                                         const std::map<std::string, std::uint32_t>& levels)
    : m_fileName(fileName), m_section(section), m_defaults(defaults), m_levels(levels) {}

std::string AVSimpleLocalConfig::GetPath() const {
  char buffer[256];
  std::uint32_t length = sizeof buffer;
  if (!GetDocumentsDirectory(buffer, &length)) return std::string();
  return std::string(buffer, length) + m_fileName;
}

bool AVSimpleLocalConfig::IsUsable(const AVConfigValue& value) const {
  return value.IsObject() && value.GetMember(m_section).IsObject();
}

bool AVSimpleLocalConfig::Load() {
  m_keepBad = false;
  const std::string path = GetPath();
  std::string text;
  if (path.empty() || !ReadWholeFile(path, &text)) return false;
  TiXmlDocument document;
  document.Parse(text.c_str());
  const TiXmlElement* root = document.FirstChildElement();  // its name is not checked
  AVConfigValue value;
  if (root != nullptr) XmlToAVConfigValue(root, &value);
  if (!IsUsable(value)) {
    m_keepBad = true;
    return false;
  }
  m_value = value;
  return true;
}

bool AVSimpleLocalConfig::Save() {
  if (!IsUsable(m_value)) m_value = m_defaults;
  TiXmlElement root("config");
  AVConfigValueToXml(m_value, &root);
  TiXmlPrinter printer;
  printer.SetStreamPrinting();
  root.Accept(&printer);
  const std::string path = GetPath();
  if (path.empty()) return false;
  if (m_keepBad) {
    // The unusable file stays beside its replacement for the one who edited it.
    std::rename(path.c_str(), (path + ".bad").c_str());
    m_keepBad = false;
  }
  // Replaced whole: a process that ends during the write leaves the old file or the new one.
  return platform::Paths::writeFileAtomically(path, printer.CStr());
}

std::string AVSimpleLocalConfig::GetLevelName() const {
  if (IsUsable(m_value)) {
    const AVConfigValue level = m_value.GetMember(m_section).GetMember("Level");
    if (level.GetType() == AVConfigValueType_String) return level.AsString();
  }
  return m_defaults.GetMember(m_section).GetMember("Level").AsString();
}

std::uint32_t AVSimpleLocalConfig::GetLevel() const {
  auto it = m_levels.find(GetLevelName());
  return it == m_levels.end() ? 0 : it->second;
}

AVReportConfig::AVReportConfig()
    : AVSimpleLocalConfig("av_report_config.xml", "report", ReportDefault(), ReportLevels()) {}

AVLogConfig::AVLogConfig()
    : AVSimpleLocalConfig("av_config.xml", "log", LogDefault(), LogLevels()) {}

std::int32_t AVLogConfig::SetLevel(std::int32_t level) {
  static const char* const kNames[] = {"error", "info", "debug", "verbose"};
  if (level < 1 || level > 4) return kLocalConfigBadLevel;
  if (!IsUsable(m_value)) m_value = LogDefault();
  m_value["log"]["Level"] = AVConfigValue(kNames[level - 1]);
  Save();
  return 0;
}

void RegisterAVLocalConfigLevels() {
  auto& registry = platform::ComponentRegistry::instance();
  if (!registry.get<AVLocalConfigLevels>(kAVLocalConfigLevelsName)) {
    registry.put<AVLocalConfigLevels>(kAVLocalConfigLevelsName,
                                      std::make_shared<LocalConfigLevelsService>());
  }
}

}  // namespace morvane::av
