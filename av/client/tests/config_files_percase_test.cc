// The local log and report level files in the documents folder: defaults, reading, writing back,
// the level tables and the log level setter.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "av/client/Config/AVLocalConfig.h"
#include "av/client/Proxy/AVContextParts.h"
#include "av/client/tests/support/RoleConfigSupport.h"
#include "platform/ComponentRegistry.h"

namespace {

using morvane::av::AVLogConfig;
using morvane::av::AVReportConfig;

// Runs the report and log level objects against real files, comparing file bytes before and after
// a load and a save. In each test the home folder is set up before the first config object is
// made, and later objects learn of earlier ones through the files. These two texts are what a save
// must produce, byte for byte, when there was nothing usable to load. The table rows, the level
// setter and the registry view are all measured against such exact texts.
constexpr char kCfReportDefault[] = "<config><report><Level>release</Level></report></config>";
constexpr char kCfLogDefault[] = "<config><log><Level>info</Level></log></config>";

// A file that cannot be opened yields the marker "<missing>", so an absent file and an empty one
// compare as different. Binary mode keeps the bytes as they are on disk.
std::string CfRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a following Load opens it. Earlier content is truncated.
void CfWrite(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ConfigFiles, EdgeCases) {
  avclient_test::TempHome home;
  const std::string reportPath = AVReportConfig().GetPath();
  const std::string logPath = AVLogConfig().GetPath();
  ASSERT_FALSE(reportPath.empty());
  const struct {
    const char* name;
    const char* reportText;  // null: no file
    const char* logText;
    // False covers both an absent file and an unusable one. An unknown level name or an empty
    // section still counts as loaded.
    bool reportLoads;
    // An unknown name gives 0, while a missing Level element falls back to the default 1: "loud"
    // reads 0, but <report/> reads 1.
    std::uint32_t reportLevel;
    std::uint32_t logLevel;
    const char* reportAfterSave;  // null: the defaults
    const char* logAfterSave;
    const char* reportBad;        // the ".bad" copy, null: none
  } rows[] = {
      {"no files: the defaults, written", nullptr, nullptr, false, 1, 2, nullptr, nullptr, nullptr},
      {"report debug", "<config><report><Level>debug</Level></report></config>", nullptr, true, 2,
       2, "<config><report><Level>debug</Level></report></config>", nullptr, nullptr},
      {"another root name reads the same",
       "<settings><report><Level>debug</Level></report></settings>",
       "<x><log><Level>verbose</Level></log></x>", true, 2, 4,
       "<config><report><Level>debug</Level></report></config>",
       "<config><log><Level>verbose</Level></log></config>", nullptr},
      {"a text-only section is unusable and kept as .bad",
       "<config><report>debug</report></config>", nullptr, false, 1, 2, nullptr, nullptr,
       "<config><report>debug</report></config>"},
      {"not XML at all is kept as .bad", "not xml", nullptr, false, 1, 2, nullptr, nullptr,
       "not xml"},
      {"an unknown level name is 0 and stays",
       "<config><report><Level>loud</Level></report></config>", nullptr, true, 0, 2,
       "<config><report><Level>loud</Level></report></config>", nullptr, nullptr},
      {"extra elements survive the round trip",
       "<config><extra><a>7</a></extra><report><Level>release</Level><x>1.5</x></report></config>",
       nullptr, true, 1, 2,
       "<config><extra><a>7</a></extra><report><Level>release</Level><x>1.500000</x></report>"
       "</config>",
       nullptr, nullptr},
      {"an empty section element is an empty object: the default level",
       "<config><report/></config>", nullptr, true, 1, 2, "<config><report /></config>", nullptr,
       nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one home, so leftovers would leak: the "not xml" row leaves a .bad copy, and
    // the row after it expects "<missing>" there.
    for (const std::string& p : {reportPath, logPath, reportPath + ".bad", logPath + ".bad"})
      std::remove(p.c_str());
    if (row.reportText != nullptr) CfWrite(reportPath, row.reportText);
    if (row.logText != nullptr) CfWrite(logPath, row.logText);
    AVReportConfig report;
    AVLogConfig log;
    EXPECT_EQ(report.Load(), row.reportLoads);
    log.Load();
    // Saving comes before the level checks, so they also show that a save leaves the level alone.
    // For "loud" the level stays 0 and the file keeps the word "loud".
    EXPECT_TRUE(report.Save());
    EXPECT_TRUE(log.Save());
    EXPECT_EQ(report.GetLevel(), row.reportLevel);
    EXPECT_EQ(log.GetLevel(), row.logLevel);
    EXPECT_EQ(log.IsVerbose(), row.logLevel == 4);
    EXPECT_EQ(CfRead(reportPath), row.reportAfterSave ? row.reportAfterSave : kCfReportDefault);
    EXPECT_EQ(CfRead(logPath), row.logAfterSave ? row.logAfterSave : kCfLogDefault);
    // Read after the save, so the copy of the unusable text must outlive the defaults written to
    // the main path.
    EXPECT_EQ(CfRead(reportPath + ".bad"), row.reportBad ? row.reportBad : "<missing>");
  }
}

// No Save is called here: SetLevel itself has to put the name in the file. Levels run from 1, so
// level 3 picks names[2], "debug".
TEST(ConfigFiles, SetLevelWritesTheLevelNames) {
  avclient_test::TempHome home;
  const char* const names[] = {"error", "info", "debug", "verbose"};
  for (int level = 1; level <= 4; ++level) {
    AVLogConfig log;
    log.Load();
    EXPECT_EQ(log.SetLevel(level), 0);
    EXPECT_EQ(CfRead(log.GetPath()),
              std::string("<config><log><Level>") + names[level - 1] + "</Level></log></config>");
    // A second object has no memory of the call, so its level can come from the file alone.
    AVLogConfig again;
    EXPECT_TRUE(again.Load());
    EXPECT_EQ(again.GetLevel(), static_cast<std::uint32_t>(level));
  }
  AVLogConfig log;
  log.Load();
  // The loop above ended at level 4, so the file now says verbose. 0 and 5 lie just outside the
  // accepted range of 1 to 4; a refusal returns 1004 and must leave the bytes unchanged.
  const std::string before = CfRead(log.GetPath());
  for (int bad : {0, 5, -1}) {
    EXPECT_EQ(log.SetLevel(bad), 1004);
    EXPECT_EQ(CfRead(log.GetPath()), before);
  }
}

TEST(ConfigFiles, TheContextViewWritesBothFilesAndSetsTheLogLevel) {
  avclient_test::TempHome home;
  morvane::av::RegisterAVLocalConfigLevels();
  // The lookup goes by name, so the registration above has to run first.
  auto levels = platform::ComponentRegistry::instance().get<morvane::av::AVLocalConfigLevels>(
      morvane::av::kAVLocalConfigLevelsName);
  ASSERT_TRUE(levels);
  EXPECT_EQ(levels->GetLevelWord(), "info");
  EXPECT_EQ(levels->GetReportModeWord(), "release");
  // Nothing has set a level yet, so both default files must already exist from registering the
  // view and reading its words.
  EXPECT_EQ(CfRead(AVReportConfig().GetPath()), kCfReportDefault);
  EXPECT_EQ(CfRead(AVLogConfig().GetPath()), kCfLogDefault);
  EXPECT_EQ(levels->SetLogLevel(3), 0);
  EXPECT_EQ(levels->GetLevelWord(), "debug");
  EXPECT_EQ(levels->SetLogLevel(9), 1004);
}

TEST(ConfigFiles, AnUnwritableFolderFailsTheSave) {
  // /dev/null is a device and not a folder, so no path below it can be created, whatever rights
  // the process has. The level must still read as the default 1.
  setenv("LANTREL_HOME", "/dev/null/lantrel", 1);
  AVReportConfig report;
  EXPECT_FALSE(report.Load());
  EXPECT_FALSE(report.Save());
  EXPECT_EQ(report.GetLevel(), 1u);
}

}  // namespace
