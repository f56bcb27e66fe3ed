// The process-wide transfer report store: each case runs in a process of its own.

#include <gtest/gtest.h>

#include <thread>

#include "imcore/third_party/falmo/tests/support/FalmoFakes.h"
#include "imcore/third_party/falmo/utils/TransReport.h"

namespace openfalmo {
namespace {

// Exercises the process-wide store: how a record's text is put together, whether two writers lose
// entries, and where formatted log lines go. A record has a header and a list of entries, which
// may be appended in either order; reading it puts the header first and closes the text with "}]"
// when there is a header.
TEST(FalmoReportStoreTest, HeaderEntriesGetCreateAndErase) {
  TransReportStore& store = TransReportStore::instance();
  EXPECT_EQ(store.append(7, 0, "%u_%d_%llu_%llu;", 12u, 0, 35ull, 2ull), 10);
  EXPECT_EQ(store.append(7, 1, "hdr|file:%s|seg_info:", "a.jpg"), 24);
  EXPECT_EQ(store.get(7), "hdr|file:a.jpg|seg_info:12_0_35_2;}]");
  EXPECT_EQ(store.append(7, 0, "%s", ""), 0) << "an empty text stores nothing";
  EXPECT_EQ(store.get(7), "hdr|file:a.jpg|seg_info:12_0_35_2;}]");

  EXPECT_EQ(store.get(8), "") << "get creates an empty record";
  EXPECT_TRUE(store.erase(8));
  EXPECT_TRUE(store.erase(7));
  EXPECT_FALSE(store.erase(7));
  store.clear(9);
  EXPECT_TRUE(store.erase(9)) << "clear creates the record";

  const std::string longPath(3000, 'p');
  store.append(10, 1, "file:%s|seg_info:", longPath.c_str());
  EXPECT_EQ(store.get(10), "file:" + longPath + "|seg_info:}]") << "a long header is kept whole";
}

TEST(FalmoReportStoreTest, TwoEngineThreadsAppendingLoseNoEntry) {
  TransReportStore& store = TransReportStore::instance();
  constexpr int kEach = 5000;
  auto writer = [&](char tag) {
    for (int i = 0; i < kEach; ++i) store.append(1, 0, "%c;", tag);
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  const std::string record = store.get(1);
  EXPECT_EQ(std::count(record.begin(), record.end(), 'a'), kEach);
  EXPECT_EQ(std::count(record.begin(), record.end(), 'b'), kEach);
  // Two characters per entry, two writers: 4 x 5000 = 20000. Without a header no closing "}]" is
  // added, so the size matches exactly.
  EXPECT_EQ(record.size(), 4u * kEach);
}

TEST(FalmoReportStoreTest, OwnSinkReceivesFormattedLines) {
  testing::CapturingSink engineSink;  // not the store's: nothing reaches it
  // The store is process-wide and may hold the sink after this case ends, so the lambda shares
  // ownership of the list.
  auto captured = std::make_shared<std::vector<std::string>>();
  auto sink = std::make_shared<LogSink>();
  sink->write = [captured](int32_t, const char*, const char*, int32_t, const std::string& t) {
    captured->push_back(t);
  };
  // No sink is set yet, so this line is lost and not kept for later.
  TransReportStore::instance().string_format(1, "f", "fn", 1, "dropped %d", 1);
  TransReportStore::instance().setSink(sink);
  TransReportStore::instance().string_format(1, "f", "fn", 1, "line %d", 2);
  ASSERT_EQ(captured->size(), 1u);
  EXPECT_EQ(captured->front(), "line 2");
  EXPECT_TRUE(engineSink.lines().empty());
}

}  // namespace
}  // namespace openfalmo
