#pragma once
// Start-up bridges between the access layer and the login SDK, which know each other only
// through interfaces: the access layer reaches the login SDK as `harl::IGantHelper` (it
// initialises it once, with application version "1.0", and takes the SSO tickets it binds
// with), and the login SDK sends its "tessel64.*" packets and log lines through the access
// layer as `gant::OmbraSDKProxyInterface`.
//
// `registerOrletLoginBridges` registers both; `registerOrletStartup` runs it at start-up, before
// the SDK entry initialises the access layer (`VixManager::initSdk`).
//
// Thread safety: the bridges may be called from any thread.

#include <memory>

namespace gant {
class GantHelper;
class OmbraSDKProxyInterface;
}  // namespace gant

namespace harl {
class IGantHelper;
}  // namespace harl

namespace orlet {

// The login SDK `helper` as the access layer sees it.
std::shared_ptr<harl::IGantHelper> makeAccessLayerGantHelper(gant::GantHelper& helper);
// The shared access layer (`harl::OmbraSDKProxy::sharedInstance()`, looked up at each call) as
// the login SDK sees it.
std::shared_ptr<gant::OmbraSDKProxyInterface> makeLoginAccessLayer();

// Installs the login SDK's log sink, key store and packet transport, then registers the shared
// login SDK with the access layer and the shared access layer with the login SDK.
void registerOrletLoginBridges();

}  // namespace orlet
