// The engine log lines of the object API follow the writer registered at the moment of each
// line, on every thread, whenever it is put in, replaced or taken out.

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

}  // namespace
