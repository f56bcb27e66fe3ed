// The protobuf command frame beyond the room wire cases: the server's GBK error text, a hello
// frame against bytes written by hand (its head extension in field 31), and frame lengths that
// must not wrap.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/RoomLogic/Cs0x115_0x116.h"
#include "av/engine/RoomLogic/Network/PacketCoder.h"
#include "av/engine/RoomLogic/PBCmdPacket.h"
#include "av/engine/tests/support/WireBytes.h"
#include "platform/Clock.h"

namespace {

using namespace morvane::av;
using avengine_test::Be;
using avengine_test::Bytes;
using avengine_test::PbBytes;
using avengine_test::PbUint;

constexpr std::uint64_t kPbUin = 0x123456789ull;
constexpr std::uint32_t kPbRoom = 700, kPbInstance = 12;

class PbPacketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Clock::setProcessClockForTesting(&clock_);
    AVGAPI_SetSDKEnv(kPbUin, 7, 0x01020304, xp::strutf16(), 1);
    room_ = new tagRoomInfo;
    room_->dwRoomID = kPbRoom;
    room_->dwRoomInstance = kPbInstance;
    room_->bufAuthKey.SetData(reinterpret_cast<const std::uint8_t*>("T1"), 2);
    coder_ = std::make_unique<CPacketCoder>(room_);
  }
  void TearDown() override {
    coder_.reset();
    room_->Release();
    platform::Clock::setProcessClockForTesting(nullptr);
  }

  platform::ManualClock clock_;
  tagRoomInfo* room_ = nullptr;
  std::unique_ptr<CPacketCoder> coder_;
};

TEST_F(PbPacketTest, ErrorTextFromGbkOrEmptyWhenItDoesNotConvert) {
  struct Row {
    const char* name;
    Bytes text;
    std::u16string expected;
  };
  const Row rows[] = {
      {"GBK", {0xC4, 0xE3, 0xBA, 0xC3}, u"\u4F60\u597D"},
      {"ASCII", {'o', 'k'}, u"ok"},
      // 0x81 opens a two-byte sequence whose second byte 0x7F is not valid GBK.
      {"invalid", {0x81, 0x7F}, u""},
      {"cut sequence", {'a', 0xC4}, u""},
  };
  for (const Row& row : rows) {
    Bytes access;
    PbUint(access, 1, 4);
    PbUint(access, 2, 0x10A);
    avengine_test::PbInt32(access, 11, -3);
    PbBytes(access, 12, row.text);
    Bytes head;
    PbUint(head, 1, 1);
    PbBytes(head, 2, access);
    const Bytes frame = avengine_test::PbFrame(head, Bytes{1, 2});
    tagPBCmdPacket* packet = nullptr;
    ASSERT_TRUE(coder_->DecodePBPacket(frame.data(), static_cast<std::uint32_t>(frame.size()),
                                       &packet))
        << row.name;
    EXPECT_EQ(packet->dwResult, 0xFFFFFFFDu) << row.name;
    EXPECT_EQ(std::u16string(packet->strErrMsg.m_pData != nullptr ? packet->strErrMsg.m_pData : u"",
                             packet->strErrMsg.m_uLength),
              row.expected)
        << row.name;
    packet->Release();
  }
}

// A hello record with a few values set, framed as the processor frames it.
TEST_F(PbPacketTest, HelloFrameMatchesHandWrittenBytes) {
  auto* hello = new Cs0x115_0x116::tagDataSend;
  hello->dwUTimeBegin = 1000;
  hello->dwUTimeEnd = 3000;
  hello->dwRTT = 40;
  hello->stAudioReportState.dwRecvExpect = 50;
  hello->stAudioReportState.dwRecved = 48;
  hello->stAudioReportState.dwMicStatus = 1;
  hello->dwByteSend = 1000;  // field 29 = 1000 × 8 / 2000 = 4
  Cs0x115_0x116::CCmdCodec codec;
  CBIBuffer out;
  ASSERT_TRUE(coder_->EncodePBCmd(0x31, hello, &codec, &out));

  Bytes ext;
  PbUint(ext, 1, 40);
  PbUint(ext, 2, 48);
  PbUint(ext, 3, 50);
  Bytes access;
  PbUint(access, 1, 0x31);
  PbUint(access, 2, 0x115);
  PbUint(access, 3, kPbUin);
  PbUint(access, 4, kPbRoom);
  PbUint(access, 5, kPbInstance);
  PbBytes(access, 6, Bytes{'T', '1'});
  PbUint(access, 7, 7);
  PbUint(access, 8, 0x01020304);
  PbBytes(access, 31, ext);
  Bytes head;
  PbUint(head, 1, 1);
  PbBytes(head, 2, access);

  Bytes report;
  const std::uint32_t fields[26] = {0, 0, 1000, 0, 3000, 0, 0, 0, 40};  // by field number
  for (int f = 1; f <= 25; ++f) PbUint(report, f, f < 26 ? fields[f] : 0);
  Bytes audio;
  const std::uint32_t audioFields[18] = {0, 50, 48, 0, 0, 0, 0, 0, 1};
  for (int f = 1; f <= 17; ++f) {
    if (f != 11) PbUint(audio, f, audioFields[f]);  // no channels: field 11 absent
  }
  Bytes video;
  for (int f = 1; f <= 16; ++f) {
    if (f != 9 && f != 10) PbUint(video, f, 0);
  }
  PbBytes(report, 26, audio);
  PbBytes(report, 27, video);
  PbUint(report, 29, 4);
  PbUint(report, 30, 0);
  PbUint(report, 32, 0);
  Bytes body;
  PbBytes(body, 3, report);

  EXPECT_EQ(Bytes(out.GetNativeBuf(), out.GetNativeBuf() + out.GetSize()),
            avengine_test::PbFrame(head, body));
  hello->Release();
}

TEST(PbPacketLength, SumIsTakenIn64Bits) {
  struct Row {
    std::uint32_t head, body;
    std::uint64_t total;
  };
  const Row rows[] = {
      {0, 0, 10},
      {20, 4, 34},
      {0xFFFFFFFF, 0xFFFFFFFF, 0x1FFFFFFFFull + 9},
      {0xFFFFFFF6, 0, 0x100000000ull},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(GetPBCmdPacketLen(row.head, row.body), row.total) << row.head << " " << row.body;
  }
}

}  // namespace
