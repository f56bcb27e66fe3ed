#pragma once
// The ends of an end-to-end case against the loopback SSO service: the login through it that
// closes a set-up, and the tear-down that undoes what the case started.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "harl/HarlSDK/source/HarlSDK.h"
#include "harl/OMBRASDK/OmbraSDKProxy.h"
#include "imcore/src/ctx.h"
#include "orlet/IOSEnv.h"
#include "orlet/VixManager.h"
#include "orlet/tests/support/RemoveTree.h"
#include "platform/MainLoop.h"
#include "platform/Settings.h"
#include "tests/peer/sso/LoopbackSsoService.h"

namespace orlet::testing {

// Hands the access layer `service` as its SSO server, waits for the link's first ping and logs
// `identifier` in with `userSig`, pumping the main loop for at most a minute. A failure is
// fatal to the calling test: call it last in a set-up, or under ASSERT_NO_FATAL_FAILURE.
inline void loginThrough(peer::sso::LoopbackSsoService& service, const std::string& identifier,
                         const std::string& userSig) {
  auto sdk = harl::OmbraSDKProxy::sharedInstance().harlSDK();
  ASSERT_NE(sdk, nullptr);
  sdk->assignSSOSvr("127.0.0.1", service.port(), 0);
  ASSERT_TRUE(service.link().waitForPings(1));
  bool done = false;
  int32_t code = -1;
  VixManager::sharedInstance().login(
      identifier, userSig, [&] { done = true, code = 0; },
      [&](int32_t c, const std::string&) { done = true, code = c; });
  ASSERT_TRUE(
      platform::MainLoop::instance().runUntil([&] { return done; }, std::chrono::seconds(60)));
  ASSERT_EQ(code, 0);
}

// Shuts the core and the access layer down, drops the settings' overrides and removes the
// case's home folder. The core's requests still on the messaging SDK's bridge queue reach the
// access layer before it goes: the queue outlives the core, and a request it handed over later
// would meet a proxy being deleted, or make a fresh one in the removed home folder.
inline void endLoopbackCase(const std::filesystem::path& home) {
  imcore::IMCoreCtx::GetInstance().Shutdown();
  IOSEnv::instance().flushForTesting();
  harl::OmbraSDKProxy::resetForTesting();
  platform::Settings::clearOverrides();
  orlet::test::removeTree(home);
}

}  // namespace orlet::testing
