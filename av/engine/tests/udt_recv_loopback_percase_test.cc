// The UDT receiver against the loopback relay over real UDP: two fake members send audio and main
// video with scripted drops, reordering and a data-timestamp wrap; re-get requests (0x1A5) go to
// the relay, which answers from its history (0x1A8).

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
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
      if (cmd == 0x1A6) {  // a re-get reply: the network layer reads and drops it
        ++statusReplies;
        continue;
      }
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

  // Sends the receiver's new re-get requests to the relay and waits until it has handled them
  // (its answers are then counted in dataInSent()); answers how many entries went.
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
      ++sentFrames;
    }
    EXPECT_TRUE(relay.waitForReGetRequests(sentFrames));
    return entries;
  }

  UdtRecvHarness& h;
  peer::room::UdtRelay& relay;
  peer::UdpEndpoint endpoint;
  std::size_t taken = 0;
  std::size_t sentReqs = 0;
  std::size_t sentFrames = 0;
  std::size_t statusReplies = 0;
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
  // The residual loss figures of every closed period (a new period shows as a new tuple; two
  // equal periods in a row can only hide a period whose loss equals the one before).
  std::uint32_t lostOverPeriods = 0;
  std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> lastLoss{0, 0, 0};
  auto samplePeriod = [&] {
    std::uint32_t rate = 0, expected = 0, received = 0, mode = 0;
    h.recv().GetRecvLossInfo(&rate, &expected, &received, &mode);
    const auto now = std::make_tuple(rate, expected, received);
    if (now == lastLoss) return;
    lastLoss = now;
    lostOverPeriods += expected - received;
    EXPECT_EQ(rate, expected == 0 ? 0u : (expected - received) * 10000 / expected);
  };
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
    samplePeriod();
    env.advanceMs(10);
    h.Pass();
    samplePeriod();
    // The answers of this round are taken before going on.
    if (client.SendRequests() != 0) client.Pump(relay.dataInSent());
  }
  // Let the buffer run out.
  for (int i = 0; i < 400; ++i) {
    env.advanceMs(10);
    h.Pass();
    samplePeriod();
    client.SendRequests();
    client.Pump(relay.dataInSent());
  }

  // Each answer comes as a new packet of the link (the relay's next packet sequence), so the
  // receiver takes it as a late answer: the time it waited for its re-get is no delay on the
  // way, and the members' down jitter, which a gap waits out before its re-get, stays at its
  // floor of 50 ms on this even link.
  EXPECT_LE(h.recv().GetMemberForTesting(a).DownJitter, 50u);
  EXPECT_LE(h.recv().GetMemberForTesting(b).DownJitter, 50u);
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
  // The closed periods' residual loss is what the relay never delivered: audio 17, refused.
  std::size_t neverSent = 0;
  for (const auto& r : relay.regets()) neverSent += r.answered ? 0 : 1;
  EXPECT_GE(neverSent, 1u);
  EXPECT_EQ(lostOverPeriods, options.refuseReGets.size());

  // Answers still on the way are taken before the read-out.
  client.Pump(relay.dataInSent());
  std::uint32_t total = 0, real = 0, bytes = 0;
  h.recv().GetDownPacketRecvInfo(&total, &real, &bytes, nullptr);
  EXPECT_EQ(real, relay.dataInSent());  // every frame the relay sent, answers included
  // The span of packet sequences, raised to the count when answers outnumber the losses.
  EXPECT_EQ(total, std::max(relay.dataInNumbered(), real));
}

TEST(UdtRecvLoopback, ImpairedStreamLateAnswersAndASilencedStream) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  peer::room::UdtRelayOptions options;
  options.seed = 11;
  options.lateReGets = true;
  peer::room::UdtRelay relay(options, [&] { return env.clock().nowMs(); });
  LoopClient client(h, relay);
  const std::uint64_t a = 7101;
  peer::room::UdtStreamFaults audioFaults;
  audioFaults.loss = 0.1;
  audioFaults.duplicate = 0.2;
  audioFaults.reorder = 0.2;
  relay.setStreamFaults(a, 1, audioFaults);

  // Waits until every frame the relay sent has arrived, then hands them over.
  auto pumpAll = [&] { client.Pump(relay.dataInSent() + client.statusReplies); };
  std::size_t released = 0;
  // Audio runs on for 8 s, long enough for the silent video stream to be removed meanwhile.
  for (std::uint32_t i = 1; i <= 400; ++i) {
    auto send = [&](std::uint8_t st, std::uint8_t ft) {
      peer::room::UdtDataIn in;
      in.uin = a;
      in.subType = st;
      in.senderSeq = i;
      in.dataTime = static_cast<std::uint16_t>(20 * i);
      in.media = LoopMedia(st, i, ft);
      relay.sendDataIn(client.endpoint.address(), in, false);
    };
    send(1, 0);
    // The video stream goes silent after its 30th packet.
    if (i == 31) {
      peer::room::UdtStreamFaults silent;
      silent.silent = true;
      relay.setStreamFaults(a, 2, silent);
    }
    send(2, i == 1 ? 0 : 3);
    pumpAll();
    env.advanceMs(10);
    h.Pass();
    env.advanceMs(10);
    h.Pass();
    client.SendRequests();
    // Answers come one round late.
    released += relay.releaseReGets();
    pumpAll();
  }
  for (int i = 0; i < 300; ++i) {
    env.advanceMs(10);
    h.Pass();
    client.SendRequests();
    released += relay.releaseReGets();
    pumpAll();
  }

  // Audio leaves in sender order, once each, whatever the path duplicated or reordered.
  std::vector<std::uint32_t> audio;
  for (const auto& r : h.cb().Released(1)) audio.push_back(r.senderSeq);
  ASSERT_FALSE(audio.empty());
  EXPECT_TRUE(std::is_sorted(audio.begin(), audio.end()));
  EXPECT_EQ(std::adjacent_find(audio.begin(), audio.end()), audio.end());
  EXPECT_GT(released, 0u);  // something was lost and asked for again
  // Every re-get named an audio packet the relay really lost on the way.
  for (const auto& r : relay.regets()) EXPECT_EQ(r.subType, 1) << r.senderSeq;
  // The silent video stream was removed once, with nothing pending.
  const auto removed = h.cb().Removed();
  EXPECT_EQ(std::count(removed.begin(), removed.end(), std::make_pair(a, std::uint8_t{2})), 1);

  // Re-gets answered with a re-get reply re-send nothing.
  options.lateReGets = false;
  options.reGetStatus = true;
  relay.setOptions(options);
  const std::uint32_t sentBefore = relay.dataInSent();
  const std::size_t regetsBefore = relay.regets().size();
  UDTReqEntry entry;
  entry.ddwUin = a;
  entry.cSubType = 1;
  entry.dwSeq = 3;
  UDTReqBody body;
  body.vecEntry = {entry};
  body.wCount = 1;
  UDTCodecBaseEncode_V2 out;
  out.wCmd = 0x1A5;
  ASSERT_TRUE(body.BuildRequest(true, &out.body));
  CBIBuffer frame;
  UDTCodecBase_V2 codec;
  ASSERT_TRUE(codec.Encode(&out, &frame));
  const std::size_t arrived = client.endpoint.receivedCount();
  client.endpoint.sendTo(
      relay.address(),
      std::string(reinterpret_cast<const char*>(frame.GetNativeBuf()), frame.GetSize()));
  ASSERT_TRUE(client.endpoint.waitForDatagrams(arrived + 1));
  client.Pump(client.taken);
  EXPECT_EQ(client.statusReplies, 1u);
  EXPECT_EQ(relay.dataInSent(), sentBefore);
  ASSERT_EQ(relay.regets().size(), regetsBefore + 1);
  EXPECT_FALSE(relay.regets().back().answered);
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
