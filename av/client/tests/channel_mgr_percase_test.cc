// The process's signalling channel and logger, and the log settings and line sinks read from it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "av/client/SorelAppChannelMgr.h"
#include "platform/ComponentRegistry.h"

namespace {

using morvane::av::SorelAppChannel;
using morvane::av::SorelAppChannelMgr;
using morvane::av::SorelChannelAndLogger;
using morvane::av::SorelLogger;

// Counts how many channels it was asked for, which is how the tests see when the manager creates
// one and when it keeps the one it has.
class ChannelMgrFactory : public morvane::av::SorelChannelFactory {
 public:
  int made = 0;
  std::shared_ptr<SorelChannelAndLogger> Create() override {
    ++made;
    auto channel = std::make_shared<SorelChannelAndLogger>();
    // Only the log path is answered; the channel's other functions stay unset.
    channel->getLogPath = [] { return std::optional<std::string>("/tmp/av-logs"); };
    return channel;
  }
};

class ChannelMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry and the manager both hold state for the whole process. They are cleared here
    // and again in TearDown, or a channel or logger from one test would answer in the next.
    platform::ComponentRegistry::instance().clearForTesting();
    SorelAppChannelMgr::ResetForTesting();
    relay = std::make_shared<ChannelMgrFactory>();
    https = std::make_shared<ChannelMgrFactory>();
    // Two factories under two names: the relay one serves the default type, the other serves
    // setHttpsInternalChannel. The made counters tell which of them was asked.
    platform::ComponentRegistry::instance().put<morvane::av::SorelChannelFactory>(
        morvane::av::kSorelORLETChannelName, relay);
    platform::ComponentRegistry::instance().put<morvane::av::SorelChannelFactory>(
        morvane::av::kSorelWendChannelName, https);
  }
  void TearDown() override {
    SorelAppChannelMgr::ResetForTesting();
    platform::ComponentRegistry::instance().clearForTesting();
  }
  std::shared_ptr<ChannelMgrFactory> relay;
  std::shared_ptr<ChannelMgrFactory> https;
};

TEST_F(ChannelMgrTest, TheFirstDemandMakesTheRelayChannelAndItsLogger) {
  // Registering a factory creates nothing; the channel is made by this first demand.
  std::shared_ptr<SorelAppChannel> channel = SorelAppChannelMgr::sharedInst();
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(relay->made, 1);
  std::shared_ptr<SorelLogger> logger = SorelAppChannelMgr::sharedLoggerInst();
  ASSERT_NE(logger, nullptr);
  // One object serves as both channel and logger. The two pointers have different base types, so
  // both are cast to the full type before they are compared.
  EXPECT_EQ(dynamic_cast<SorelChannelAndLogger*>(logger.get()),
            dynamic_cast<SorelChannelAndLogger*>(channel.get()));
  // A second demand gives the same object, and the factory is not asked again.
  EXPECT_EQ(SorelAppChannelMgr::sharedInst(), channel);
  EXPECT_EQ(relay->made, 1);
}

TEST_F(ChannelMgrTest, AnExternalLoggerSetFirstStays) {
  auto mine = std::make_shared<SorelLogger>();
  SorelAppChannelMgr::setExternalLogger(mine);
  // Creating the channel fills in the logger only if none is set. The relay object could log too,
  // but the logger set earlier is kept.
  ASSERT_NE(SorelAppChannelMgr::sharedInst(), nullptr);
  EXPECT_EQ(relay->made, 1);
  EXPECT_EQ(SorelAppChannelMgr::sharedLoggerInst(), mine);
}

TEST_F(ChannelMgrTest, ChannelTypes) {
  // 3 and -1 are not known types; they are ignored without an error and the type stays 0.
  for (std::int64_t ignored : {3, -1}) {
    SorelAppChannelMgr::setIMChannelType(ignored);
    EXPECT_EQ(SorelAppChannelMgr::getIMChannelType(), 0) << ignored;
  }
  SorelAppChannelMgr::setIMChannelType(1);
  // With type 1 the channel has to be supplied from outside, so the demand gives null and the
  // relay factory is not asked.
  EXPECT_EQ(SorelAppChannelMgr::sharedInst(), nullptr);
  EXPECT_EQ(relay->made, 0);
  // The internal channel is installed by an explicit call and works even while the type is 1.
  SorelAppChannelMgr::setHttpsInternalChannel();
  ASSERT_NE(SorelAppChannelMgr::sharedInst(), nullptr);
  EXPECT_EQ(https->made, 1);
  SorelAppChannelMgr::setHttpsInternalChannel();  // made once, kept
  EXPECT_EQ(https->made, 1);
  // Going back drops the internal channel. Since the type is still 1, no relay channel is made in
  // its place, and there is no logger either.
  SorelAppChannelMgr::setOrletChannel();
  EXPECT_EQ(SorelAppChannelMgr::sharedInst(), nullptr);  // type 1, no external channel
  EXPECT_EQ(SorelAppChannelMgr::sharedLoggerInst(), nullptr);
}

TEST_F(ChannelMgrTest, SettingTheCurrentChannelAgainKeepsIt) {
  auto channel = std::make_shared<SorelAppChannel>();
  SorelAppChannelMgr::setExternalChannel(channel);
  long before = channel.use_count();
  SorelAppChannelMgr::setExternalChannel(channel);
  // The count was taken after the first set, so it includes the manager's reference. Setting the
  // same channel again must neither add a reference nor drop the one held.
  EXPECT_EQ(channel.use_count(), before);
  EXPECT_EQ(SorelAppChannelMgr::sharedInst(), channel);
  EXPECT_EQ(relay->made, 0);
}

TEST_F(ChannelMgrTest, LogSettingsFromTheLogger) {
  struct Row {
    const char* what;
    std::function<std::shared_ptr<SorelLogger>()> make;
    std::int32_t size;
    bool write, print;
    std::string path;
  };
  // What a logger does not answer keeps its default: 52428800 bytes, which is 50 * 1024 * 1024,
  // writing and printing on, and an empty path. In the last row the path function exists but
  // returns no value, which also gives the empty path.
  const Row rows[] = {
      {"no logger", [] { return nullptr; }, 52428800, true, true, ""},
      {"path only",
       [] {
         auto l = std::make_shared<SorelLogger>();
         l->getLogPath = [] { return std::optional<std::string>("/var/av"); };
         return l;
       },
       52428800, true, true, "/var/av"},
      {"everything answered",
       [] {
         auto l = std::make_shared<SorelLogger>();
         l->getLogPath = [] { return std::optional<std::string>(); };
         l->isLogWrite = [] { return false; };
         l->isLogPrint = [] { return false; };
         l->maxFileSize = [] { return 1024; };
         return l;
       },
       1024, false, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SorelAppChannelMgr::setExternalLogger(row.make());
    // The start values differ from the defaults, so the row without a logger also proves that each
    // output is written.
    std::int32_t size = 0;
    bool write = false, print = false, app = false;
    std::string path = "unset";
    morvane::av::GetLogSettings(&size, &write, &print, &path, &app);
    EXPECT_EQ(size, row.size);
    EXPECT_EQ(write, row.write);
    EXPECT_EQ(print, row.print);
    EXPECT_EQ(path, row.path);
    EXPECT_TRUE(app);
  }
}

TEST_F(ChannelMgrTest, LineSinksReachOnlyALoggerThatAnswers) {
  morvane::av::SorelLogToReportSink("nobody", 1);  // no logger: nothing, no crash
  auto logger = std::make_shared<SorelLogger>();
  SorelAppChannelMgr::setExternalLogger(logger);
  // The logger is there but its function is not set, so the line is dropped. It is not kept for
  // later: after logToAPP is set, only "line c" arrives.
  morvane::av::SorelLogToAppSink("unanswered", 2);
  std::vector<std::string> report, app;
  logger->logToReport = [&](const std::string& l, std::int32_t level) {
    report.push_back(l + "/" + std::to_string(level));
  };
  morvane::av::SorelLogToReportSink("line a", 2);
  morvane::av::SorelLogToAppSink("line b", 3);
  // A null text is dropped even though the report function is set by now.
  morvane::av::SorelLogToReportSink(nullptr, 1);
  logger->logToAPP = [&](const std::string& l, std::int32_t level) {
    app.push_back(l + "/" + std::to_string(level));
  };
  morvane::av::SorelLogToAppSink("line c", 4);
  EXPECT_EQ(report, (std::vector<std::string>{"line a/2"}));
  EXPECT_EQ(app, (std::vector<std::string>{"line c/4"}));
}

}  // namespace
