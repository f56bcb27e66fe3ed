// Hex dumps and interface lists.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>

#include "imcore/third_party/falmo/utils/HexDump.h"
#include "imcore/third_party/falmo/utils/InterfaceList.h"

namespace openfalmo {
namespace {

// Pins the exact text of the two hex formatters, including their size limits, and compares the
// interface lists with the host's own getifaddrs result. The interface case makes no assumption
// about which interfaces exist, so it also holds on a host with loopback only.
TEST(FalmoHexDumpTest, RowsColumnsAndTheCap) {
  const uint8_t three[] = {0x41, 0x00, 0x42};
  // The hex area is 40 characters wide, eight groups of five. "4100 42" uses 7 of them, so 33
  // spaces keep the text column in place.
  EXPECT_EQ(formatHexDump(three, 3), "0x0000: 4100 42" + std::string(33, ' ') + "A.B\n");
  EXPECT_EQ(formatHexDump(three, 0), "");

  std::vector<uint8_t> big(20000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
  const std::string dump = formatHexDump(big.data(), big.size());
  // A row is 8 characters of offset, 40 of hex, 16 of text and a newline, 65 in all.
  ASSERT_EQ(dump.size(), 1008u * 65) << "16128 bytes, 1008 rows of 65 characters";
  const std::string last = dump.substr(dump.size() - 65);
  // The last row starts at 1007 x 16 = 16112, which is 0x3ef0.
  EXPECT_EQ(last.substr(0, 8), "0x3ef0: ");
  EXPECT_EQ(last.substr(8, 40), "F0F1 F2F3 F4F5 F6F7 F8F9 FAFB FCFD FEFF ");
  EXPECT_EQ(last.substr(48), "................\n") << "bytes 0xF0-0xFF are not printable";
}

TEST(FalmoHexDumpTest, HexBytesSeparators) {
  std::vector<uint8_t> b(18);
  // Gives 00, 11, 22 up to FF; after that 16 x 17 = 272 wraps to 0x10 and 289 to 0x21.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 17);
  EXPECT_EQ(formatHexBytes(b.data(), b.size()),
            "0000: 00 11 22 33 - 44 55 66 77 | 88 99 AA BB - CC DD EE FF\n"
            "0010: 10 21 ");
  std::vector<uint8_t> huge(100000, 0xAB);
  EXPECT_LE(formatHexBytes(huge.data(), huge.size()).size(), kHexBytesMaxText);
}

TEST(FalmoInterfaceListTest, NeverLoopbackAndMaskZeroIsTheDirectWalk) {
  std::vector<InterfaceAddr> plain;
  listIpv4Interfaces(&plain);
  for (const auto& e : plain) {
    EXPECT_NE(e.text.rfind("127.", 0), 0u) << e.name;
  }
  std::vector<InterfaceAddrEx> v4, v6;
  listIpv4InterfacesByFlags(&v4, 0);
  listIpv6InterfacesByFlags(&v6, 0);
  for (const auto& e : v4) EXPECT_FALSE(e.flags & IFF_LOOPBACK) << e.name;
  for (const auto& e : v6) EXPECT_FALSE(e.flags & IFF_LOOPBACK) << e.name;

  std::vector<std::string> direct;
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // getifaddrs may return entries without an address, so the null test has to come before the
    // family is read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    if ((a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_RUNNING)) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    direct.push_back(std::string(a->ifa_name) + "/" + text);
  }
  freeifaddrs(list);
  std::vector<std::string> listed;
  for (const auto& e : v4) listed.push_back(e.name + "/" + e.text);
  // Comparing the vectors checks order as well as content.
  EXPECT_EQ(listed, direct);

  std::vector<InterfaceAddrEx> loopbackOnly;
  // Asking for loopback by its flag still yields nothing.
  EXPECT_FALSE(listIpv4InterfacesByFlags(&loopbackOnly, IFF_LOOPBACK));
  InterfaceAddr first;
  EXPECT_EQ(firstIpv4Interface(&first), !plain.empty());
  if (!plain.empty()) EXPECT_EQ(first.text, plain.front().text);
}

}  // namespace
}  // namespace openfalmo
