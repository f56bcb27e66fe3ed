#pragma once
// Points the connection framework's built-in server addresses at loopback listeners: every
// built-in carrier group, the Wi-Fi group, the fallback address and the address both TCP lists
// carry ("harl.builtin_*", "harl.fallback_address", "harl.common_address"). The fallback and the
// both-lists address take the first listener. Destruction puts back the values seen at
// construction (in-process overrides; the environment and the settings file stay untouched).
//
// Pushed lists come from BuildServerListPackage (ServerListPeer.h); the fetched list from the
// server-list route on the HTTPS peer.
//
// Thread safety: create and destroy on the test's thread, before and after the framework runs.

#include <string>
#include <utility>
#include <vector>

namespace peer::sso {

class ServerListFixture {
 public:
  // `addresses`: "host:port" texts, at least one.
  explicit ServerListFixture(std::vector<std::string> addresses);
  // Listeners on one host ("127.0.0.1") at the given ports.
  ServerListFixture(const std::string& host, const std::vector<int>& ports);
  ~ServerListFixture();
  ServerListFixture(const ServerListFixture&) = delete;
  ServerListFixture& operator=(const ServerListFixture&) = delete;

  const std::vector<std::string>& addresses() const { return addresses_; }

  // The setting names the fixture overrides.
  static const std::vector<std::string>& SettingNames();

 private:
  std::vector<std::string> addresses_;
  std::vector<std::pair<std::string, std::string>> previous_;
};

}  // namespace peer::sso
