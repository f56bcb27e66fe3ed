#pragma once
// The GPU tests' guard. Without an EGL context a test is skipped on a developer's machine (no
// Mesa installed) but fails when the environment says CI=true: a CI machine without Mesa must
// not go green having tested nothing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/gpu/ProcessingContext.h"

namespace platform::gpu::testing {

enum class GpuVerdict { kRun, kSkip, kFail };

// What a GPU test does, given whether a context opened and the value of CI (null: unset).
inline GpuVerdict gpuVerdict(bool available, const char* ci) {
  if (available) return GpuVerdict::kRun;
  return ci != nullptr && std::strcmp(ci, "true") == 0 ? GpuVerdict::kFail : GpuVerdict::kSkip;
}

}  // namespace platform::gpu::testing

// At the top of a GPU test or its fixture's SetUp.
#define LANTREL_REQUIRE_GPU()                                                                    \
  do {                                                                                           \
    auto& lantrelGpu_ = ::platform::gpu::ProcessingContext::shared();                            \
    switch (::platform::gpu::testing::gpuVerdict(lantrelGpu_.available(), std::getenv("CI"))) { \
      case ::platform::gpu::testing::GpuVerdict::kRun:                                           \
        break;                                                                                   \
      case ::platform::gpu::testing::GpuVerdict::kFail:                                          \
        GTEST_FAIL() << "no GPU context under CI: " << lantrelGpu_.failureReason();              \
      case ::platform::gpu::testing::GpuVerdict::kSkip:                                          \
        GTEST_SKIP() << "no GPU context: " << lantrelGpu_.failureReason();                       \
    }                                                                                            \
  } while (0)
