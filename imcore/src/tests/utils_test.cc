#include "imcore/src/utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "imcore/src/tests/support/test_util.h"

namespace imcore {
namespace {

using testing::TempDir;

bool Gunzip(const std::string& in, std::string* out) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char buf[65536];
  int r;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof(buf);
    r = inflate(&zs, Z_NO_FLUSH);
    if (r != Z_OK && r != Z_STREAM_END) break;
    out->append(buf, sizeof(buf) - zs.avail_out);
  } while (r != Z_STREAM_END);
  inflateEnd(&zs);
  return r == Z_STREAM_END && zs.avail_in == 0;
}

std::string RandomBytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    s[i] = static_cast<char>(seed >> 24);
  }
  return s;
}

TEST(CoreUtils, StringFormatAroundTheFirstBuffer) {
  for (size_t n : {0u, 1u, 1022u, 1023u, 1024u, 5000u}) {
    std::string s(n, 'x');
    EXPECT_EQ(string_format("%s", s.c_str()), s) << n;
  }
  EXPECT_EQ(string_format("%d-%s", 7, "ok"), "7-ok");
  EXPECT_EQ(string_format("a%cb", 0), "a") << "the text ends at the first NUL";
}

TEST(CoreUtils, HexAndDecimal) {
  const char ab01[] = {'\xAB', '\x01'};
  EXPECT_EQ(ToHexString(ab01, 2), "ab01");
  EXPECT_EQ(ToHexString(nullptr, 4), "");
  EXPECT_EQ(ToHexString(ab01, 0), "");
  EXPECT_EQ(UInt64ToString(18446744073709551615ull), "18446744073709551615");
  EXPECT_EQ(UInt64ToString(0), "0");
}

TEST(CoreUtils, Base64MatchesRfc4648) {
  const char* rows[][2] = {{"", ""},
                           {"f", "Zg=="},
                           {"fo", "Zm8="},
                           {"foo", "Zm9v"},
                           {"foob", "Zm9vYg=="},
                           {"fooba", "Zm9vYmE="},
                           {"foobar", "Zm9vYmFy"}};
  for (auto& row : rows) {
    EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(row[0]),
                           static_cast<int>(strlen(row[0]))),
              row[1])
        << row[0];
  }
  const unsigned char high[] = {0xFB, 0xFF};
  EXPECT_EQ(Base64Encode(high, 2), "+/8=");
}

TEST(CoreUtils, UrlEncodeTable) {
  struct {
    std::string in, out;
  } rows[] = {{"a b", "a%20b"},
              {"a/b", "a%2Fb"},
              {"~-._", "~-._"},
              {"AZaz09", "AZaz09"},
              {"+&=?", "%2B%26%3D%3F"},
              {"\x80\xff", "%80%FF"},
              {"\xc3\xa9", "%C3%A9"},
              {"", ""},
              {std::string(1, '\0'), "%00"}};
  for (auto& row : rows) EXPECT_EQ(UrlEncode(row.in), row.out) << row.in;
}

TEST(CoreUtils, MkDir) {
  TempDir dir;
  EXPECT_TRUE(MkDir(dir.path(), 0700)) << "an existing folder is accepted without mkdir";
  std::string sub = dir.path() + "/sub";
  EXPECT_TRUE(MkDir(sub, 0700));
  EXPECT_TRUE(std::filesystem::is_directory(sub));
  std::string file = dir.path() + "/file";
  std::ofstream(file) << "x";
  EXPECT_FALSE(MkDir(file, 0700));
  EXPECT_FALSE(MkDir(dir.path() + "/no/parent", 0700, /*quiet=*/true));
}

TEST(CoreUtils, ReadFileTail) {
  TempDir dir;
  std::string path = dir.path() + "/big";
  const std::string data = RandomBytes(12 * 1048576, 1);
  std::ofstream(path, std::ios::binary) << data;
  std::string out = "keep:";
  ASSERT_TRUE(ReadFileTail(path, out, 0));
  EXPECT_EQ(out.size(), 5u + 10485760u);
  EXPECT_TRUE(out.compare(5, std::string::npos, data, data.size() - 10485760) == 0);
  out.clear();
  ASSERT_TRUE(ReadFileTail(path, out, 20));
  EXPECT_TRUE(out == data);
  out = "untouched";
  EXPECT_FALSE(ReadFileTail(dir.path() + "/missing", out, 0));
  EXPECT_EQ(out, "untouched");
}

TEST(CoreUtils, CounterAndRandom) {
  std::atomic<uint64_t> counter{5};
  EXPECT_EQ(AtomicIncrement(&counter), 6u);
  EXPECT_EQ(AtomicIncrement(&counter), 7u);
  EXPECT_EQ(GetProcessStartTime(), GetProcessStartTime());
  EXPECT_LE(GetProcessStartTime()->load(), 0xFFFFFFFFull);
  std::random_device& rd = GetRandomDevice();
  EXPECT_EQ(&rd, &GetRandomDevice());
  uint64_t a = GetRandomU64(rd), b = GetRandomU64(rd);
  EXPECT_NE(a, b);
  (void)GetRandomU32(rd);
}

TEST(CoreUtils, GzipOutputAlwaysInflatesToATailOfTheInput) {
  TempDir dir;
  const std::string prefix = dir.path() + "/log_";
  struct {
    std::string data;
    int limit_mib;
  } rows[] = {
      {"hello log", 1},
      {std::string(3 * 1048576, 'a'), 1},  // compresses well: whole
      {RandomBytes(3 * 1048576, 7), 1},    // incompressible: only the newest part fits
      {RandomBytes(11 * 1048576, 9), 0},   // over the 10 MiB default
  };
  for (auto& row : rows) {
    std::string out, plain;
    ASSERT_TRUE(GzipViaTempFile(prefix, row.data, out, row.limit_mib));
    uint64_t limit = row.limit_mib == 0 ? 10485760u : row.limit_mib * 1048576u;
    EXPECT_LE(out.size(), limit);
    ASSERT_TRUE(Gunzip(out, &plain)) << "a stream that does not inflate";
    ASSERT_LE(plain.size(), row.data.size());
    EXPECT_TRUE(row.data.compare(row.data.size() - plain.size(), plain.size(), plain) == 0);
    EXPECT_GT(plain.size(), 0u);
  }
  std::string out;
  EXPECT_FALSE(GzipViaTempFile(prefix, "", out, 1));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "temporary files are removed";
}

TEST(CoreUtils, GzipCallsInOneSecondDoNotCollide) {
  TempDir dir;
  const std::string prefix = dir.path() + "/same_";
  std::string a = RandomBytes(2 * 1048576, 3), b = RandomBytes(2 * 1048576, 4);
  std::string out_a, out_b, plain_a, plain_b;
  bool ok_a = false, ok_b = false;
  std::thread ta([&] { ok_a = GzipViaTempFile(prefix, a, out_a, 20); });
  std::thread tb([&] { ok_b = GzipViaTempFile(prefix, b, out_b, 20); });
  ta.join();
  tb.join();
  ASSERT_TRUE(ok_a && ok_b);
  ASSERT_TRUE(Gunzip(out_a, &plain_a) && Gunzip(out_b, &plain_b));
  EXPECT_TRUE(plain_a == a);
  EXPECT_TRUE(plain_b == b);
}

}  // namespace
}  // namespace imcore
