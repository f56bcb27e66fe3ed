// Receiving one video frame: packet slots and duplicates, XOR and Reed-Solomon rebuilds, the
// payload headers, the frame bytes with the trailer rule, and a rebuild that fails first and
// completes when the missing packets come late. Each case runs in its own process (the log
// writer and the clock are process-wide).

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MediaEngine/VideoCtrl/CFramePkg.h"
#include "MediaEngine/VideoUtil/CRsFecCoder.h"
#include "MediaEngine/tests/support/AvLogCapture.h"

namespace {

using FaPacket = std::vector<uint8_t>;

// The frame's data payloads: `stream` cut into n payloads of L bytes (zero tail), FEC after them.
std::vector<FaPacket> FaPackets(const std::vector<uint8_t>& stream, int n, int m, int L,
                                int frameIndex = 4, int gop = 9, int type = 1, bool cauchy = false,
                                uint32_t ts = 0xA1B2C3D4) {
  std::vector<std::vector<uint8_t>> payloads(static_cast<size_t>(n + m),
                                             std::vector<uint8_t>(static_cast<size_t>(L), 0));
  for (size_t i = 0; i < stream.size(); ++i) payloads[i / L][i % L] = stream[i];
  if (m == 1) {
    for (int i = 0; i < n; ++i)
      for (int b = 0; b < L; ++b) payloads[n][b] ^= payloads[i][b];
  } else if (m >= 2) {
    CRsFecCoder coder;
    coder.SetUseNewMatrix(cauchy ? 1 : 0);
    EXPECT_EQ(coder.SetParams(n, m), 1);
    std::vector<uint8_t*> d, f;
    for (int i = 0; i < n; ++i) d.push_back(payloads[i].data());
    for (int j = 0; j < m; ++j) f.push_back(payloads[n + j].data());
    EXPECT_EQ(coder.Encode(L, d.data(), f.data()), 1);
  }
  std::vector<FaPacket> out;
  for (int i = 0; i < n + m; ++i) {
    FaPacket p = {static_cast<uint8_t>(ts),
                  static_cast<uint8_t>(ts >> 8),
                  static_cast<uint8_t>(ts >> 16),
                  static_cast<uint8_t>(ts >> 24),
                  2,
                  static_cast<uint8_t>(type),
                  static_cast<uint8_t>(i),
                  static_cast<uint8_t>(n),
                  static_cast<uint8_t>(m),
                  2,
                  static_cast<uint8_t>(frameIndex),
                  static_cast<uint8_t>(gop)};
    p.insert(p.end(), payloads[i].begin(), payloads[i].end());
    out.push_back(std::move(p));
  }
  return out;
}

// A payload header (reference 3, angle 0, codec code 1) followed by `dataBytes` pattern bytes.
std::vector<uint8_t> FaStream(int dataBytes, std::vector<uint8_t>* data = nullptr) {
  std::vector<uint8_t> s = {3, 0, 1};
  for (int i = 0; i < dataBytes; ++i) s.push_back(static_cast<uint8_t>(i * 13 + 7));
  if (data) data->assign(s.begin() + 3, s.end());
  return s;
}

class FrameAssemblyTest : public ::testing::Test {
 protected:
  CFramePkg Make(const FaPacket& first, bool cauchy = false, bool ext = false,
                 bool shortHeader = true) {
    return CFramePkg(first[10], first[11], static_cast<int>(first.size()), 1, 0, first[5], cauchy,
                     shortHeader, ext);
  }
  lantrel_test::AvLogCapture log_;
};

TEST_F(FrameAssemblyTest, ThreePacketsJoinIntoTheFrameBytes) {
  std::vector<uint8_t> data;
  auto packets = FaPackets(FaStream(2997, &data), 3, 0, 1000);
  CFramePkg pkg = Make(packets[0]);
  FrameForDec frame;
  pkg.WriteData(packets[2].data(), 1012, &frame);
  pkg.WriteData(packets[0].data(), 1012, &frame);
  EXPECT_FALSE(frame.data);
  pkg.WriteData(packets[1].data(), 1012, &frame);
  ASSERT_EQ(pkg.state(), CFramePkg::kComplete);
  ASSERT_EQ(frame.length, 2997);
  EXPECT_EQ(std::vector<uint8_t>(frame.data.get(), frame.data.get() + 2997), data);
  EXPECT_EQ(frame.refFrameIndex, 3);
  EXPECT_EQ(frame.codecType, 3);  // code 1
  EXPECT_EQ(frame.frameIndex, 4);
  EXPECT_EQ(frame.gopIndex, 9);
  EXPECT_EQ(frame.frameType, 1);
  EXPECT_EQ(frame.timeStamp, 0xA1B2C3D4u) << "short header: the packet header's time stamp";
}

TEST_F(FrameAssemblyTest, DuplicatesAndBadFecIndexes) {
  auto packets = FaPackets(FaStream(1000), 3, 1, 400);
  CFramePkg pkg = Make(packets[0]);
  FrameForDec frame;
  pkg.WriteData(packets[0].data(), 412, &frame);
  pkg.WriteData(packets[3].data(), 412, &frame);
  const int received = pkg.PacketsReceived();
  const int total = pkg.PayloadTotal();
  EXPECT_EQ(pkg.AddPacket(packets[0].data(), 412), 2);
  pkg.WriteData(packets[0].data(), 412, &frame);
  pkg.WriteData(packets[3].data(), 412, &frame);
  EXPECT_EQ(pkg.PacketsReceived(), received);
  EXPECT_EQ(pkg.PayloadTotal(), total);
  EXPECT_EQ(pkg.FecReceived(), 1);
  EXPECT_EQ(log_.Count("WriteData ADD same paccket"), 2);
  EXPECT_EQ(pkg.state(), CFramePkg::kCollecting);

  FaPacket bad = packets[1];
  bad[6] = static_cast<uint8_t>(3 + 128);  // FEC index 128
  pkg.WriteData(bad.data(), 412, &frame);
  EXPECT_EQ(pkg.state(), CFramePkg::kError);
  // An object in error takes nothing more.
  EXPECT_EQ(pkg.AddPacket(packets[1].data(), 412), 0);
}

TEST_F(FrameAssemblyTest, XorParityRebuildsOneLoss) {
  std::vector<uint8_t> data;
  auto packets = FaPackets(FaStream(1500, &data), 4, 1, 400);
  CFramePkg pkg = Make(packets[0]);
  FrameForDec frame;
  for (int i : {0, 2, 4}) pkg.WriteData(packets[i].data(), 412, &frame);
  EXPECT_EQ(pkg.state(), CFramePkg::kCollecting);
  pkg.WriteData(packets[3].data(), 412, &frame);
  ASSERT_EQ(pkg.state(), CFramePkg::kComplete);
  EXPECT_EQ(pkg.PayloadTotal(), 1600);
  ASSERT_EQ(frame.length, 1597);
  EXPECT_EQ(0, std::memcmp(frame.data.get(), data.data(), data.size()));
}

TEST_F(FrameAssemblyTest, XorParityWithTwoLossesStaysIncomplete) {
  auto packets = FaPackets(FaStream(1900), 5, 1, 400);
  CFramePkg pkg = Make(packets[0]);
  FrameForDec frame;
  // Data 1 and 3 lost: data 0, 2, 4 and the FEC packet are four of the five needed.
  for (int i : {0, 2, 4, 5}) pkg.WriteData(packets[i].data(), 412, &frame);
  EXPECT_EQ(log_.Count("lostcount"), 0) << "four of five: no attempt";
  // A stray FEC slot 1 (M says 1, but the index is above N): the fifth stored packet.
  FaPacket stray = packets[5];
  stray[6] = 6;
  pkg.WriteData(stray.data(), 412, &frame);
  EXPECT_EQ(pkg.state(), CFramePkg::kCollecting);
  EXPECT_EQ(log_.Count("pkgnum:5, lostcount:2 feccount"), 1);
  EXPECT_FALSE(frame.data);
}

TEST_F(FrameAssemblyTest, ReedSolomonRebuildsAtTheNthPacket) {
  for (bool cauchy : {false, true}) {
    SCOPED_TRACE(cauchy);
    std::vector<uint8_t> data;
    auto packets = FaPackets(FaStream(1800, &data), 5, 2, 400, 4, 9, 1, cauchy);
    CFramePkg pkg = Make(packets[0], cauchy);
    FrameForDec frame;
    int stored = 0;
    for (int i : {0, 2, 5, 4}) {
      pkg.WriteData(packets[i].data(), 412, &frame);
      ++stored;
      EXPECT_EQ(pkg.state(), CFramePkg::kCollecting) << stored;
    }
    EXPECT_EQ(pkg.PayloadTotal(), 1200);
    pkg.WriteData(packets[6].data(), 412, &frame);
    ASSERT_EQ(pkg.state(), CFramePkg::kComplete);
    EXPECT_EQ(pkg.PayloadTotal(), 1200 + 2 * 400);
    ASSERT_EQ(frame.length, 1997);
    EXPECT_EQ(0, std::memcmp(frame.data.get(), data.data(), data.size()));
  }
}

TEST_F(FrameAssemblyTest, PacketsOfAnotherLength) {
  auto packets = FaPackets(FaStream(1000), 3, 0, 400);
  FaPacket shortOne(packets[1].begin(), packets[1].end() - 100);
  {
    CFramePkg pkg = Make(packets[0]);
    FrameForDec frame;
    pkg.WriteData(packets[0].data(), 412, &frame);
    pkg.WriteData(shortOne.data(), 312, &frame);  // not packet 0: ignored
    EXPECT_EQ(pkg.PacketsReceived(), 1);
    FaPacket shortZero(packets[0].begin(), packets[0].end() - 100);
    pkg.WriteData(shortZero.data(), 312, &frame);  // packet 0 but payload held: ignored
    EXPECT_EQ(pkg.PacketsReceived(), 1);
    EXPECT_EQ(pkg.PacketLength(), 412);
    EXPECT_EQ(log_.Count("error pkgLen[312]  SigPkglen[412]"), 2);
  }
  {
    // Packet 0 of another length before any payload restarts the object on its length.
    auto small = FaPackets(FaStream(500), 3, 0, 200);
    CFramePkg pkg = Make(packets[0]);
    FrameForDec frame;
    for (auto& p : small) pkg.WriteData(p.data(), 212, &frame);
    EXPECT_EQ(pkg.PacketLength(), 212);
    EXPECT_EQ(pkg.state(), CFramePkg::kComplete);
    EXPECT_EQ(frame.length, 597);
  }
}

TEST_F(FrameAssemblyTest, TrailerMarkers) {
  struct Case {
    int payloadTotal;  // S
    bool mark2222;
    bool mark4444;
    int wantLength;
  };
  // One packet, payload header of 3 bytes: the frame holds S − 3 bytes before the trailer rule.
  const Case cases[] = {{27, true, true, 27 - 3 - 10}, {60, true, true, 60 - 3 - 10},
                        {60, false, true, 57},         {60, true, false, 57},
                        {26, true, true, 23},          {26, false, true, 23}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payloadTotal);
    std::vector<uint8_t> stream(static_cast<size_t>(c.payloadTotal), 0x11);
    stream[0] = 0;
    stream[1] = 0;
    stream[2] = 1;
    // Offsets into the assembled frame, which starts behind the 3-byte payload header.
    const int s = c.payloadTotal;
    uint8_t* f = stream.data() + 3;
    if (c.mark2222) f[s - 26] = f[s - 25] = 0x22;
    if (c.mark4444) f[s - 18] = f[s - 17] = 0x44;
    for (int i = 0; i < 6; ++i) f[s - 24 + i] = static_cast<uint8_t>(0xA0 + i);
    auto packets = FaPackets(stream, 1, 0, s);
    CFramePkg pkg = Make(packets[0]);
    FrameForDec frame;
    pkg.WriteData(packets[0].data(), 12 + s, &frame);
    ASSERT_TRUE(frame.data);
    EXPECT_EQ(frame.length, c.wantLength);
    if (c.wantLength == s - 13) {
      uint32_t t32 = 0;
      std::memcpy(&t32, f + s - 24, 4);
      EXPECT_EQ(frame.trailer32, t32);
    } else {
      EXPECT_EQ(frame.trailer32, 0u);
    }
  }
}

TEST_F(FrameAssemblyTest, PayloadHeaders) {
  struct Case {
    const char* name;
    bool shortHeader;
    bool ext;
    std::vector<uint8_t> header;
    int wantLength;  // frame bytes of a 200-byte payload
    int wantExt;
    int wantTlv;
    int wantCodec;
  };
  const Case cases[] = {
      {"plain", true, false, {7, 90, 3}, 197, 0, 0, 5},
      {"unknown code", true, false, {7, 90, 9}, 197, 0, 0, 2},
      {"tlv types 1 and 2", true, true, {7, 90, 1, 9, 1, 4, 0, 8, 0, 6, 2, 1, 42}, 187, 42, 9, 3},
      // The type-2 TLV claims 5 value bytes but only 1 remains: the scan ends there.
      {"tlv past T", true, true, {7, 90, 1, 5, 1, 0, 2, 5, 42}, 191, 0, 5, 3},
      {"T above 20 counts as 0", true, true, {7, 90, 1, 21}, 196, 0, 0, 3},
      {"long header",
       false,
       false,
       {16, 7, 90, 3, 0, 0, 1, 2, 0, 0, 0, 77, 0, 0, 0, 88},
       184,
       258,
       0,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> payload(200, 0x5A);
    std::copy(c.header.begin(), c.header.end(), payload.begin());
    const int headerBytes = c.shortHeader ? 12 : 23;
    FaPacket p(static_cast<size_t>(headerBytes), 0);
    p[5] = 1;
    p[7] = 1;
    p[10] = 4;
    p[11] = 9;
    p.insert(p.end(), payload.begin(), payload.end());
    CFramePkg pkg(4, 9, static_cast<int>(p.size()), 1, 0, 1, false, c.shortHeader, c.ext);
    FrameForDec frame;
    pkg.WriteData(p.data(), static_cast<int>(p.size()), &frame);
    ASSERT_TRUE(frame.data);
    EXPECT_EQ(frame.length, c.wantLength);
    EXPECT_EQ(frame.refFrameIndex, 7);
    EXPECT_EQ(frame.frameAngle, 90);
    EXPECT_EQ(frame.codecType, c.wantCodec);
    EXPECT_EQ(frame.extValue, c.wantExt);
    EXPECT_EQ(frame.tlvLength, c.wantTlv);
    if (!c.shortHeader) {
      EXPECT_EQ(frame.timeStamp, 77u);
      EXPECT_EQ(frame.senderTick, 88u);
    }
  }
}

// Received rows of the classic matrix are not always independent: FEC 0 and 3 cannot rebuild
// data a and b when ((a + 1) / (b + 1))^3 = 1 in the field. Such a frame fails at its N-th packet;
// the lost packets arriving afterwards (re-gets) must still complete it.
TEST_F(FrameAssemblyTest, FailedRebuildCompletesWithLatePackets) {
  const int n = 200, m = 4, L = 16;
  int lostA = -1, lostB = -1;
  for (int a = 0; a < n && lostA < 0; ++a) {
    for (int b = a + 1; b < n; ++b) {
      const uint8_t x = static_cast<uint8_t>(a + 1), y = static_cast<uint8_t>(b + 1);
      const uint8_t x3 = CRsFecCoder::Mul(CRsFecCoder::Mul(x, x), x);
      const uint8_t y3 = CRsFecCoder::Mul(CRsFecCoder::Mul(y, y), y);
      if (x3 == y3) {
        lostA = a;
        lostB = b;
        break;
      }
    }
  }
  ASSERT_GE(lostA, 0);
  std::vector<uint8_t> data;
  auto packets = FaPackets(FaStream(n * L - 3, &data), n, m, L, 4, 9, 1, false);
  CFramePkg pkg = Make(packets[0]);
  FrameForDec frame;
  for (int i = 0; i < n; ++i)
    if (i != lostA && i != lostB) pkg.WriteData(packets[i].data(), 12 + L, &frame);
  pkg.WriteData(packets[n].data(), 12 + L, &frame);
  pkg.WriteData(packets[n + 3].data(), 12 + L, &frame);
  ASSERT_EQ(log_.Count("RecoveryFEC_FAIL_MUL"), 1);
  EXPECT_EQ(pkg.state(), CFramePkg::kCollecting);
  // One of them is enough now: the other rebuilds from FEC 0.
  pkg.WriteData(packets[lostA].data(), 12 + L, &frame);
  EXPECT_EQ(log_.Count("WriteData ADD same paccket"), 0);
  ASSERT_EQ(pkg.state(), CFramePkg::kComplete);
  ASSERT_EQ(frame.length, static_cast<int>(data.size()));
  EXPECT_EQ(0, std::memcmp(frame.data.get(), data.data(), data.size()));
}

// The payloads are received into one block per frame, which the frame record then takes: a packet
// after that is a duplicate and leaves the record's bytes alone; a packet outside the first
// packet's geometry (another N) is kept apart and the frame still joins byte for byte.
TEST_F(FrameAssemblyTest, FrameTakesTheBlockAndPacketsOutsideItStillJoin) {
  std::vector<uint8_t> data;
  auto packets = FaPackets(FaStream(1197, &data), 3, 1, 400);
  {
    CFramePkg pkg = Make(packets[0]);
    FrameForDec frame;
    for (int i : {0, 1, 2}) pkg.WriteData(packets[i].data(), 412, &frame);
    ASSERT_EQ(pkg.state(), CFramePkg::kComplete);
    ASSERT_EQ(frame.length, 1197);
    pkg.WriteData(packets[3].data(), 412, &frame);  // the FEC packet, late
    EXPECT_EQ(log_.Count("WriteData ADD same paccket"), 1);
    EXPECT_EQ(pkg.state(), CFramePkg::kComplete);
    EXPECT_EQ(frame.length, 1197);
    EXPECT_EQ(std::vector<uint8_t>(frame.data.get(), frame.data.get() + 1197), data);
  }
  {
    FaPacket first = packets[0];
    first[7] = 2;  // claims N = 2: its block holds two data slots and one FEC slot
    CFramePkg pkg = Make(first);
    FrameForDec frame;
    pkg.WriteData(first.data(), 412, &frame);
    pkg.WriteData(packets[2].data(), 412, &frame);  // slot 2: outside the block
    pkg.WriteData(packets[1].data(), 412, &frame);
    ASSERT_EQ(pkg.state(), CFramePkg::kComplete);
    ASSERT_EQ(frame.length, 1197);
    EXPECT_EQ(std::vector<uint8_t>(frame.data.get(), frame.data.get() + 1197), data);
  }
}

TEST(FrameAssemblyHelpers, CodecCodesAndXor) {
  const int want[][2] = {{1, 3}, {2, 4}, {3, 5}, {4, 2}, {5, 6}, {0, 2}, {6, 2}, {255, 2}};
  for (const auto& w : want) EXPECT_EQ(MapCodecTypeCode(w[0]), w[1]) << w[0];
  uint8_t a[3] = {1, 2, 3}, b[3] = {3, 2, 1}, d[3] = {9, 9, 9};
  XorBuffers(a, b, 0, d);
  EXPECT_EQ(d[0], 9);
  XorBuffers(a, b, 3, d);
  EXPECT_EQ(d[0], 2);
  EXPECT_EQ(d[1], 0);
  EXPECT_EQ(d[2], 2);
}

}  // namespace
