// The role-configuration controls over the fake engine's controls.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "av/client/SorelTorvelEngineCtrl.h"
#include "av/client/tests/support/ContextFixture.h"

namespace {

using avclient_test::ContextFixture;
using morvane::av::SorelCloudTorvelEngineCtrlImpl;
using morvane::av::SorelCustomTorvelEngineCtrlImpl;

class RoleConfigTest : public ContextFixture {
 protected:
  // Chooses which control the context offers: the tests use 1 for the cloud control and 2 for the
  // custom one. The type has to be in the parameter before the start, and the start's own result
  // is ignored.
  void StartWithType(std::int64_t type) {
    auto p = GoodStartParam();
    p->engineCtrlType = type;
    context_->startWithParam(p, [](std::int32_t, const auto&) {});
    // Runs the work queued on the main thread, so the controls can be fetched as soon as this
    // returns.
    main_->drain();
  }
};

TEST(RoleConfigJson, OnlyObjectsAndArraysCount) {
  struct Row {
    const char* json;
    bool ok;
  };
  // Being well-formed isn't enough: 42 and "text" are valid JSON but not containers. Text after
  // the closing brace and a trailing comma are refused as well.
  const Row rows[] = {
      {"{\"role\":\"a\"}", true}, {"[1,2]", true}, {"[1,2", false}, {"42", false},
      {"\"text\"", false},        {"", false},     {"{} x", false}, {"{\"a\":1,}", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(morvane::av::SorelIsJsonContainer(row.json), row.ok) << row.json;
}

// Deep nesting is a refusal, never an exception out of the parser (a 256-deep configuration used
// to end the process).
TEST(RoleConfigJson, DeepNestingIsAnswerNotACrash) {
  // nested(2, '[', ']', "") gives "[[]]", so `depth` is exactly the number of open containers.
  auto nested = [](int depth, char open, char close, const std::string& inner) {
    return std::string(depth, open) + inner + std::string(depth, close);
  };
  struct Row {
    std::string json;
    bool ok;
  };
  // The limit lies between 256 and 257 levels. The depth of 100000 shows that a refusal doesn't
  // depend on being close to the limit.
  const Row rows[] = {
      {nested(255, '[', ']', ""), true},
      {nested(256, '[', ']', ""), true},
      {nested(257, '[', ']', ""), false},
      {nested(100000, '[', ']', ""), false},
  };
  // With an empty inner text each level takes two characters, so half the size is the depth, a
  // shorter message than the text itself.
  for (const Row& row : rows)
    EXPECT_EQ(morvane::av::SorelIsJsonContainer(row.json), row.ok) << row.json.size() / 2;
  std::string objects;
  // Builds 300 well-formed nested objects around the number 1. Only their depth can cause the
  // refusal, so objects fall under a limit as arrays do.
  for (int i = 0; i < 300; ++i) objects += "{\"a\":";
  objects += "1" + std::string(300, '}');
  EXPECT_FALSE(morvane::av::SorelIsJsonContainer(objects));
}

TEST_F(RoleConfigTest, CloudDefaults) {
  StartWithType(1);
  // static_pointer_cast makes no run-time check; it is valid here only because type 1 was started.
  // A null control stays null through the cast, so the assertion below still catches it.
  auto cloud =
      std::static_pointer_cast<SorelCloudTorvelEngineCtrlImpl>(context_->cloudTorvelCtrl());
  ASSERT_NE(cloud, nullptr);
  struct Row {
    // Keeps an absent text apart from an empty one; both must give 1004.
    std::optional<std::string> json;
    std::int32_t code;
  };
  const Row rows[] = {
      {std::nullopt, 1004},
      {std::string(), 1004},
      {std::string("[1,"), 1004},
      {std::string("7"), 1004},
      {std::string("{\"video\":{}}"), 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(cloud->setDefaultParam(row.json), row.code) << row.json.value_or("<nil>");
  }
  EXPECT_EQ(engine_->cloudCtrl.received.size(), 1u);  // refused texts never reached the engine
  // The test's shared pointer keeps the control alive past the stop, so the next call reaches a
  // live object whose engine is gone.
  ASSERT_EQ(context_->stop(), 0);
  EXPECT_EQ(cloud->setDefaultParam(std::string("{}")), 1);  // unreachable
}

TEST_F(RoleConfigTest, CustomRoleList) {
  StartWithType(2);
  EXPECT_EQ(context_->cloudTorvelCtrl(), nullptr);
  auto custom =
      std::static_pointer_cast<SorelCustomTorvelEngineCtrlImpl>(context_->customTorvelCtrl());
  ASSERT_NE(custom, nullptr);
  struct Row {
    const char* what;
    std::optional<std::string> role, json;
    std::int32_t code;
  };
  // The order of the rows matters: "again" answers 1 only because "first" has already stored S1. A
  // missing or empty role and bad JSON answer 1004 and store nothing.
  const Row rows[] = {
      {"nil role", std::nullopt, std::string("{}"), 1004},
      {"first", std::string("S1"), std::string("{\"fps\":15}"), 0},
      {"again", std::string("S1"), std::string("{}"), 1},
      {"second", std::string("S2"), std::string("{}"), 0},
      {"bad json", std::string("S3"), std::string("{"), 1004},
      {"empty role", std::string(), std::string("{}"), 1004},
  };
  for (const Row& row : rows)
    EXPECT_EQ(custom->addParamByRole(row.role, row.json), row.code) << row.what;
  // Of the six rows only S1 and S2 were stored.
  EXPECT_EQ(custom->getParamCount(), 2);
  // The first role added became the default without a call to setDefaultRole.
  EXPECT_EQ(custom->getDefaultRole(), "S1");
  EXPECT_EQ(custom->setDefaultRole(std::string("S2")), 0);
  EXPECT_EQ(custom->getDefaultRole(), "S2");
  EXPECT_EQ(custom->setDefaultRole(std::string("S9")), 1);
  EXPECT_EQ(custom->setDefaultRole(std::nullopt), 1);
  EXPECT_EQ(custom->getRoleByIndex(1), "S2");
  // Indexes start at 0, so with two roles 2 is just past the end and gives an empty string.
  EXPECT_EQ(custom->getRoleByIndex(2), "");
  EXPECT_TRUE(custom->hasRole(std::string("S1")));
  EXPECT_FALSE(custom->hasRole(std::nullopt));
  // The refused second add of S1 carried "{}"; the first text is still there, so a repeat doesn't
  // overwrite.
  EXPECT_EQ(custom->getParamByRole(std::string("S1")), "{\"fps\":15}");
  EXPECT_EQ(custom->getParamByRole(std::string("S9")), "");
  custom->clear();
  EXPECT_EQ(custom->getParamCount(), 0);
  // Clearing drops the default along with the roles, so no default names a role that is no longer
  // listed.
  EXPECT_EQ(custom->getDefaultRole(), "");

  context_->destroy();  // no native object
  // Without the native object an add has a code of its own, 1101, unlike the 1 of a repeated role,
  // while the getters fall back to 0 and an empty string.
  EXPECT_EQ(custom->addParamByRole(std::string("S1"), std::string("{}")), 1101);
  EXPECT_EQ(custom->getParamCount(), 0);
  EXPECT_EQ(custom->getRoleByIndex(0), "");
}

}  // namespace
