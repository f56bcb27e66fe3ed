#pragma once
// What the machine says about itself, read in one place for every caller: the machine text
// (`uname().machine`, as "x86_64" or "aarch64"), the kernel release and the processor figures.
//
// Physical processors are the distinct (package, core) pairs under /sys/devices/system/cpu;
// logical ones are sysconf's configured count. The maximum frequency is cpufreq's
// cpuinfo_max_freq of the first processor (kHz in the file), 0 when the file is absent.
//
// Thread safety: any thread; the test override is guarded by a mutex.

#include <cstdint>
#include <optional>
#include <string>

namespace platform::SystemInfo {

// The machine text, or nullopt when uname fails (the override when one is set).
std::optional<std::string> machine();
// `uname().release`, or "" when uname fails.
std::string kernelRelease();
std::uint32_t physicalCpuCount();
std::uint32_t logicalCpuCount();
std::uint64_t cpuMaxFrequencyHz();

// Tests: the machine text in place of uname's; nullopt reads uname again.
void setMachineForTesting(const std::optional<std::string>& machine);

}  // namespace platform::SystemInfo
