// Services found by name and interface.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/ComponentRegistry.h"

namespace {

// `RegistryGreeter` and `RegistryOther` are unrelated types, so one name shared by both shows that
// the interface is part of the key.
struct RegistryGreeter {
  virtual ~RegistryGreeter() = default;
  virtual std::string hello() = 0;
};
struct RegistryFakeGreeter : RegistryGreeter {
  std::string hello() override { return "fake"; }
};
struct RegistryOther {
  int value = 7;
};

TEST(ComponentRegistry, FindsByNameAndInterfaceOnly) {
  auto& registry = platform::ComponentRegistry::instance();
  // The registry is one instance for the whole process, so each test here starts by dropping what
  // earlier ones left.
  registry.clearForTesting();
  EXPECT_EQ(registry.get<RegistryGreeter>("Greeter"), nullptr);

  registry.put<RegistryGreeter>("Greeter", std::make_shared<RegistryFakeGreeter>());
  ASSERT_NE(registry.get<RegistryGreeter>("Greeter"), nullptr);
  EXPECT_EQ(registry.get<RegistryGreeter>("Greeter")->hello(), "fake");
  // Another interface under the same name finds nothing.
  EXPECT_EQ(registry.get<RegistryOther>("Greeter"), nullptr);
  EXPECT_EQ(registry.get<RegistryGreeter>("greeter"), nullptr);

  // A replaced service lives on while a user still holds it.
  std::shared_ptr<RegistryGreeter> held = registry.get<RegistryGreeter>("Greeter");
  registry.put<RegistryGreeter>("Greeter", std::make_shared<RegistryFakeGreeter>());
  EXPECT_EQ(held->hello(), "fake");
  // `held` keeps the first object alive, so the new one cannot share its address and the
  // comparison really tells them apart.
  EXPECT_NE(registry.get<RegistryGreeter>("Greeter"), held);

  // A second interface under the same name is an entry of its own: putting it leaves the first
  // one registered, and removing it removes only itself.
  registry.put<RegistryOther>("Greeter", std::make_shared<RegistryOther>());
  EXPECT_EQ(registry.get<RegistryOther>("Greeter")->value, 7);
  ASSERT_NE(registry.get<RegistryGreeter>("Greeter"), nullptr);
  registry.put<RegistryOther>("Greeter", nullptr);
  EXPECT_EQ(registry.get<RegistryOther>("Greeter"), nullptr);
  EXPECT_NE(registry.get<RegistryGreeter>("Greeter"), nullptr);
  registry.remove("Greeter");
  EXPECT_FALSE(registry.contains("Greeter"));
  registry.put<RegistryOther>("Other", std::make_shared<RegistryOther>());
  registry.clearForTesting();
  EXPECT_FALSE(registry.contains("Other"));
}

// Whoever keeps a lookup while the generation stays put must see every change move it.
TEST(ComponentRegistry, EveryChangeMovesTheGeneration) {
  auto& registry = platform::ComponentRegistry::instance();
  registry.clearForTesting();
  // The rows run in order on one table and build on each other: "replace" needs the entry from
  // "put", "put null" takes away what "second interface" added, and "clear" still finds the "O" of
  // "put again". Moving a row can turn it into a change that changes nothing.
  const struct {
    const char* change;
    std::function<void()> apply;
  } changes[] = {
      {"put", [&] { registry.put<RegistryGreeter>("G", std::make_shared<RegistryFakeGreeter>()); }},
      {"replace",
       [&] { registry.put<RegistryGreeter>("G", std::make_shared<RegistryFakeGreeter>()); }},
      {"second interface",
       [&] { registry.put<RegistryOther>("G", std::make_shared<RegistryOther>()); }},
      {"put null", [&] { registry.put<RegistryOther>("G", nullptr); }},
      {"remove", [&] { registry.remove("G"); }},
      {"put again", [&] { registry.put<RegistryOther>("O", std::make_shared<RegistryOther>()); }},
      {"clear", [&] { registry.clearForTesting(); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.change);
    const std::uint64_t before = registry.generation();
    c.apply();
    EXPECT_GT(registry.generation(), before);
    // Lookups must leave the generation alone, or reading would make a caller's kept result look
    // stale. Up to "put null" the name "G" is registered, from "remove" on it is missing, so hits
    // and misses are both covered.
    const std::uint64_t after = registry.generation();
    registry.get<RegistryGreeter>("G");
    registry.contains("G");
    EXPECT_EQ(registry.generation(), after);
  }
}

struct RegistryNeverRun {
  virtual ~RegistryNeverRun() = default;
};

// Looks up an interface nobody calls: its instance of `get` is still noted.
[[maybe_unused]] std::shared_ptr<RegistryNeverRun> RegistryLookUpNeverCalled() {
  // Compiling this call instantiates `get` for `RegistryNeverRun`, which the last test relies on.
  // Keep it uncalled, or that test no longer shows that the code need not run.
  return platform::ComponentRegistry::instance().get<RegistryNeverRun>("NeverRun");
}

TEST(ComponentRegistry, RemembersWhatWasLookedUpAndWhatCodeLooksUp) {
  using Key = platform::ComponentRegistry::Key;
  auto& registry = platform::ComponentRegistry::instance();
  registry.clearForTesting();
  registry.put<RegistryGreeter>("Logged", std::make_shared<RegistryFakeGreeter>());
  registry.put<RegistryOther>("Logged", std::make_shared<RegistryOther>());
  // The same lookup made twice must be logged once, and one that finds nothing is logged too.
  // "Logged" as `RegistryOther` is put but not looked up, so its count below must be 0.
  registry.get<RegistryGreeter>("Logged");
  registry.get<RegistryGreeter>("Logged");
  registry.get<RegistryOther>("Absent");

  const std::vector<Key> looked = registry.lookupsForTesting();
  const Key greeter{"Logged", typeid(RegistryGreeter).name()};
  const Key absent{"Absent", typeid(RegistryOther).name()};
  // Counted key by key, not compared whole, because the log outlives clearing and may hold lookups
  // of earlier tests.
  EXPECT_EQ(std::count(looked.begin(), looked.end(), greeter), 1);
  EXPECT_EQ(std::count(looked.begin(), looked.end(), absent), 1);
  EXPECT_EQ(std::count(looked.begin(), looked.end(), Key{"Logged", typeid(RegistryOther).name()}),
            0);
  // The entries are expected sorted, and the order of `typeid` names depends on the compiler, so
  // `min` and `max` work out which of the two comes first.
  EXPECT_EQ(registry.entriesForTesting(),
            (std::vector<Key>{std::min(greeter, Key{"Logged", typeid(RegistryOther).name()}),
                              std::max(greeter, Key{"Logged", typeid(RegistryOther).name()})}));
  // Clearing the table keeps the log.
  registry.clearForTesting();
  EXPECT_TRUE(registry.entriesForTesting().empty());
  EXPECT_EQ(registry.lookupsForTesting(), looked);

  // Interfaces are noted before `main`, also for code that never ran.
  const std::vector<std::string> interfaces =
      platform::ComponentRegistry::lookupInterfacesForTesting();
  // `binary_search` needs a sorted list, so this also relies on the interfaces coming back in
  // order.
  for (const char* type : {typeid(RegistryNeverRun).name(), typeid(RegistryGreeter).name()}) {
    EXPECT_TRUE(std::binary_search(interfaces.begin(), interfaces.end(), std::string(type)))
        << type;
  }
}

}  // namespace
