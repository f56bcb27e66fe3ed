// libFuzzer target: FuzzReceivePath (see libVELM/tests/support/VelmFuzz.h).
#include <cstddef>
#include <cstdint>

#include "libVELM/tests/support/VelmFuzz.h"

// Passes each fuzzer input to the shared receive-path harness and returns 0 to libFuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velm_fuzz::FuzzReceivePath(data, size);
  return 0;
}
