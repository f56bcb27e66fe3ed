#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "harl/OMBRASDK/VoLockDictionary.h"
#include "platform/Value.h"

namespace harl {
namespace {

using StrDict = VoLockDictionary<std::string>;

TEST(VoLockDictionary, NilKeyOrObjectChangesNothingAndNilValueRemoves) {
  StrDict d;
  d.setObject(std::make_shared<std::string>("a"), "k");
  d.setObject(std::make_shared<std::string>("b"), std::nullopt);
  d.setObject(StrDict::Ptr(), "k");
  d.setValue(std::make_shared<std::string>("c"), std::nullopt);
  d.removeObjectForKey(std::nullopt);
  EXPECT_EQ(d.count(), 1u);
  ASSERT_NE(d.objectForKey("k"), nullptr);
  EXPECT_EQ(*d.objectForKey("k"), "a");
  EXPECT_EQ(d.objectForKey(std::nullopt), nullptr);

  d.setValue(nullptr, "k");
  EXPECT_EQ(d.objectForKey("k"), nullptr);
  EXPECT_EQ(d.count(), 0u);
}

TEST(VoLockDictionary, ValueReadByOneThreadSurvivesRemovalByAnother) {
  StrDict d;
  d.setObject(std::string("tinyid-42"), "id");
  StrDict::Ptr held = d.objectForKey("id");
  std::thread remover([&] { d.removeAllObjects(); });
  remover.join();
  EXPECT_EQ(d.objectForKey("id"), nullptr);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(*held, "tinyid-42");
}

TEST(VoLockDictionary, SnapshotsDoNotFollowLaterChanges) {
  StrDict d;
  d.setObject(std::string("1"), "a");
  d.setObject(std::string("2"), "b");
  d.setObject(std::string("2"), "c");
  auto keys = d.allKeys();
  auto values = d.allValues();
  d.removeObjectForKey("a");
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(values.size(), 3u);
  EXPECT_EQ(d.allKeysForObject("2"), (std::vector<std::string>{"b", "c"}));
  d.removeObjectsForKeys({"b", "zz"});
  EXPECT_EQ(d.allKeys(), (std::vector<std::string>{"c"}));
}

TEST(VoLockDictionary, AdoptedDictionaryIsShared) {
  auto shared = std::make_shared<StrDict::Map>();
  StrDict d(shared);
  (*shared)["direct"] = std::make_shared<std::string>("x");
  ASSERT_NE(d.objectForKey("direct"), nullptr);
  d.setObject(std::string("y"), "wrapped");
  EXPECT_EQ(shared->count("wrapped"), 1u);

  auto other = std::make_shared<StrDict::Map>();
  d.setDictionary(other);
  EXPECT_EQ(d.objectForKey("direct"), nullptr);
  auto fromClass = StrDict::dictionaryWithMutableDictionary(nullptr);
  EXPECT_EQ(fromClass->count(), 0u);
}

TEST(VoLockDictionary, ConcurrentWritersAndReaders) {
  StrDict d;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const std::string key = std::to_string(t) + "-" + std::to_string(i % 50);
        d.setObject(std::to_string(i), key);
        auto v = d.objectForKey(key);
        if (i % 3 == 0) d.removeObjectForKey(key);
        for (const auto& k : d.allKeys()) (void)d.objectForKey(k);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(d.count(), 200u);
}

TEST(VoLockDictionary, WritesJson) {
  StrDict d;
  d.setObject(std::string("100"), "alice");
  d.setObject(std::string("200"), "bob");
  const auto path =
      (std::filesystem::temp_directory_path() / ("vo_lock_" + std::to_string(getpid()) + ".json"))
          .string();
  for (bool atomically : {true, false}) {
    ASSERT_TRUE(d.writeToFile(path, atomically));
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    platform::Value v;
    ASSERT_TRUE(platform::Value::fromJson(ss.str(), &v)) << ss.str();
    EXPECT_EQ(*v["alice"].asString(), "100");
    EXPECT_EQ(*v["bob"].asString(), "200");
  }
  std::filesystem::remove(path);
  EXPECT_FALSE(d.writeToFile("/nonexistent-dir/x.json", true));
}

}  // namespace
}  // namespace harl
