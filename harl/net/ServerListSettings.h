#pragma once
// The built-in server addresses of the server lists, one settings record under "harl.".
//
//   harl.builtin_foreign    carrier group for an operator outside country code 460 (3 entries)
//   harl.builtin_group_a    carrier group A, and the TCP list's carrier default (5 entries)
//   harl.builtin_group_b    carrier group B: networks 46001, 46006, 46010 (5 entries)
//   harl.builtin_group_c    carrier group C: networks 46003, 46005 (5 entries)
//   harl.builtin_wifi       Wi-Fi group (4 entries)
//   harl.fallback_address   the address a pick returns when a list has nothing usable
//   harl.common_address     the address both TCP lists always carry
//
// A group is a comma-separated list of "host:port" entries. Defaults are loopback addresses
// on the ports the service uses (127.0.0.1 on 14000, 80 and 443, "localhost:8080"): the local
// stand-in serves the SSO link on 127.0.0.1:14000; the other entries are refused and skipped.
//
// Thread safety: any thread.

#include <string>
#include <vector>

namespace harl {

void RegisterServerListSettings();

enum class BuiltinGroup { kForeign, kGroupA, kGroupB, kGroupC, kWifi };

// The group's "host:port" entries, in order (empty entries dropped).
std::vector<std::string> BuiltinServerGroup(BuiltinGroup group);
std::string FallbackServerAddress();
std::string CommonServerAddress();

}  // namespace harl
