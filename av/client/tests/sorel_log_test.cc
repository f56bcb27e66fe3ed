// The engine log lines of the object API follow the writer registered at the moment of each
// line, on every thread, whenever it is put in, replaced or taken out; its console lines go to
// the same writer (not to the terminal) once there is one.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "av/client/SorelLog.h"
#include "av/client/tests/support/EngineLogLines.h"
#include "platform/ComponentRegistry.h"

namespace {

using avclient_test::EngineLogLines;

TEST(SorelEngineLog, LinesFollowTheWriterRegisteredAtTheTime) {
  auto& registry = platform::ComponentRegistry::instance();
  registry.remove(morvane::av::kAVEngineLogWriterName);
  // Logged with no writer: dropped. Both this thread and the worker have logged (and looked
  // for a writer) before one is registered.
  SOREL_ENGINE_LOG("SorelLogTest", "before %d", 1);
  std::promise<void> registered;
  std::promise<void> workerLogged;
  std::thread worker([&] {
    SOREL_ENGINE_LOG("SorelLogTest", "worker before");
    workerLogged.set_value();
    registered.get_future().wait();
    SOREL_ENGINE_LOG("SorelLogTest", "worker after");
  });
  workerLogged.get_future().wait();
  auto first = std::make_shared<EngineLogLines>();
  registry.put<morvane::av::AVEngineLogWriter>(morvane::av::kAVEngineLogWriterName, first);
  SOREL_ENGINE_LOG("SorelLogTest", "first %d", 2);
  registered.set_value();
  worker.join();
  EXPECT_EQ(first->Take(), (std::vector<std::string>{"first 2", "worker after"}));

  // Replaced: the next line goes to the new writer only.
  auto second = std::make_shared<EngineLogLines>();
  registry.put<morvane::av::AVEngineLogWriter>(morvane::av::kAVEngineLogWriterName, second);
  SOREL_ENGINE_LOG("SorelLogTest", "second");
  EXPECT_TRUE(first->Take().empty());
  EXPECT_EQ(second->Take(), std::vector<std::string>{"second"});

  // Taken out: nothing is written, and the log keeps no writer alive.
  std::weak_ptr<EngineLogLines> gone = second;
  second.reset();
  first.reset();
  registry.remove(morvane::av::kAVEngineLogWriterName);
  SOREL_ENGINE_LOG("SorelLogTest", "after");
  EXPECT_TRUE(gone.expired());

  // A writer registered under the name as another interface is not the log writer.
  registry.put<EngineLogLines>(morvane::av::kAVEngineLogWriterName,
                               std::make_shared<EngineLogLines>());
  SOREL_ENGINE_LOG("SorelLogTest", "other interface");
  EXPECT_EQ(registry.get<EngineLogLines>(morvane::av::kAVEngineLogWriterName)->Take().size(), 0u);
  registry.remove(morvane::av::kAVEngineLogWriterName);
}

// The console log carries traces and the quality figures (a block of lines every few seconds):
// with a writer they are the log file's information lines, one per line of text, and the
// terminal gets none; before start-up registers a writer they go to stderr.
TEST(SorelConsoleLog, GoesToTheLogFileLineByLineOnceThereIsAWriter) {
  struct Line {
    std::int32_t level;
    std::string module, text;
  };
  class Recorder : public morvane::av::AVEngineLogWriter {
   public:
    void Write(std::int32_t level, const char* module, const char*, std::int32_t, const char*,
               const std::string& text) override {
      lines.push_back({level, module, text});
    }
    std::vector<Line> lines;
  };
  auto& registry = platform::ComponentRegistry::instance();
  registry.remove(morvane::av::kAVEngineLogWriterName);
  testing::internal::CaptureStderr();
  morvane::av::SorelConsoleLog("before start-up %d", 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "before start-up 1\n");

  auto recorder = std::make_shared<Recorder>();
  registry.put<morvane::av::AVEngineLogWriter>(morvane::av::kAVEngineLogWriterName, recorder);
  testing::internal::CaptureStderr();
  morvane::av::SorelConsoleLog("%s", "基本信息:\n[RoomID=1000201\r\n\n接收参数:[lossRate=0.00%]\n");
  morvane::av::SorelConsoleLog("enableScreen error, ret:%d", 1003);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  registry.remove(morvane::av::kAVEngineLogWriterName);
  const std::vector<std::string> expected = {
      "基本信息:", "[RoomID=1000201", "接收参数:[lossRate=0.00%]", "enableScreen error, ret:1003"};
  ASSERT_EQ(recorder->lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(recorder->lines[i].text, expected[i]);
    EXPECT_EQ(recorder->lines[i].level, 2) << "the writer's information level";
    EXPECT_EQ(recorder->lines[i].module, "Console");
  }
}

}  // namespace
