#pragma once
// The product's transport half of the framework module set: the SSO packet module, the
// connection manager with its TCP engine, the server lists and their statistics, the
// connection-mode record, the Wi-Fi identity manager, the network environment over the
// reachability monitor, and the connection event reporter, handed to each other.
//
// `HarlAdapter` installs `MakeHarlTransportFactory()` as its module factory unless another one
// is registered; tests register fakes, or this factory with their own reachability and Wi-Fi
// sources.
//
// The modules are created on "harlthread" (the factory posts there and waits when called on
// another thread) because the network environment and the reachability monitor watch that
// thread's run loop. Modules reached only after the factory returns (the configuration module)
// are wired in by the packet module's `Init`, which the adapter runs on "harlthread".

#include <functional>
#include <memory>

#include "harl/HarlSDK/source/HarlAdapter.h"

namespace harl {

class IReachabilitySource;
class WifiInfoProvider;

struct HarlTransportOptions {
  // The network environment's reachability source; null: the system's.
  std::function<std::unique_ptr<IReachabilitySource>()> reachabilitySource;
  // The Wi-Fi name source; null: the process-wide Wi-Fi identity manager.
  std::function<std::unique_ptr<WifiInfoProvider>()> wifiInfo;
};

HarlModuleFactory MakeHarlTransportFactory(HarlTransportOptions options = {});

}  // namespace harl
