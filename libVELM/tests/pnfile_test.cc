// The packet dump writer: header, records and the size limit that starts the file again.

#include "libVELM/PNFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace VELM_AACLIB_SDK;

namespace {

std::vector<std::uint8_t> PnFileRead(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  int c;
  while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<std::uint8_t>(c));
  std::fclose(f);
  return bytes;
}

}  // namespace

TEST(PnFile, HeaderRecordsAndSizeLimit) {
  char dir[] = "/tmp/pnfile_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/dump.prdl";
  {
    CPnFile file;
    ASSERT_EQ(file.Open(path.c_str()), 0);
    const std::uint8_t packet[3] = {0xAA, 0xBB, 0xCC};
    ASSERT_EQ(file.Write(0x0102030405LL, 7, 8, packet, 3), 0);
  }
  const std::vector<std::uint8_t> expect = {
      'P',  'R',  'D',  'L',  12,   0,    0,   0, 2, 0, 0, 0,              // header
      0x05, 0x04, 0x03, 0x02, 0x01, 0,    0,   0, 7, 0, 0, 0, 8, 0, 0, 0,  // time, user id
      3,    0,    0,    0,    0xAA, 0xBB, 0xCC};
  EXPECT_EQ(PnFileRead(path), expect);

  {
    CPnFile file;
    ASSERT_EQ(file.Open(path.c_str(), 10), 0);
    const std::uint8_t packet[6] = {1, 2, 3, 4, 5, 6};
    file.Write(1, 0, 0, packet, 6);
    file.Write(2, 0, 0, packet, 6);  // 12 bytes reach the limit: the file starts again
  }
  const auto bytes = PnFileRead(path);
  ASSERT_EQ(bytes.size(), 12u + 20u + 6u);
  EXPECT_EQ(bytes[12], 2);  // only the second record is left
  CPnFile closed;
  EXPECT_EQ(closed.Write(1, 0, 0, nullptr, 0), -1);
  std::remove(path.c_str());
  rmdir(dir);
}
