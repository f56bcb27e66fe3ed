// The product's start-up, run as `lantrel` runs it (the messaging SDK's parts, then the facade's
// initialisation, which registers the facade's relay ports and runs the audio/video start-up and
// creates the context), with nothing registered by the test before or after: every service the
// product looks up by name (`AVStartupNames.h`) then holds the product's class, and every lookup
// the product made on the way is one of them; every interface the linked audio/video libraries
// look up anywhere has its rows. One process per case: the registry is process-wide.

#include <cxxabi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "av/client/AVStartupNames.h"
#include "harl/OMBRASDK/OmbraSDKProxy.h"
#include "imcore/src/ctx.h"
#include "kivra/KivraSDK.h"
#include "orlet/VixClassRegistry.h"
#include "platform/ComponentRegistry.h"
#include "platform/MainLoop.h"
#include "platform/Settings.h"

namespace {

using Key = platform::ComponentRegistry::Key;

std::string SwType(const std::string& mangled) {
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  std::string type = status == 0 && plain != nullptr ? plain : mangled;
  std::free(plain);
  return type;
}

std::string SwReadable(const Key& key) { return SwType(key.type) + " under \"" + key.name + "\""; }

class StartupWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() /
            ("avclient_startup_wiring_" + std::to_string(::getpid()));
    std::filesystem::remove_all(home_);
    setenv("LANTREL_HOME", home_.c_str(), 1);
    platform::MainLoop::instance().setMainThread();
  }
  void TearDown() override {
    imcore::IMCoreCtx::GetInstance().Shutdown();
    harl::OmbraSDKProxy::resetForTesting();
    platform::Settings::clearOverrides();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  std::filesystem::path home_;
};

TEST_F(StartupWiring, EveryNameTheProductLooksUpHoldsTheProductsClass) {
  auto& registry = platform::ComponentRegistry::instance();
  ASSERT_TRUE(registry.entriesForTesting().empty()) << "the test registers nothing";

  // As the client's live services start the SDK.
  orlet::registerOrletStartup();
  ASSERT_EQ(kivra::KivraSDK::getInstance().initSdk(1400000001, 36862), 0);
  ASSERT_NE(kivra::KivraSDK::getInstance().getAVContext(), nullptr);
  const std::vector<Key> looked = registry.lookupsForTesting();

  std::set<Key> table;
#define SW_ROW(Iface, kName)                      \
  table.insert(Key{kName, typeid(Iface).name()}); \
  EXPECT_NE(registry.get<Iface>(kName), nullptr)  \
      << #Iface " under \"" << kName << "\" after start-up";
  AV_STARTUP_NAMES(SW_ROW)
#undef SW_ROW

  // Rows outside this start-up's reach: registered by the client's main, or by nothing yet.
  std::set<std::string> otherTypes;
#define SW_OTHER_ROW(Iface, kName)         \
  otherTypes.insert(typeid(Iface).name()); \
  EXPECT_EQ(registry.get<Iface>(kName), nullptr) << #Iface " under \"" << kName << "\"";
  AV_CLIENT_MAIN_NAMES(SW_OTHER_ROW)
  AV_STARTUP_UNREGISTERED_NAMES(SW_OTHER_ROW)
#undef SW_OTHER_ROW

  // Every interface the linked product code looks up has its rows.
  std::set<std::string> tableTypes = otherTypes;
  for (const Key& key : table) tableTypes.insert(key.type);
  const std::vector<std::string> interfaces =
      platform::ComponentRegistry::lookupInterfacesForTesting();
  ASSERT_FALSE(interfaces.empty());
  for (const std::string& type : interfaces) {
    EXPECT_TRUE(tableTypes.count(type))
        << SwType(type) << ": an interface the product looks up has no row";
  }

  const std::vector<Key> entries = registry.entriesForTesting();
  const std::set<Key> registered(entries.begin(), entries.end());
  // Every lookup start-up and the context's creation made is a row, and registered.
  ASSERT_FALSE(looked.empty());
  for (const Key& key : looked) {
    EXPECT_TRUE(table.count(key)) << SwReadable(key) << " is looked up but not in the table";
    EXPECT_TRUE(registered.count(key)) << SwReadable(key) << " is looked up but not registered";
  }
}

}  // namespace
