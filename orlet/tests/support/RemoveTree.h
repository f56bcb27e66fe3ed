#pragma once

#include <filesystem>
#include <system_error>

namespace orlet::test {

// Removes a test home. Log threads of process-wide singletons may still be writing into it when
// a test ends, so a tree that does not go away at once is left behind rather than failing the test.
inline void removeTree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace orlet::test
