// The SDK logger's filter and console form, and the quality-report store on a real SQLite file.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "orlet/OMCustomLogger.h"
#include "orlet/QualityReportDAOImp.h"
#include "orlet/VixManager.h"
#include "orlet/tests/support/RemoveTree.h"
#include "platform/Paths.h"

namespace orlet {
namespace {

namespace fs = std::filesystem;

TEST(SdkLogger, FilterTable) {
  struct Case {
    int64_t managerLevel;
    bool ext;
    int32_t line;
    bool passes;
  };
  const Case cases[] = {
      {0, false, 1, false}, {1, false, 1, true}, {1, false, 2, false}, {2, false, 2, true},
      {2, false, 3, false}, {3, false, 3, true}, {4, false, 4, true},  {4, false, 5, false},
      {7, false, 7, true},  {7, false, 5, true}, {0, true, 4, true},   {1, true, 4, true},
  };
  OMCustomLogger& logger = OMCustomLogger::sharedInstance();
  for (const Case& c : cases) {
    VixManager::sharedInstance().setLogLevel(c.managerLevel);
    int calls = 0;
    if (c.ext) logger.setExtLogger([&](int64_t, const std::string&) { ++calls; });
    ::testing::internal::CaptureStderr();
    logger.log(c.line, "T", nullptr, nullptr, 0, "line");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err == "[T]line\n", c.passes)
        << "manager " << c.managerLevel << " ext " << c.ext << " line " << c.line;
    logger.setExtLogger(nullptr);
  }
  VixManager::sharedInstance().setLogLevel(4);
}

TEST(SdkLogger, WithoutACoreLinesGoToStderrAndTheCallbackReachesTheBlock) {
  ::testing::internal::CaptureStderr();
  VixLogf(2, "x=%d", 5);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Orlet]x=5\n");
  std::vector<std::pair<int64_t, std::string>> got;
  OMCustomLogger::sharedInstance().callback(3, "dropped: no block");
  OMCustomLogger::sharedInstance().setExtLogger(
      [&](int64_t l, const std::string& s) { got.emplace_back(l, s); });
  OMCustomLogger::sharedInstance().callback(3, "core line");
  OMCustomLogger::sharedInstance().setExtLogger(nullptr);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, 3);
  EXPECT_EQ(got[0].second, "core line");
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orlet_store_" + std::to_string(::getpid()));
    orlet::test::removeTree(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / QualityReportDAOImp::kFileName).string();
  }
  void TearDown() override { orlet::test::removeTree(dir_); }
  fs::path dir_;
  std::string path_;
};

TEST_F(StoreTest, AddFetchDeleteAndReopen) {
  QualityReportDAOImp store(path_);
  for (const char* body : {"one", "two", "three"}) {
    QualityReportItem it;
    it.data = body;
    ASSERT_EQ(store.addItem(it), 0);
  }
  std::vector<QualityReportItem> batch = store.fetchBatchItems(2);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_NE(batch[0].key, batch[1].key);
  std::set<std::string> seen{batch[0].data, batch[1].data};
  for (const auto& it : batch) EXPECT_EQ(store.deleteItem(it), 0);

  store.closeForTesting();  // rows live in the file, not the connection
  std::vector<QualityReportItem> rest = store.fetchBatchItems(10);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(seen.count(rest[0].data), 0u);
  EXPECT_TRUE(fs::exists(path_));

  // The insert statement kept from before the close belongs to the closed connection.
  QualityReportItem four;
  four.data = "four";
  ASSERT_EQ(store.addItem(four), 0);
  EXPECT_EQ(store.fetchBatchItems(10).size(), 2u);
}

TEST_F(StoreTest, EmptyAndBinaryBodies) {
  QualityReportDAOImp store(path_);
  QualityReportItem empty;
  ASSERT_EQ(store.addItem(empty), 0);
  QualityReportItem bin;
  bin.data = std::string("\0a\0b", 4);
  ASSERT_EQ(store.addItem(bin), 0);
  std::vector<QualityReportItem> all = store.fetchBatchItems(5);
  ASSERT_EQ(all.size(), 2u);
  std::multiset<std::string> bodies{all[0].data, all[1].data};
  EXPECT_EQ(bodies, (std::multiset<std::string>{"", std::string("\0a\0b", 4)}));
}

TEST_F(StoreTest, TwoThreadsFirstUseOpensOnce) {
  QualityReportDAOImp store(path_);
  std::thread a([&] { store.openDB(); });
  std::thread b([&] { store.fetchBatchItems(1); });
  a.join();
  b.join();
  EXPECT_EQ(store.openCountForTesting(), 1);
}

TEST_F(StoreTest, UnopenableFileFailsEveryOperation) {
  fs::create_directories(dir_ / "blocker");
  QualityReportDAOImp blocked((dir_ / "blocker").string());  // a folder is not a database
  QualityReportItem it;
  it.data = "x";
  EXPECT_EQ(blocked.addItem(it), -1);
  EXPECT_TRUE(blocked.fetchBatchItems(3).empty());
  EXPECT_EQ(blocked.deleteItem(it), -1);
}

TEST(StoreShared, LivesInTheDataFolder) {
  const fs::path home =
      fs::temp_directory_path() / ("orlet_store_home_" + std::to_string(::getpid()));
  setenv("LANTREL_HOME", home.c_str(), 1);
  EXPECT_EQ(QualityReportDAOImp::sharedInstance().path(),
            platform::Paths::join(platform::Paths::dataDir(), "vix_database_quallity_report.db"));
  orlet::test::removeTree(home);
}

}  // namespace
}  // namespace orlet
