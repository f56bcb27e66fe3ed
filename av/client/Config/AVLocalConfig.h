#pragma once
// The two local level files in the documents folder, which let a tester raise the AV stack's
// logging and reporting without a new build:
//   "av_config.xml"         <config><log><Level>info</Level></log></config>
//                           error 1, info 2, debug 3, verbose 4
//   "av_report_config.xml"  <config><report><Level>release</Level></report></config>
//                           release 1, debug 2
// (any other level name is 0). A held value is usable when it is an object whose section
// ("log", "report") is an object. `Load` takes a file's tree only when usable; `Save` writes the
// held value, the defaults when it is unusable. A file that was there but could not be used is
// kept as "<name>.bad" before `Save` replaces it, so a hand edit is never lost silently.
//
// Thread safety: one object per caller; the files are read and written by the context's
// construction and its log-level call on the main thread.

#include <cstdint>
#include <map>
#include <string>

#include "av/client/Config/AVConfigValue.h"

namespace morvane::av {

class AVSimpleLocalConfig {
 public:
  virtual ~AVSimpleLocalConfig() = default;
  virtual bool Load();
  // True when the file could be written.
  virtual bool Save();

  // The held section's Level when it is a string, else the default's.
  std::string GetLevelName() const;
  // `GetLevelName` through the level table; 0 for an unknown name.
  std::uint32_t GetLevel() const;
  AVConfigValue GetConfig() const { return m_value; }
  void SetConfig(const AVConfigValue& value) { m_value = value; }
  // The file's path: the documents folder and the file name.
  std::string GetPath() const;

 protected:
  AVSimpleLocalConfig(const char* fileName, const char* section, const AVConfigValue& defaults,
                      const std::map<std::string, std::uint32_t>& levels);
  bool IsUsable(const AVConfigValue& value) const;

  AVConfigValue m_value;  // null until loaded or set

 private:
  const char* m_fileName;
  const char* m_section;
  const AVConfigValue& m_defaults;
  const std::map<std::string, std::uint32_t>& m_levels;
  bool m_keepBad = false;  // the last Load found a file it could not use
};

class AVReportConfig : public AVSimpleLocalConfig {
 public:
  AVReportConfig();
};

class AVLogConfig : public AVSimpleLocalConfig {
 public:
  AVLogConfig();
  // 1..4: Level "error", "info", "debug", "verbose", saved; 0. Another number: 1004, nothing
  // changed.
  std::int32_t SetLevel(std::int32_t level);
  bool IsVerbose() const { return GetLevel() == 4; }
};

// Registers the context's view of both files (`AVLocalConfigLevels`) unless one is.
void RegisterAVLocalConfigLevels();

}  // namespace morvane::av
