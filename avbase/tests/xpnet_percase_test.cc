// Name resolution, IP-stack detection, local address and gateways on fixtures installed through
// the system table; socket primitives on loopback. One process per case: the table is
// process-wide.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "avbase/arch/xpnet.h"

namespace morvane::av {
namespace {

// The storage starts zeroed, so the port stays 0. `text` must be a numeric address, since
// inet_pton resolves no names.
sockaddr_storage v4(const char* text) {
  sockaddr_storage ss{};
  auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
  sa->sin_family = AF_INET;
  inet_pton(AF_INET, text, &sa->sin_addr);
  return ss;
}

sockaddr_storage v6(const char* text) {
  sockaddr_storage ss{};
  auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
  sa->sin6_family = AF_INET6;
  inet_pton(AF_INET6, text, &sa->sin6_addr);
  return ss;
}

// The result is a network-order word, directly comparable with `s_addr` and the addresses the
// library returns.
std::uint32_t ip(const char* text) { return xpnet_inet_addr(text); }

const char kRouteHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
// Default route via 192.168.1.1 on eth0 (the kernel prints the raw network-order word).
const char kRouteEth0[] = "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
// Read like the eth0 word, 010011AC holds the bytes AC 11 00 01 from the low end up, which is
// 172.17.0.1.
const char kRouteDocker[] = "docker0\t00000000\t010011AC\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
// 0A00000A is 10.0.0.10. The metric of 600 is worse than eth0's 100, which matters to the gateway
// test.
const char kRouteWlan[] = "wlan0\t00000000\t0A00000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";
// Unlike the IPv4 table, addresses here are hex digits in reading order: destination ::/0, an
// empty source, then next hop fe80::1. Flags 00000003 mean up and via a gateway.
const char kRoute6Default[] =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "fe800000000000000000000000000001 00000400 00000001 00000000 00000003 eth0\n";

// A scripted system: answers per (host, family), files, probes, interfaces.
struct Fixture {
  // An entry under AF_UNSPEC also serves queries for a specific family that has no entry of its
  // own.
  std::map<std::pair<std::string, int>, std::vector<sockaddr_storage>> answers;
  std::map<std::string, std::string> files;
  bool have4 = true, have6 = false;
  std::vector<XPNetInterface> interfaces;
  // Counts every resolver call, failed ones included, so a test can prove that a lookup never got
  // this far.
  int resolves = 0;

  // The closures capture `this` and read the members when called, so the fixture must stay alive
  // and in place while its table is installed.
  void install() {
    XPNetSystem s;
    s.resolve = [this](const std::string& host, int family, std::vector<sockaddr_storage>* out,
                       std::string* error) {
      ++resolves;
      auto it = answers.find({host, family});
      if (it == answers.end()) it = answers.find({host, AF_UNSPEC});
      if (it == answers.end()) {
        *error = "no such host";
        return -2;
      }
      for (const auto& ss : it->second) {
        // The filter can leave `out` empty while the call still returns 0. An AF_INET query
        // against an entry holding only IPv6 addresses is a success without answers, not "no such
        // host".
        if (family == AF_UNSPEC || ss.ss_family == family) out->push_back(ss);
      }
      return 0;
    };
    s.reachable = [this](int family) { return family == AF_INET ? have4 : have6; };
    s.readFile = [this](const std::string& path, std::string* content) {
      auto it = files.find(path);
      if (it == files.end()) return false;
      *content = it->second;
      return true;
    };
    s.interfaces = [this] { return interfaces; };
    xpnet_setSystemForTesting(&s);
  }
  // Runs before the members are destroyed, while the captured pointer is still valid. The table is
  // process-wide, so two fixtures must not overlap: the first to end would reset it for both.
  ~Fixture() { xpnet_setSystemForTesting(nullptr); }
};

TEST(XpNet, LiteralsSkipTheResolverAndListsAreCapped) {
  Fixture f;
  f.files["/proc/net/route"] = std::string(kRouteHeader) + kRouteEth0;  // IPv4 only
  std::vector<sockaddr_storage> many;
  for (int i = 1; i <= 12; ++i) many.push_back(v4(("10.0.0." + std::to_string(i)).c_str()));
  f.answers[{"three.example", AF_UNSPEC}] = {v4("10.0.0.1"), v4("10.0.0.2"), v4("10.0.0.3")};
  f.answers[{"many.example", AF_UNSPEC}] = many;
  f.answers[{"0.0.0.0", AF_UNSPEC}] = {v4("10.9.9.9")};
  f.install();
  bool flag = false;
  EXPECT_EQ(xpnet_gethostbyname("1.2.3.4", &flag), ip("1.2.3.4"));
  EXPECT_TRUE(flag);
  EXPECT_EQ(f.resolves, 0);
  EXPECT_EQ(xpnet_gethostbyname("0.0.0.0", &flag), ip("10.9.9.9"));  // goes to the resolver
  EXPECT_EQ(f.resolves, 1);
  // The word for this address equals the 0xFFFFFFFF that xpnet_inet_addr gives for bad text. The
  // lookup reaches the resolver, finds no entry and yields 0, at the cost of exactly one more
  // call.
  EXPECT_EQ(xpnet_gethostbyname("255.255.255.255", &flag), 0u);
  EXPECT_EQ(f.resolves, 2);

  xpnet_ipv4_list list{};
  EXPECT_TRUE(xpnet_gethostbyname_ex("5.6.7.8", &list, &flag));
  EXPECT_EQ(list.count, 1u);
  EXPECT_FALSE(xpnet_gethostbyname_ex("three.example", &list, &flag));  // the count tells
  ASSERT_EQ(list.count, 3u);
  EXPECT_EQ(list.addrs[0], ip("10.0.0.1"));
  EXPECT_EQ(list.addrs[2], ip("10.0.0.3"));
  xpnet_gethostbyname_ex("many.example", &list, &flag);
  EXPECT_EQ(list.count, 10u);
  // `list` still holds ten addresses from the call before, so a count of 0 shows that a failed
  // lookup clears it.
  xpnet_gethostbyname_ex("nowhere.example", &list, &flag);
  EXPECT_EQ(list.count, 0u);

  xpnet_addr_list addrs{};
  // `addrs` is not reset between calls: results accumulate, and the calls made once it is full
  // still return true.
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(xpnet_gethostbyname6_ex("three.example", &addrs, &flag));
  EXPECT_EQ(addrs.count, 10u);  // one per call, at most 10
  EXPECT_FALSE(xpnet_gethostbyname6_ex("nowhere.example", &addrs, &flag));
}

TEST(XpNet, StackTable) {
  const std::string route4 = std::string(kRouteHeader) + kRouteEth0;
  struct Row {
    const char* what;
    bool have4, have6;
    bool route4, route6;
    const char* resolv;
    bool synthesizes;
    int kind;
  };
  // The four dual rows have the same routes and differ in name servers and synthesis. One IPv4
  // name server gives 1 even though the resolver synthesizes, and without name servers the result
  // is 3, again despite synthesis.
  const Row rows[] = {
      {"IPv4 only", true, false, true, false, "nameserver 1.1.1.1\n", false, 1},
      {"IPv6 only with NAT64", false, true, false, true, "", true, 2},
      {"IPv6 only without NAT64", false, true, false, true, "", false, 3},
      {"dual, IPv6-only name servers, synthesis", true, true, true, true,
       "nameserver 2001:db8::53\n", true, 2},
      {"dual, IPv6-only name servers, no synthesis", true, true, true, true,
       "nameserver 2001:db8::53\n", false, 3},
      {"dual, IPv4 name server", true, true, true, true, "nameserver 10.0.0.53\n", true, 1},
      {"dual, no name servers", true, true, true, true, "# empty\n", true, 3},
      {"nothing", false, false, false, false, "", false, 0},
  };
  for (const Row& r : rows) {
    Fixture f;
    f.have4 = r.have4;
    f.have6 = r.have6;
    if (r.route4) f.files["/proc/net/route"] = route4;
    if (r.route6) f.files["/proc/net/ipv6_route"] = kRoute6Default;
    f.files["/etc/resolv.conf"] = r.resolv;
    // 64:ff9b::/96 is the well-known NAT64 prefix, with the IPv4 address in the last 32 bits:
    // 808:808 is 08 08 08 08, or 8.8.8.8.
    f.answers[{"8.8.8.8", AF_UNSPEC}] = r.synthesizes
                                            ? std::vector<sockaddr_storage>{v6("64:ff9b::808:808")}
                                            : std::vector<sockaddr_storage>{v4("8.8.8.8")};
    f.install();
    EXPECT_EQ(xpnet_getipstack(), r.kind) << r.what;
  }
}

TEST(XpNet, Nat64Conversions) {
  Fixture f;
  f.answers[{"10.1.2.3", AF_UNSPEC}] = {v4("10.1.2.3"), v6("64:ff9b::a01:203")};
  f.install();
  in6_addr a6{};
  inet_pton(AF_INET6, "64:ff9b::a01:203", &a6);
  in_addr a4{};
  ASSERT_TRUE(getipv4fromipv6(a6, &a4));
  EXPECT_STREQ(xpnet_iptostr(a4.s_addr), "10.1.2.3");
  // The last 32 bits are unchanged and only the prefix differs, so the refusal must come from the
  // prefix check.
  inet_pton(AF_INET6, "2001:db8::a01:203", &a6);
  EXPECT_FALSE(getipv4fromipv6(a6, &a4));

  char buf[46];
  ASSERT_TRUE(xpnet_ipv4toipv6("10.1.2.3", buf, sizeof buf));
  EXPECT_STREQ(buf, "64:ff9b::10.1.2.3");
  // The text needs just 18 bytes with its terminator, yet 45 is refused: the buffer must have room
  // for the longest IPv6 text, 46 bytes, whatever the address.
  EXPECT_FALSE(xpnet_ipv4toipv6("10.1.2.3", buf, 45));
  EXPECT_FALSE(xpnet_ipv4toipv6(nullptr, buf, sizeof buf));

  // An IPv6-only network hands back the IPv4 addresses behind synthesized answers.
  f.have4 = false;
  f.have6 = true;
  f.files["/proc/net/ipv6_route"] = kRoute6Default;
  f.answers[{"8.8.8.8", AF_UNSPEC}] = {v6("64:ff9b::808:808")};
  // Stored under AF_INET6 alone, so a lookup asking for AF_INET or AF_UNSPEC would fail here.
  f.answers[{"room.example", AF_INET6}] = {v6("64:ff9b::a01:203")};
  f.install();
  xpnet_ipv4_list list{};
  bool flag = false;
  EXPECT_TRUE(xpnet_gethostbyname_ex("room.example", &list, &flag));
  ASSERT_EQ(list.count, 1u);
  EXPECT_EQ(list.addrs[0], ip("10.1.2.3"));
}

TEST(XpNet, LocalAddressPreference) {
  auto iface = [](const char* name, const char* addr, bool up = true, bool loopback = false) {
    XPNetInterface i;
    i.name = name;
    i.addr = ip(addr);
    i.netmask = ip("255.255.255.0");
    i.up = up;
    i.loopback = loopback;
    return i;
  };
  struct Row {
    const char* what;
    std::vector<XPNetInterface> list;
    const char* chosen;
  };
  const Row rows[] = {
      {"en0 before a bridge listed after it",
       {iface("lo", "127.0.0.1", true, true), iface("en0", "192.168.1.5"),
        iface("bridge0", "10.0.0.1")},
       "192.168.1.5"},
      {"eth and wl names are preferred too",
       {iface("br0", "10.0.0.1"), iface("wlp2s0", "192.168.7.7")},
       "192.168.7.7"},
      {"the last other interface is the fallback",
       {iface("br0", "10.0.0.1"), iface("tun0", "10.8.0.2")},
       "10.8.0.2"},
      {"lo, vmnet, vnic, usb and 0.x are skipped",
       {iface("lo0", "10.1.1.1"), iface("vmnet1", "10.2.2.2"), iface("vnic0", "10.3.3.3"),
        iface("usb0", "10.4.4.4"), iface("br0", "0.1.2.3"), iface("tap0", "10.5.5.5")},
       "10.5.5.5"},
      {"down interfaces fall to the second walk", {iface("eth0", "10.6.6.6", false)}, "10.6.6.6"},
      {"169.x is refused in the second walk",
       {iface("lo", "127.0.0.1", true, true), iface("vmnet8", "169.254.3.3")},
       "0.0.0.0"},
  };
  for (const Row& r : rows) {
    Fixture f;
    f.interfaces = r.list;
    f.install();
    EXPECT_STREQ(xpnet_iptostr(xpnet_getlocalip()), r.chosen) << r.what;
  }
  Fixture f;
  f.interfaces = {iface("lo", "127.0.0.1", true, true), iface("x", "169.254.1.1"),
                  iface("eth0", "192.168.1.5")};
  f.install();
  std::uint32_t addr = 0, mask = 0;
  EXPECT_EQ(xpnet_getlocalsubnet(&addr, &mask), ip("192.168.1.0"));
  EXPECT_TRUE(xpnet_issamesubnet(ip("192.168.1.77"), mask, ip("192.168.1.0")));
}

TEST(XpNet, GatewaysFromRouteTables) {
  Fixture f;
  f.files["/proc/net/route"] = std::string(kRouteHeader) + kRouteEth0 + kRouteDocker + kRouteWlan;
  f.files["/proc/net/ipv6_route"] = kRoute6Default;
  f.install();
  in_addr gw{};
  ASSERT_EQ(getdefaultgateway(&gw), 0);
  // Neither table order nor metric favours eth0: wlan0 is read last and wins despite its 600.
  EXPECT_STREQ(xpnet_iptostr(gw.s_addr), "10.0.0.10");  // the last accepted route wins
  in6_addr gw6{};
  ASSERT_EQ(getdefaultgateway6(&gw6), 0);
  char text[46];
  inet_ntop(AF_INET6, &gw6, text, sizeof text);
  EXPECT_STREQ(text, "fe80::1");
  // With docker0 alone the lookup fails, so that route is refused even when there is no other.
  f.files["/proc/net/route"] = std::string(kRouteHeader) + kRouteDocker;
  f.files.erase("/proc/net/ipv6_route");
  f.install();
  EXPECT_EQ(getdefaultgateway(&gw), -1);
  EXPECT_EQ(getdefaultgateway6(&gw6), -1);
  f.files["/etc/resolv.conf"] =
      "# comment\nnameserver 10.0.0.53\nnameserver ::1\nsearch x\nnameserver 1.1.1.1\n"
      "nameserver 8.8.4.4\n";
  f.install();
  xpnet_dns_list servers;
  ASSERT_TRUE(xpnet_getdnsservers(&servers));
  // Four name servers are listed and three are kept, in file order, which puts ::1 at index 1.
  ASSERT_EQ(servers.GetCount(), 3u);
  EXPECT_EQ(servers[1].ss_family, AF_INET6);
}

TEST(XpNet, IpToStrIsPerThread) {
  const char* mine = xpnet_iptostr(ip("1.1.1.1"));
  std::string other;
  std::thread([&] {
    const char* theirs = xpnet_iptostr(ip("2.2.2.2"));
    // Copied inside the thread, because the text belongs to that thread and may not outlive it.
    other = theirs;
  }).join();
  // `mine` was taken before the other thread's call, so a buffer shared by both would now read
  // 2.2.2.2.
  EXPECT_STREQ(mine, "1.1.1.1");
  EXPECT_EQ(other, "2.2.2.2");
}

TEST(XpSocket, LoopbackPrimitives) {
  EXPECT_FALSE(xpsocket_close(-1));
  EXPECT_EQ(xpsocket_send(-1, "x", 1), 0);
  std::int64_t udp = xpsocket_create(false, false);
  ASSERT_NE(udp, -1);
  // Port 0 lets the system pick a free port, which getsockname then reports.
  ASSERT_TRUE(xpsocket_bind(udp, ip("127.0.0.1"), 0));
  std::uint32_t boundIp = 0;
  std::uint16_t port = 0;
  ASSERT_TRUE(xpsocket_getsockname(udp, &boundIp, &port));
  EXPECT_TRUE(xpsocket_isipv4(udp));
  EXPECT_EQ(xpsocket_sendto(udp, "abc", 3, "127.0.0.1", 0), 0);
  EXPECT_EQ(xpsocket_sendto(udp, "abc", 0, "127.0.0.1", port), 0);
  EXPECT_EQ(xpsocket_sendto(udp, "abc", 3, "localhost", port), 0);  // literals only
  EXPECT_EQ(xpsocket_sendto(udp, "abc", 3, "127.0.0.1", port), 3);
  char buf[16];
  std::uint32_t from = 0;
  std::uint16_t fromPort = 0;
  int n = -1;
  // The socket sends to itself and the read may come up empty at first, so it polls, sleeping 1 ms
  // after each empty try, up to 1000 times.
  for (int i = 0; i < 1000 && n <= 0; ++i) {
    n = xpsocket_recvfrom(udp, buf, sizeof buf, &from, &fromPort);
    if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(n, 3);
  EXPECT_EQ(fromPort, port);
  xp::strutf8 text;
  std::uint16_t textPort = 0;
  ASSERT_TRUE(xpsocket_getsocknamestr(udp, &text, &textPort));
  EXPECT_STREQ(text.c_str(), "127.0.0.1");
  EXPECT_EQ(textPort, port);
  EXPECT_TRUE(xpsocket_close(udp));

  std::int64_t listener = xpsocket_create(true, true);
  ASSERT_TRUE(xpsocket_bind(listener, ip("127.0.0.1"), 0));
  ASSERT_TRUE(xpsocket_listen(listener, 4));
  ASSERT_TRUE(xpsocket_getsockname(listener, &boundIp, &port));
  std::int64_t client = xpsocket_create(true, false);
  // The kernel completes the handshake through the listen queue, so connecting can succeed on this
  // same thread before anything is accepted.
  EXPECT_TRUE(xpsocket_connect(client, "127.0.0.1", port));
  std::int64_t accepted = -1;
  for (int i = 0; i < 1000 && accepted == -1; ++i) {
    accepted = xpsocket_accept(listener);
    if (accepted == -1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(accepted, -1);
  EXPECT_TRUE(xpsocket_setnodelay(client, true));
  EXPECT_TRUE(xpsocket_setsendbufsize(client, 65536));
  int size = 0;
  EXPECT_TRUE(xpsocket_getsendbufsize(client, &size));
  // Not an equality: Linux doubles the requested size for its own bookkeeping and reports the
  // doubled value.
  EXPECT_GE(size, 65536);
  xpsocket_close(client);
  xpsocket_close(accepted);
  xpsocket_close(listener);
  // On a little-endian machine the swap moves the lowest byte to the top.
  EXPECT_EQ(xpnet_htonll(1), 0x0100000000000000ull);
  EXPECT_EQ(xpnet_inet_addr(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(xpnet_inet_addr("nope"), 0xFFFFFFFFu);
  // 15 characters is the longest dotted IPv4 text; the next line's 16 no longer fit.
  EXPECT_TRUE(xpnet_fitsipv4text("255.255.255.255"));
  EXPECT_FALSE(xpnet_fitsipv4text("255.255.255.255x"));
}

}  // namespace
}  // namespace morvane::av
