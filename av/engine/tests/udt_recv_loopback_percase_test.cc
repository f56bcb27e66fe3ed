// The UDT receiver against the loopback relay over real UDP: two fake members send audio and main
// video with scripted drops, reordering and a data-timestamp wrap; re-get requests (0x1A5) go to
// the relay, which answers from its history (0x1A8).

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "av/engine/UDT/udt/AVGUdtRecv.h"
#include "av/engine/UDT/udt/UDTCodec.h"
#include "av/engine/tests/support/UdtRecvTestSupport.h"
#include "av/engine/tests/support/UdtTestEnv.h"
#include "tests/peer/UdpEndpoint.h"
#include "tests/peer/room/UdtRelay.h"

namespace morvane::av::udtns {
namespace {

using testing::UdtRecvHarness;
using testing::UdtTestEnv;

// A one-packet frame; GOPs of 5 frames. The sender sequence follows the 12-byte head so that
// released packets can be told apart.
std::string LoopMedia(std::uint8_t subType, std::uint32_t senderSeq, std::uint8_t ft) {
  const std::uint32_t ts = 1000 + 20 * senderSeq;
  std::string m(16, '\0');
  for (int i = 0; i < 4; ++i) m[i] = static_cast<char>(ts >> (8 * i));
  m[4] = static_cast<char>(subType);
  m[5] = static_cast<char>(ft);
  m[7] = 1;
  m[10] = static_cast<char>(senderSeq % 5);
  m[11] = static_cast<char>(1 + senderSeq / 5);
  for (int i = 0; i < 4; ++i) m[12 + i] = static_cast<char>(senderSeq >> (8 * i));
  return m;
}

struct LoopClient {
  LoopClient(UdtRecvHarness& h, peer::room::UdtRelay& relay)
      : h(h), relay(relay), endpoint([](peer::UdpEndpoint&, const peer::Datagram&) {}) {}

  // Feeds every datagram that arrived since the last call.
  void Pump(std::size_t expectTotal) {
    ASSERT_TRUE(endpoint.waitForDatagrams(expectTotal));
    const auto all = endpoint.received();
    for (; taken < all.size(); ++taken) {
      const std::string& f = all[taken].data;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(f.data());
      const std::uint16_t cmd = static_cast<std::uint16_t>(bytes[7] << 8 | bytes[8]);
      UDTCodecBaseDecode_V2 in;
      if (cmd == 0xA4) {
        UDTCodecBase v1codec;
        UDTCodecBaseDecode v1;
        ASSERT_TRUE(v1codec.Decode(bytes, static_cast<std::uint32_t>(f.size()), &v1));
        UDTConvertToV2(v1, &in);
      } else {
        UDTCodecBase_V2 codec;
        ASSERT_TRUE(codec.Decode(bytes, static_cast<std::uint32_t>(f.size()), &in));
      }
      auto* unit = new UDTSendRawData(in.body.GetNativeBuf(), in.body.GetSize());
      h.recv().UDTReceiveNetData(in.dwSenderSeq, in.ddwUin, in.dwSeq, in.wDataTime, in.cSubType,
                                 unit, static_cast<std::uint32_t>(f.size()));
      unit->Release();
    }
  }

  // Sends the receiver's new re-get requests to the relay; answers how many entries went.
  std::size_t SendRequests() {
    std::size_t entries = 0;
    const auto& reqs = h.cb().Requests();
    for (; sentReqs < reqs.size(); ++sentReqs) {
      UDTReqBody body;
      body.vecEntry = reqs[sentReqs].entries;
      body.wCount = static_cast<std::uint16_t>(body.vecEntry.size());
      UDTCodecBaseEncode_V2 out;
      out.wCmd = 0x1A5;
      out.dwSeq = 1;
      EXPECT_TRUE(body.BuildRequest(true, &out.body));
      CBIBuffer frame;
      UDTCodecBase_V2 codec;
      EXPECT_TRUE(codec.Encode(&out, &frame));
      endpoint.sendTo(relay.address(),
                      std::string(reinterpret_cast<const char*>(frame.GetNativeBuf()),
                                  frame.GetSize()));
      entries += body.vecEntry.size();
    }
    return entries;
  }

  UdtRecvHarness& h;
  peer::room::UdtRelay& relay;
  peer::UdpEndpoint endpoint;
  std::size_t taken = 0;
  std::size_t sentReqs = 0;
};

TEST(UdtRecvLoopback, ReGetsMissingPacketsAndReleasesInOrder) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  peer::room::UdtRelayOptions options;
  options.refuseReGets = {17};  // audio 17 of the first member is never re-sent
  peer::room::UdtRelay relay(options, [&] { return env.clock().nowMs(); });
  LoopClient client(h, relay);

  const std::uint64_t a = 7001, b = 7002;
  const std::set<std::uint32_t> dropAudioA = {5, 6, 17}, dropVideoA = {9, 20}, dropAudioB = {10};
  std::map<std::pair<std::uint64_t, std::uint8_t>, std::uint32_t> lastSent;
  std::uint32_t numbered = 0;
  std::map<std::tuple<std::uint64_t, std::uint8_t, std::uint32_t>, std::uint32_t> sentAt;
  for (std::uint32_t i = 1; i <= 100; ++i) {
    auto send = [&](std::uint64_t uin, std::uint8_t st, std::uint32_t seq, bool drop,
                    std::uint8_t ft) {
      peer::room::UdtDataIn in;
      in.uin = uin;
      in.subType = st;
      in.senderSeq = seq;
      in.dataTime = static_cast<std::uint16_t>(65500 + 20 * i);  // wraps early in the run
      in.media = LoopMedia(st, seq, ft);
      relay.sendDataIn(client.endpoint.address(), in, drop);
      ++numbered;
      sentAt[{uin, st, seq}] = h.Now();
    };
    send(a, 1, i, dropAudioA.count(i) != 0, 0);
    // Video 12 and 13 swap places on the way.
    const std::uint32_t v = i == 12 ? 13 : i == 13 ? 12 : i;
    send(a, 2, v, dropVideoA.count(v) != 0, v == 1 ? 0 : 3);
    send(b, 1, i, dropAudioB.count(i) != 0, 0);
    client.Pump(relay.dataInSent());
    env.advanceMs(10);
    h.Pass();
    env.advanceMs(10);
    h.Pass();
    if (client.SendRequests() != 0) {
      // Wait for the answers of this round before going on.
      std::size_t answered = 0;
      for (int spin = 0; spin < 500; ++spin) {
        answered = relay.dataInSent();
        if (client.endpoint.receivedCount() >= answered) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      client.Pump(relay.dataInSent());
    }
  }
  // Let the buffer run out.
  for (int i = 0; i < 400; ++i) {
    env.advanceMs(10);
    h.Pass();
    client.SendRequests();
    client.Pump(relay.dataInSent());
  }

  // Requests reached the relay only for packets really missing, after the packet that revealed
  // the gap had waited at least the member's down jitter.
  std::set<std::tuple<std::uint64_t, std::uint8_t, std::uint32_t>> asked;
  for (const auto& r : relay.regets()) {
    asked.insert({r.uin, r.subType, r.senderSeq});
    const bool missing = (r.uin == a && r.subType == 1 && dropAudioA.count(r.senderSeq)) ||
                         (r.uin == a && r.subType == 2 && dropVideoA.count(r.senderSeq)) ||
                         (r.uin == b && r.subType == 1 && dropAudioB.count(r.senderSeq));
    EXPECT_TRUE(missing) << r.uin << "/" << int{r.subType} << "/" << r.senderSeq;
  }
  EXPECT_EQ(asked.size(), 6u);
  const auto regets = relay.regets();
  for (const auto& key : asked) {
    const auto first = std::find_if(regets.begin(), regets.end(), [&](const auto& r) {
      return r.uin == std::get<0>(key) && r.subType == std::get<1>(key) &&
             r.senderSeq == std::get<2>(key);
    });
    ASSERT_NE(first, regets.end());
    // The next packet that arrived revealed the gap; the request waited past the jitter.
    std::uint32_t next = std::get<2>(key) + 1;
    while (!sentAt.count({std::get<0>(key), std::get<1>(key), next})) ++next;
    const std::uint32_t revealed = sentAt[{std::get<0>(key), std::get<1>(key), next}];
    EXPECT_GT(static_cast<std::uint32_t>(first->atMs) - revealed, 20u);
  }

  // Every stream released in order, without duplicates, with every re-got packet.
  std::vector<std::uint32_t> videoA;
  for (const auto& r : h.cb().Released(2)) videoA.push_back(r.senderSeq);
  std::vector<std::uint32_t> want;
  for (std::uint32_t i = 1; i <= 100; ++i) want.push_back(i);
  EXPECT_EQ(videoA, want);
  const auto audio = h.cb().Released(1);
  EXPECT_EQ(audio.size(), 199u);  // 2 x 100, audio 17 of the first member never re-sent

  // Answers still on the way are taken before the read-out.
  for (int spin = 0; spin < 500 && client.endpoint.receivedCount() < relay.dataInSent(); ++spin) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  client.Pump(relay.dataInSent());
  std::uint32_t total = 0, real = 0, bytes = 0;
  h.recv().GetDownPacketRecvInfo(&total, &real, &bytes, nullptr);
  EXPECT_EQ(real, relay.dataInSent());  // every frame the relay sent, answers included
  // The span of packet sequences, raised to the count when answers outnumber the losses.
  EXPECT_EQ(total, std::max(relay.dataInNumbered(), real));
}

TEST(UdtRecvLoopback, VersionOneDataInIsSubtypeZero) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  peer::room::UdtRelay relay({}, [&] { return env.clock().nowMs(); });
  LoopClient client(h, relay);
  peer::room::UdtDataIn in;
  in.uin = 7003;
  in.subType = 2;
  in.senderSeq = 4;
  in.media = LoopMedia(2, 4, 0);
  relay.sendDataIn(client.endpoint.address(), in, false, /*v1=*/true);
  client.Pump(1);
  h.Pass();
  EXPECT_TRUE(h.recv().GetStreamForTesting(7003, 0).present);
  EXPECT_FALSE(h.recv().GetStreamForTesting(7003, 2).present);
}

}  // namespace
}  // namespace morvane::av::udtns
