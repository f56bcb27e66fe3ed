#pragma once
// What the framework's modules read of the network environment. The environment implements
// it; tests hand in fakes. Read on "harlthread".

namespace harl {

class IHarlNetworkEnv {
 public:
  virtual ~IHarlNetworkEnv() = default;
  // Reachability read live: 0 not reachable, 1 Wi-Fi, 2 WWAN.
  virtual int netStatus() = 0;
  // The network type byte of the SSO head: 0 not reachable, 1 Wi-Fi, 2 mobile.
  virtual int currentNetWorkType() = 0;
};

}  // namespace harl
