// The main function of every test program.
//
// A test program may hold the tests of several source files: unity builds join a folder's test
// files into a few programs. "--gtest_filter=@<file>" runs (or, with --gtest_list_tests, lists)
// only the tests defined in <file>, a path relative to the source tree; CTest runs each file's
// tests that way under the file's own name. Any other filter works as usual, so a death test's
// child process, which is given its test's full name, runs just that test.
#include <cstdio>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// `where` is the file name the compiler recorded for a test: absolute, or relative to the folder
// it was compiled in.
bool lantrelTestDefinedIn(std::string_view where, std::string_view file) {
  if (where == file) return true;
  return where.size() > file.size() && where.ends_with(file) &&
         where[where.size() - file.size() - 1] == '/';
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  const std::string filter = GTEST_FLAG_GET(filter);
  if (!filter.empty() && filter[0] == '@') {
    const std::string file = filter.substr(1);
    std::string selected;
    const testing::UnitTest& all = *testing::UnitTest::GetInstance();
    for (int i = 0; i < all.total_test_suite_count(); ++i) {
      const testing::TestSuite& suite = *all.GetTestSuite(i);
      for (int j = 0; j < suite.total_test_count(); ++j) {
        const testing::TestInfo& test = *suite.GetTestInfo(j);
        if (!lantrelTestDefinedIn(test.file(), file)) continue;
        if (!selected.empty()) selected += ':';
        selected.append(suite.name()).append(".").append(test.name());
      }
    }
    if (selected.empty()) {
      std::fprintf(stderr, "this program defines no tests in %s\n", file.c_str());
      return 1;
    }
    GTEST_FLAG_SET(filter, selected);
  }
  return RUN_ALL_TESTS();
}
