// The documents folder of the audio/video stack and the path it is made from.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "avbase/common/GetDocumentsDirectory.h"
#include "platform/Paths.h"

namespace {

// The length argument works both ways: it carries the capacity in and the length without the
// terminator out. A refused call leaves both it and the buffer alone.
TEST(DocumentsDirectory, DataFolderAlwaysTerminated) {
  char tmpl[] = "/tmp/lantrel_docs_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  setenv("LANTREL_HOME", tmpl, 1);
  const std::string want = platform::Paths::dataDir() + "/";
  // A prefix test: rfind from position 0 can match just at the start. It proves that the data
  // folder follows LANTREL_HOME before anything is compared with it.
  ASSERT_EQ(want.rfind(tmpl, 0), 0u);

  char buf[512];
  // Filled with a non-zero byte so that the terminator found later must have been written by the
  // call.
  std::memset(buf, 'x', sizeof buf);
  std::uint32_t len = sizeof buf;
  ASSERT_TRUE(morvane::av::GetDocumentsDirectory(buf, &len));
  EXPECT_EQ(len, want.size());
  EXPECT_EQ(std::string(buf), want);

  // For a result of N characters, capacities N-1 and N are refused and N+1 is the smallest that
  // works.
  struct Row {
    std::uint32_t capacity;
    bool written;
  } rows[] = {{static_cast<std::uint32_t>(want.size()) - 1, false},
              {static_cast<std::uint32_t>(want.size()), false},  // no room for the terminator
              {static_cast<std::uint32_t>(want.size()) + 1, true}};
  for (const Row& r : rows) {
    std::memset(buf, 'x', sizeof buf);
    len = r.capacity;
    EXPECT_EQ(morvane::av::GetDocumentsDirectory(buf, &len), r.written) << r.capacity;
    EXPECT_EQ(len, r.written ? want.size() : r.capacity);
    EXPECT_EQ(buf[0], r.written ? '/' : 'x');
    if (r.written) {
      EXPECT_EQ(buf[want.size()], 0);
    }
  }
  len = sizeof buf;
  EXPECT_TRUE(morvane::av::GetDocumentsDirectory(nullptr, &len));  // length only
  EXPECT_EQ(len, want.size());
  EXPECT_FALSE(morvane::av::GetDocumentsDirectory(buf, nullptr));
  std::system((std::string("rm -rf '") + tmpl + "'").c_str());
}

// Unlike the folder above, this path has no trailing slash, and the size is passed by value, so no
// length comes back.
TEST(DocumentsDirectory, PathIsWrittenOnlyWhenItFitsWithItsZero) {
  const std::string path = platform::Paths::dataDir();
  char buffer[256];
  std::memset(buffer, 0, sizeof(buffer));
  ASSERT_TRUE(morvane::av::GetDocumentsPath(buffer, sizeof(buffer)));
  EXPECT_EQ(std::string(buffer), path);
  EXPECT_NE(path.back(), '/');
  // Too small for the path and its zero: nothing is written.
  std::vector<char> small(path.size(), 'z');
  // The vector holds exactly path.size() bytes, one short of what the path and its zero need.
  EXPECT_FALSE(morvane::av::GetDocumentsPath(small.data(), small.size()));
  EXPECT_EQ(std::string(small.begin(), small.end()), std::string(path.size(), 'z'));
  EXPECT_FALSE(morvane::av::GetDocumentsPath(nullptr, 256));
  // The documents folder the device layer reads ends in "/".
  std::uint32_t length = sizeof(buffer);
  ASSERT_TRUE(morvane::av::GetDocumentsDirectory(buffer, &length));
  EXPECT_EQ(std::string(buffer, length), path + "/");
}

}  // namespace
