#include "platform/Keychain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harl/base/KeychainOp.h"
#include "harl/tests/TestSupport.h"
#include "platform/Settings.h"

namespace harl {
namespace {

class KeychainOpTest : public testing::HomeFixture {};

TEST_F(KeychainOpTest, AddGetUpdateDelete) {
  EXPECT_TRUE(KeychainOp::deletePasswordItemWithUserName("absent"));

  EXPECT_FALSE(KeychainOp::updatePasswordItem("p", "user"));
  EXPECT_FALSE(KeychainOp::getPasswordItemForUserName("user").has_value());

  EXPECT_TRUE(KeychainOp::addPasswordItem("first", "user"));
  EXPECT_FALSE(KeychainOp::addPasswordItem("second", "user"));
  EXPECT_EQ(KeychainOp::getPasswordItemForUserName("user").value_or(""), "first");

  EXPECT_TRUE(KeychainOp::updatePasswordItem("third", "user"));
  EXPECT_EQ(KeychainOp::getPasswordItemForUserName("user").value_or(""), "third");

  // Access groups keep items apart.
  EXPECT_FALSE(KeychainOp::getPasswordItemForUserName("user", "group.a").has_value());
  EXPECT_TRUE(KeychainOp::addPasswordItem("in-group", "user", "group.a"));
  EXPECT_EQ(KeychainOp::getPasswordItemForUserName("user", "group.a").value_or(""), "in-group");
  EXPECT_EQ(KeychainOp::getPasswordItemForUserName("user").value_or(""), "third");

  EXPECT_TRUE(KeychainOp::deletePasswordItemWithUserName("user"));
  EXPECT_FALSE(KeychainOp::getPasswordItemForUserName("user").has_value());
  EXPECT_TRUE(KeychainOp::getPasswordItemForUserName("user", "group.a").has_value());
}

TEST_F(KeychainOpTest, BundleSeedIdMarkerCreatedOnce) {
  platform::Settings::set("harl.bundle_seed_id", "SEED42");
  std::vector<std::uint8_t> raw;
  EXPECT_EQ(keychain_->get("", "bundleSeedID", &raw), platform::Keychain::kItemNotFound);
  EXPECT_EQ(KeychainOp::getBundleSeedId().value_or(""), "SEED42");
  ASSERT_EQ(keychain_->get("", "bundleSeedID", &raw), platform::Keychain::kOk);
  std::string marker(raw.begin(), raw.end());
  EXPECT_EQ(marker.rfind("SEED42.", 0), 0u) << marker;

  // Found, not re-created: a changed setting does not change the stored prefix.
  platform::Settings::set("harl.bundle_seed_id", "OTHER");
  EXPECT_EQ(KeychainOp::getBundleSeedId().value_or(""), "SEED42");
  ASSERT_EQ(keychain_->get("", "bundleSeedID", &raw), platform::Keychain::kOk);
  EXPECT_EQ(std::string(raw.begin(), raw.end()), marker);
}

}  // namespace
}  // namespace harl
