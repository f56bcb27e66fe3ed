// The packet analysis log: lines, delayed saves on the caller's run loop (manual clock), one
// serial writer, the first save of a run replacing an old file, and the size bound.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "harl/net/PacketsAnalyseTool.h"
#include "harl/tests/TestSupport.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/RunLoopThread.h"

namespace harl {
namespace {

using namespace std::chrono_literals;

// Binary mode keeps the \r\n endings, so contents compare byte for byte. A missing file gives the
// same empty string as an empty one.
std::string CsvFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PacketCsvTest : public testing::HomeFixture {};

TEST_F(PacketCsvTest, TwoLinesATenthApartGiveTwoWritesAndTheFileEndsWithBoth) {
  platform::ManualClock clock(1'700'000'000'000);
  platform::RunLoopThread loop("caller", &clock);
  const std::string path = platform::Paths::dataDir() + "/PacketsAnalyse.csv";
  ASSERT_TRUE(platform::Paths::writeFileAtomically(path, "an earlier run\r\n"));
  {
    PacketsAnalyseTool tool(std::string(), &clock);
    EXPECT_EQ(tool.outPutFilePath(), path);
    EXPECT_EQ(CsvFile(path), "an earlier run\r\n");  // kept until the first save
    // Each call arms its own save, due 500 ms later on the loop it was made from: the line logged
    // at 0 ms is saved at 500 ms, the one logged at 100 ms at 600 ms.
    loop.postAndWait([&] { tool.analysePackets("im_open_msg.msg_send", 120, true); });
    clock.advance(100ms);
    loop.postAndWait([&] { tool.analysePackets("im_open_msg.msg_send", 48, false); });
    clock.advance(399ms);
    // The empty task gives the loop a turn at 499 ms, so a save already due would show in the
    // count.
    loop.postAndWait([] {});
    EXPECT_EQ(tool.flushForTesting(), 0);
    clock.advance(1ms);
    loop.postAndWait([] {});
    EXPECT_EQ(tool.flushForTesting(), 1);
    clock.advance(100ms);
    loop.postAndWait([] {});
    EXPECT_EQ(tool.flushForTesting(), 2);
    const std::string lines = tool.outPutString();
    EXPECT_TRUE(CsvFile(path) == lines);
    // The first line was logged before the clock moved, so its stamp is the clock's start, here in
    // seconds. Local time matches the log in whatever zone the test runs.
    std::time_t t = 1'700'000'000;
    std::tm local{};
    localtime_r(&t, &local);
    char hhmmss[16];
    std::strftime(hhmmss, sizeof(hhmmss), "%H:%M:%S", &local);
    EXPECT_EQ(lines.substr(0, lines.find("\r\n") + 2),
              std::string(hhmmss) + ",send,im_open_msg.msg_send,120,\r\n");
    EXPECT_NE(lines.find(",recv,im_open_msg.msg_send,48,\r\n"), std::string::npos);
  }
  loop.shutdown();
}

TEST_F(PacketCsvTest, WithoutARunLoopTheWriterSavesAndTheLogKeepsItsNewestMegabyte) {
  platform::ManualClock clock;
  const std::string path = home_ + "/own.csv";
  PacketsAnalyseTool tool(path, &clock);
  EXPECT_EQ(CsvFile(path), "");  // created empty
  const std::string command(1000, 'c');
  // 1100 lines of over 1000 characters pass 1.1 million, so the bound has to drop some.
  for (int i = 0; i < 1100; ++i) tool.analysePackets(command + std::to_string(i), i, true);
  const std::string out = tool.outPutString();
  EXPECT_LE(out.size(), PacketsAnalyseTool::kMaxOutput);
  EXPECT_EQ(out.find(command + "0,"), std::string::npos);  // the oldest lines went
  EXPECT_NE(out.find(command + "1099,"), std::string::npos);
  EXPECT_EQ(out.substr(2, 1), ":");  // starts with a whole line
  clock.advance(500ms);
  tool.flushForTesting();
  EXPECT_TRUE(CsvFile(path) == out);
}

}  // namespace
}  // namespace harl
