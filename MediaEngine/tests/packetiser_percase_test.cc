// The video packetiser: the packet layout byte for byte, packet counts and FEC counts, cutting
// of large frames, the extension records and block, the reference frame index, the XOR and
// Reed-Solomon parity, the packet area's growth and the limits. Each case runs in its own process
// (the log writer is process-wide).

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "MediaEngine/VideoCtrl/CVideoEncoder.h"
#include "MediaEngine/VideoUtil/CRsFecCoder.h"
#include "MediaEngine/tests/support/AvLogCapture.h"
#include "MediaEngine/tests/support/CannedVideoCodec.h"
#include "MediaEngine/tests/support/VideoPattern.h"

namespace {

using VpPacket = std::vector<uint8_t>;

// What one packetiser call gave back, with the packets copied out. The count starts at -1 so that
// a call which never sets it cannot pass for one that returned no packets.
struct VpPiece {
  std::vector<VpPacket> packets;
  int count = -1;
  bool nullArea = false;
  int sendTwice = 0;
};

std::vector<uint8_t> VpData(int n, int seed = 0) {
  std::vector<uint8_t> d(static_cast<size_t>(n));
  // The values run from 1 to 251 and are never zero: the first ones are 1, 8 and 15 for seed 0.
  // The tests rely on this to tell frame data from the zero bytes that fill the last packet.
  for (int i = 0; i < n; ++i) d[i] = static_cast<uint8_t>((i * 7 + seed) % 251 + 1);
  return d;
}

// Each packet in the area follows a four-byte length in host byte order. The length is read with
// memcpy because an odd packet size leaves the next one unaligned. The bytes are copied, so later
// calls may reuse the area.
std::vector<VpPacket> VpSplit(const uint8_t* area, int count) {
  std::vector<VpPacket> out;
  for (int i = 0; i < count; ++i) {
    int32_t len = 0;
    std::memcpy(&len, area, 4);
    out.emplace_back(area + 4, area + 4 + len);
    area += 4 + len;
  }
  return out;
}

struct VpBatches {
  std::vector<std::vector<VpPacket>> batches;
};

// `session` is the VpBatches given to SetSessionCallbacks. A null area is kept as an empty batch,
// so the number of batches equals the number of callbacks.
void VpOnPackets(void* session, uint8_t* area, int count, uint32_t, float) {
  static_cast<VpBatches*>(session)->batches.push_back(area ? VpSplit(area, count)
                                                           : std::vector<VpPacket>());
}

// The frame data carried by a piece's data packets (after the frame fields and the block).
std::vector<uint8_t> VpFrameData(const std::vector<VpPacket>& packets) {
  std::vector<uint8_t> data;
  const int k = packets[0][7];
  // Byte 9 does two jobs. Below 10 it is the FEC mode; from 10 on it is 10 plus the number of
  // four-byte extension records. A value of 12 therefore means eight bytes to skip, and 2 means
  // none.
  const int e = packets[0][9] >= 10 ? 4 * (packets[0][9] - 10) : 0;
  for (int i = 0; i < k; ++i) {
    int at = 12 + e;
    if (i == 0) at += 3;  // reference index, angle, codec code (no extension block)
    // The data packets all have the same length, so the result can end in zero bytes that are not
    // part of the frame. Callers compare only the length they put in.
    data.insert(data.end(), packets[i].begin() + at, packets[i].end());
  }
  return data;
}

class PacketiserTest : public ::testing::Test {
 protected:
  // Software H.264 encoder, codec type 3, 320 × 240, GOP type `gopType`.
  std::unique_ptr<CVideoEncoder> Make(int gopType = 1, int hw = 0, int w = 320, int h = 240) {
    auto e = std::make_unique<CVideoEncoder>(1);
    EXPECT_EQ(e->Init(3, w, h, 15, 300, 10, 51, 0, hw, 30, gopType, 0), 1);
    return e;
  }
  // An encoder whose codec returns the queued units.
  std::unique_ptr<CVideoEncoder> MakeCanned(int w = 320, int h = 240) {
    auto e = std::make_unique<CVideoEncoder>(1);
    // The codec gets a pointer to the fixture's queue, not a copy, so a test can fill `units_`
    // after this returns, as long as it does so before encoding.
    e->SetCodecFactoryForTesting([this](int, bool) -> std::unique_ptr<VCodec> {
      return std::make_unique<lantrel_test::CannedVideoCodec>(&units_);
    });
    e->SetSessionCallbacks(&batches_, VpOnPackets, nullptr);
    EXPECT_EQ(e->Init(3, w, h, 15, 300, 10, 51, 0, 0, 30, 2, 0), 1);
    return e;
  }
  VpPiece Pack(CVideoEncoder* e, const std::vector<uint8_t>& data, int type, int frameIndex,
               int fecMode, int pieceCount = 1, int pieceIndex = 0, const uint8_t* ext = nullptr,
               int extLength = 0) {
    VpPiece piece;
    // A non-null marker that no real area can have. A call that refuses the frame must overwrite
    // it with null, which `nullArea` records. It must not be dereferenced, so the data passed here
    // has to be non-empty.
    uint8_t* area = reinterpret_cast<uint8_t*>(1);
    e->MultiPackRTPEx(0, data.data(), static_cast<int>(data.size()), 3, type, frameIndex, fecMode,
                      &area, &piece.count, 2, 0x11223344, &piece.sendTwice, pieceCount,
                      pieceIndex, ext, extLength);
    piece.nullArea = area == nullptr;
    if (area) piece.packets = VpSplit(area, piece.count);
    return piece;
  }

  lantrel_test::AvLogCapture log_;
  std::deque<std::vector<uint8_t>> units_;
  VpBatches batches_;
};

TEST_F(PacketiserTest, AHundredBytePFrameByteForByte) {
  auto e = Make();
  std::vector<uint8_t> data = VpData(100);
  VpPiece p = Pack(e.get(), data, 1, 5, 0);
  ASSERT_EQ(p.count, 1);
  EXPECT_EQ(p.sendTwice, 0);
  // The first four bytes are 0x11223344 from Pack, lowest byte first. The reference index 4 is the
  // one the table test at the end expects for type 1, frame 5 in GOP 1.
  VpPacket want = {0x44, 0x33, 0x22, 0x11, 0x02, 0x01, 0x00, 0x01, 0x00, 0x00, 0x05, 0x03,
                   0x04, 0x00, 0x01};
  want.insert(want.end(), data.begin(), data.end());
  EXPECT_EQ(p.packets[0], want);
  // 12 header bytes, 3 frame fields and 100 bytes of data.
  EXPECT_EQ(p.packets[0].size(), 115u);
}

TEST_F(PacketiserTest, PacketAndFecCounts) {
  auto e = Make();
  // Plain FEC mode 2 with percentages 10 and the given minimums.
  ASSERT_EQ(e->SetFecInfo(10, 10, 90, 0, 0, 0, 0, 0, 0, 0), 1);
  VpPiece tiny = Pack(e.get(), VpData(10), 0, 0, 2);
  EXPECT_EQ(tiny.count, 1);
  // One packet this small gets no parity; the caller is told to send it a second time instead.
  EXPECT_EQ(tiny.sendTwice, 1);
  EXPECT_EQ(tiny.packets[0][9], 2) << "no records: the FEC mode";

  VpPiece twenty = Pack(e.get(), VpData(20), 0, 0, 2);
  ASSERT_EQ(twenty.count, 3);
  EXPECT_EQ(twenty.packets[0][7], 2);  // k raised from 1
  EXPECT_EQ(twenty.packets[0][8], 1);  // ceil(10 × 2 / 100)
  EXPECT_EQ(twenty.sendTwice, 0);

  // A P frame takes the SP percentage: 10 % of 3 is 1, not 90 % of 3.
  VpPiece p = Pack(e.get(), VpData(3000), 1, 1, 2);
  EXPECT_EQ(p.packets[0][7], 3);
  EXPECT_EQ(p.packets[0][8], 1);

  // A 5,000-byte key frame is re-cut for its minimum of two FEC packets at 20 %.
  ASSERT_EQ(e->SetFecInfo(20, 10, 90, 2, 0, 0, 500, 0, 0, 0), 1);
  // 5,003 bytes with the frame fields would fit 4 packets of up to 1,288, and 20 % of 4 rounds up
  // to only 1. Two FEC packets at 20 % need 10 data packets, and 5,003 / 10 rounds up to 501.
  VpPiece key = Pack(e.get(), VpData(5000), 0, 0, 2);
  ASSERT_EQ(key.count, 12);
  EXPECT_EQ(key.packets[0][7], 10);
  EXPECT_EQ(key.packets[0][8], 2);
  EXPECT_EQ(key.packets[0].size(), 513u);  // P = 501
  // FEC packets are included: parity is computed over equal lengths, so every packet of the piece
  // has one size.
  for (const VpPacket& pk : key.packets) EXPECT_EQ(pk.size(), 513u);
  std::vector<uint8_t> carried = VpFrameData(key.packets);
  EXPECT_EQ(std::vector<uint8_t>(carried.begin(), carried.begin() + 5000), VpData(5000));
  // 10 × 501 - 5,003 leaves 7 zero bytes after the frame data.
  EXPECT_EQ(carried.size() - 5000, 10u * 501 - 5003) << "the zero tail";

  // FEC mode 0: no FEC packets, whatever the percentages.
  VpPiece none = Pack(e.get(), VpData(5000), 0, 0, 0);
  EXPECT_EQ(none.packets[0][8], 0);
  EXPECT_EQ(none.packets[0][9], 0);
}

TEST_F(PacketiserTest, OneFecPacketRebuildsAnyOneDataPacket) {
  auto e = Make();
  ASSERT_EQ(e->SetFecInfo(25, 25, 25, 0, 0, 0, 0, 0, 0, 0), 1);
  // 4,003 bytes with the frame fields need 4 packets, and 25 % of 4 is one FEC packet.
  VpPiece p = Pack(e.get(), VpData(4000), 0, 0, 2);
  const int k = p.packets[0][7];
  ASSERT_EQ(k, 4);
  ASSERT_EQ(p.packets[0][8], 1);
  const VpPacket& fec = p.packets[k];
  // Byte 6 is the packet's index within the piece. FEC packets continue the count after the data
  // packets, so the first one has index k.
  EXPECT_EQ(fec[6], k);
  for (int lost = 0; lost < k; ++lost) {
    VpPacket rebuilt(fec.begin() + 12, fec.end());
    for (int i = 0; i < k; ++i) {
      if (i == lost) continue;
      // XOR of the parity with the packets that arrived cancels them and leaves the lost one. The
      // 12 header bytes differ per packet and are not covered by the parity.
      for (size_t b = 0; b < rebuilt.size(); ++b) rebuilt[b] ^= p.packets[i][12 + b];
    }
    EXPECT_EQ(rebuilt, VpPacket(p.packets[lost].begin() + 12, p.packets[lost].end())) << lost;
  }
}

// Parity is recomputed with a separate coder set to the same matrix. This checks which bytes the
// packetiser feeds in and where it puts the result, not the arithmetic of the coder itself.
TEST_F(PacketiserTest, ParityOfBothMatricesIsTheCodersOverThePayloadRegions) {
  for (uint8_t cauchy : {0, 1}) {
    auto e = Make();
    ASSERT_EQ(e->SetFecInfo(30, 30, 30, 0, 0, 0, 0, 0, 0, cauchy), 1);
    VpPiece p = Pack(e.get(), VpData(12000, cauchy), 0, 0, 2);
    const int k = p.packets[0][7];
    const int m = p.packets[0][8];
    ASSERT_EQ(k, 10);
    ASSERT_EQ(m, 3);
    // With matrix 1 each packet has a four-byte record after the header. Parity starts behind it;
    // including the record would shift every region and make the comparison fail.
    const int e0 = cauchy ? 4 : 0;
    EXPECT_EQ(p.packets[0][9], cauchy ? 11 : 2);
    if (cauchy) {
      // Packet k is the first FEC packet, and it must carry the matrix record as well.
      EXPECT_EQ(VpPacket(p.packets[k].begin() + 12, p.packets[k].begin() + 16),
                (VpPacket{4, 4, 1, 0}));
    }
    const size_t length = p.packets[0].size() - 12 - e0;
    std::vector<VpPacket> data(k), parity(m, VpPacket(length));
    std::vector<uint8_t*> dp(k), pp(m);
    for (int i = 0; i < k; ++i) {
      data[i].assign(p.packets[i].begin() + 12 + e0, p.packets[i].end());
      dp[i] = data[i].data();
    }
    for (int j = 0; j < m; ++j) pp[j] = parity[j].data();
    CRsFecCoder coder;
    coder.SetUseNewMatrix(cauchy);
    ASSERT_EQ(coder.SetParams(k, m), 1);
    ASSERT_EQ(coder.Encode(static_cast<int>(length), dp.data(), pp.data()), 1);
    for (int j = 0; j < m; ++j) {
      EXPECT_EQ(VpPacket(p.packets[k + j].begin() + 12 + e0, p.packets[k + j].end()), parity[j])
          << "matrix " << int(cauchy) << " parity " << j;
    }
  }
}

TEST_F(PacketiserTest, CutFramesCarryTheirCutRecordAndPieces) {
  for (uint8_t matrix : {0, 1}) {
    // The second round must not count the batches of the first.
    batches_ = VpBatches();
    auto e = MakeCanned();
    ASSERT_EQ(e->SetFecInfo(0, 0, 0, 0, 0, 0, 0, 0, 0, matrix), 1);
    std::vector<uint8_t> whole = VpData(200000, 1);
    std::vector<uint8_t> over = VpData(200001, 2);
    // One byte over the largest frame that still goes out whole: 200,000 bytes give one batch and
    // 200,001 give two, hence the three batches below.
    units_ = {whole, over};
    std::vector<uint8_t> frame = lantrel_test::MakePatternFrame(320, 240, 0);
    ASSERT_EQ(e->EncodeFrame(0, frame.data(), 320, 240, 1000, 0, 0), 1);
    ASSERT_EQ(e->EncodeFrame(0, frame.data(), 320, 240, 1067, 0, 0), 1);
    ASSERT_EQ(batches_.batches.size(), 3u);
    const std::vector<VpPacket>& one = batches_.batches[0];
    EXPECT_EQ(one[0][9], matrix ? 11 : 0) << "no cut record";
    std::vector<uint8_t> got = VpFrameData(one);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 200000), whole);

    size_t offset = 0;
    for (int piece = 0; piece < 2; ++piece) {
      const std::vector<VpPacket>& b = batches_.batches[1 + piece];
      // The odd byte goes to the last piece: 200,001 splits into 100,000 and 100,001.
      const size_t bytes = piece == 0 ? 100000 : 100001;
      for (const VpPacket& pk : b) {
        EXPECT_EQ(pk[9], matrix ? 12 : 11);
        // The cut record ends with the number of pieces and the index of this one. When both
        // records are present it comes first, and the matrix record follows at byte 16.
        EXPECT_EQ(VpPacket(pk.begin() + 12, pk.begin() + 16), (VpPacket{4, 1, 2, uint8_t(piece)}));
        if (matrix) EXPECT_EQ(VpPacket(pk.begin() + 16, pk.begin() + 20), (VpPacket{4, 4, 1, 0}));
      }
      std::vector<uint8_t> carried = VpFrameData(b);
      ASSERT_GE(carried.size(), bytes);
      EXPECT_EQ(std::vector<uint8_t>(carried.begin(), carried.begin() + bytes),
                std::vector<uint8_t>(over.begin() + offset, over.begin() + offset + bytes));
      // Anything after the piece's own bytes must be zero. VpData has no zeros, so bytes leaking
      // in from the neighbouring piece would show.
      for (size_t i = bytes; i < carried.size(); ++i) ASSERT_EQ(carried[i], 0) << i;
      offset += bytes;
    }
  }
}

TEST_F(PacketiserTest, ATinyFrameWithFecGoesTwiceAndABigKeyFrameGrowsTheArea) {
  auto e = MakeCanned();
  ASSERT_EQ(e->SetFecInfo(20, 20, 20, 0, 0, 0, 0, 0, 0, 1), 1);
  units_ = {VpData(10), VpData(100000, 3)};
  std::vector<uint8_t> frame = lantrel_test::MakePatternFrame(320, 240, 0);
  ASSERT_EQ(e->EncodeFrame(0, frame.data(), 320, 240, 1000, 0, 0), 1);
  ASSERT_EQ(batches_.batches.size(), 2u);
  EXPECT_EQ(batches_.batches[0].size(), 1u);
  // Sending twice means two callbacks with the same bytes, not one batch that holds the packet
  // twice.
  EXPECT_EQ(batches_.batches[0], batches_.batches[1]);

  // 100 KB on a 320 × 240 area (76,800 bytes): 78 data and 16 FEC packets of 1,299 bytes a slot.
  ASSERT_EQ(e->EncodeFrame(0, frame.data(), 320, 240, 1067, 0, 0), 1);
  ASSERT_EQ(batches_.batches.size(), 3u);
  const std::vector<VpPacket>& big = batches_.batches[2];
  ASSERT_EQ(big.size(), 94u);
  // 94 × 1,299 is 122,106 bytes, well over the 76,800 the area starts with, so without growth the
  // packets could not fit. This is a lower bound; the area may be larger.
  EXPECT_GE(e->PacketAreaSizeForTesting(), 94u * 1299u);
  std::vector<uint8_t> carried = VpFrameData(big);
  EXPECT_EQ(std::vector<uint8_t>(carried.begin(), carried.begin() + 100000), VpData(100000, 3));
}

TEST_F(PacketiserTest, TooManyPacketsGiveNone) {
  auto e = Make();
  // The three frame fields count towards the packets. With them this is 257,601 bytes, one more
  // than 200 packets of 1,288 hold, so 201 would be needed. The second call is one byte shorter
  // and fits exactly.
  VpPiece p = Pack(e.get(), VpData(1288 * 200 + 1 - 3), 1, 0, 0);
  EXPECT_EQ(p.count, 0);
  EXPECT_TRUE(p.nullArea);
  EXPECT_EQ(log_.Count("RTP pkgNum:201 is Too Big, not support"), 1);
  VpPiece fits = Pack(e.get(), VpData(1288 * 200 - 3), 1, 0, 0);
  EXPECT_EQ(fits.count, 200);

  ASSERT_EQ(e->SetFecInfo(150, 0, 0, 0, 0, 0, 0, 0, 0, 0), 1);
  // The 150 data packets are within the limit. At 150 % they ask for 225 FEC packets, so it is the
  // FEC count that must be refused.
  VpPiece fec = Pack(e.get(), VpData(1288 * 150 - 3), 0, 0, 2);
  EXPECT_EQ(fec.count, 0);
  EXPECT_EQ(log_.Count("fecpkgNum:225 is Too Big, not support"), 1);

  // Null or empty data leaves the outputs alone.
  uint8_t* area = reinterpret_cast<uint8_t*>(1);
  // Values that no successful call would produce, so any write to the outputs shows in the two
  // checks at the end.
  int count = -7;
  int twice = 0;
  e->MultiPackRTPEx(0, nullptr, 10, 1, 0, 0, 0, &area, &count, 2, 0, &twice, 1, 0, nullptr, 0);
  uint8_t byte = 1;
  e->MultiPackRTPEx(0, &byte, 0, 1, 0, 0, 0, &area, &count, 2, 0, &twice, 1, 0, nullptr, 0);
  EXPECT_EQ(count, -7);
  EXPECT_EQ(area, reinterpret_cast<uint8_t*>(1));
}

TEST_F(PacketiserTest, PayloadExtensionBlockUncutAndInACutPiece) {
  auto e = Make();
  e->SetLetterbox(1);
  e->EnablePayloadExtension();
  const uint8_t block[] = {1, 4, 0, 8, 0, 60, 2, 1, 0};
  VpPiece uncut = Pack(e.get(), VpData(3000), 1, 1, 0, 1, 0, block, 9);
  const VpPacket& u = uncut.packets[0];
  // The length byte of the block follows the three frame fields, so the block itself starts at 16
  // and the frame data at 16 + 9 = 25.
  EXPECT_EQ(u[12 + 3], 9);
  EXPECT_EQ(VpPacket(u.begin() + 16, u.begin() + 25), VpPacket(block, block + 9));
  EXPECT_EQ(VpPacket(u.begin() + 25, u.begin() + 30), VpData(5));

  VpPiece cut = Pack(e.get(), VpData(3000), 1, 1, 0, 2, 1, block, 9);
  const VpPacket& c = cut.packets[0];
  ASSERT_EQ(c[9], 11);
  const int k = c[7];
  const int length = static_cast<int>(c.size()) - 16;  // P
  // In a cut piece the four-byte cut record moves everything from 12 to 16. The length is 15
  // because six bytes giving the padding are added to the nine of the block.
  EXPECT_EQ(c[16 + 3], 15);
  EXPECT_EQ(VpPacket(c.begin() + 20, c.begin() + 29), VpPacket(block, block + 9));
  // The total room in the data packets less the 3,000 data bytes, the three frame fields, the
  // length byte and the 15 block bytes. With three packets of 1,007, for example, that is 3,021 -
  // 3,019 = 2. It is stored highest byte first.
  const uint32_t padding = k * length - (3000 + 4 + 15);
  EXPECT_EQ(VpPacket(c.begin() + 29, c.begin() + 35),
            (VpPacket{3, 4, uint8_t(padding >> 24), uint8_t(padding >> 16), uint8_t(padding >> 8),
                      uint8_t(padding)}));
  // The padding really is the last packet's zero tail.
  const VpPacket& last = cut.packets[k - 1];
  for (uint32_t i = 0; i < padding; ++i) ASSERT_EQ(last[last.size() - 1 - i], 0);
  // The byte just before the tail is frame data, which is never zero here, so the padding is not
  // understated either.
  EXPECT_NE(last[last.size() - 1 - padding], 0);
}

TEST_F(PacketiserTest, ReferenceFrameIndexTable) {
  struct Step {
    int type, f;
    int ref;
    // Two steps in the GOP 5 row are the two pieces of one frame. Both must name frame 4, so the
    // reference may move on only with a new frame, not with each piece.
    int pieces = 1, piece = 0;
    // Used by the GOP 7 row. For type 7 a difference of 4 means two frames back: 7 - (10 - 6) / 2
    // = 5. Frame 0 with 4 and 0 gives -2, which is stored in one byte as 254.
    int poc = 0, refPoc = 0;
  };
  struct Row {
    const char* name;
    int gopType, hw;
    std::vector<Step> steps;
  } rows[] = {
      {"GOP 1", 1, 0, {{0, 0, 0}, {4, 0, 0}, {1, 5, 4}, {2, 5, 4}, {3, 6, 4}, {6, 3, 0}}},
      {"GOP 4", 4, 0, {{2, 5, 3}, {2, 4, 3}, {3, 6, 3}, {1, 2, 1}, {2, 2, 0}}},
      {"GOP 5", 5, 0,
       {{3, 2, 0}, {3, 4, 2}, {2, 5, 0}, {3, 6, 4, 2, 0}, {3, 6, 4, 2, 1}, {3, 8, 6}}},
      {"GOP 7", 7, 0,
       {{7, 7, 5, 1, 0, 10, 6}, {7, 0, 254, 1, 0, 4, 0}, {0, 0, 0, 1, 0, 10, 6},
        {8, 3, 0, 1, 0, 10, 6}}},
      {"hardware", 1, 1,
       {{0, 0, 0}, {1, 1, 0}, {2, 2, 1}, {6, 3, 1}, {3, 4, 1}, {5, 5, 4}, {4, 0, 0}, {7, 1, 0}}},
  };
  for (const Row& r : rows) {
    // Each row has its own encoder, and the steps in a row share it. The encoder may carry state
    // from one step to the next, so the steps must stay in order.
    auto e = Make(r.gopType, r.hw);
    int n = 0;
    for (const Step& s : r.steps) {
      e->SetPicOrderCountsForTesting(s.poc, s.refPoc);
      VpPiece p = Pack(e.get(), VpData(100), s.type, s.f, 0, s.pieces, s.piece);
      // A cut frame has its four-byte cut record in front, which moves the reference index from
      // byte 12 to byte 16.
      const int e0 = s.pieces > 1 ? 4 : 0;
      EXPECT_EQ(p.packets[0][12 + e0], s.ref) << r.name << " step " << n;
      ++n;
    }
  }
}

}  // namespace
