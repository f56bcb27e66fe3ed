/*
 * Creates a temporary folder with mkdtemp; failure leaves the path empty, which the destructor
 * skips.
 */
#include "imcore/src/tests/support/test_util.h"

#include <stdlib.h>

#include <filesystem>

namespace imcore::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "imcore_test_XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  path_ = made ? made : "";
}

TempDir::~TempDir() {
  // Passed so that a failed removal is not thrown from the destructor.
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace imcore::testing
