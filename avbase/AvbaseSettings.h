#pragma once
// The audio/video base library's implementer-chosen values, one settings record under "avbase.".
//
//   avbase.probe_ipv4   public IPv4 literal of the IPv4 reachability probe (UDP connect, port
//                       65535, nothing sent) and the name resolved to test NAT64 synthesis
//                       (default "8.8.8.8")
//   avbase.exit_wait_ms  longest wait of the process's end for the task threads to run their
//                       queued work and stop, ms of real time (default 3000), when no media
//                       teardown waited before: else the rest of the deadline that wait fixed;
//                       past it the process ends without static destructors
//
// Thread safety: any thread.

#include <string>

namespace morvane::av {

void RegisterAvbaseSettings();

std::string ProbeIpv4Setting();
// Never negative.
long long AvbaseExitWaitMs();

}  // namespace morvane::av
