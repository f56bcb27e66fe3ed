// Seeded mutations of well-formed room channel frames through every decoder, and the TCP
// framer fed random chunkings of a frame stream against a reference splitter. Decoders must
// answer true or false, never read out of bounds (the sanitizers watch) nor loop.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/RoomLogic/Network/PacketCoder.h"
#include "av/engine/RoomLogic/Network/RoomFramer.h"
#include "av/engine/RoomLogic/Network/TLVCodec.h"
#include "av/engine/UDT/udt/UDTCodec.h"
#include "av/engine/tests/support/TestFamilies.h"
#include "av/engine/tests/support/WireBytes.h"

namespace {

using namespace morvane::av;
using avengine_test::Bytes;

// Both ids set up the coder's environment and room and also go into the hand-built reply and push,
// so the unmutated frames carry the ids the coder knows.
constexpr std::uint64_t kFuzzUin = 0x42;
constexpr std::uint32_t kFuzzRoom = 0x77;

class WireFuzzTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AVGAPI_SetSDKEnv(kFuzzUin, 1, 1, xp::strutf16(), 1);
    room_ = new tagRoomInfo;
    room_->dwRoomID = kFuzzRoom;
    room_->bufAuthKey.SetData(reinterpret_cast<const std::uint8_t*>("k"), 1);
    coder_ = std::make_unique<CPacketCoder>(room_);
  }
  void TearDown() override {
    // The coder was built on room_, so it goes first; only then does the fixture drop its own
    // reference to the room.
    coder_.reset();
    room_->Release();
  }

  // Well-formed frames of every kind, built by the coder itself.
  std::vector<Bytes> Seeds() {
    std::vector<Bytes> seeds;
    // Copies the bytes out at once, because the same out buffer is handed to the next encode.
    auto take = [&](CBIBuffer& b) {
      seeds.emplace_back(b.GetNativeBuf(), b.GetNativeBuf() + b.GetSize());
    };
    auto* send = new Cs0xF1_0xF2::tagDataSend;
    send->dwValue = 5;
    Cs0xF1_0xF2::CCmdCodec codec;
    CBIBuffer out;
    // A failed encode adds no seed and reports nothing here. The count check in
    // MutatedFramesThroughEveryDecoder catches it: six encodes plus the two hand-built frames make
    // exactly the 8 it asks for.
    if (coder_->EncodeCsCmd(1, send, &codec, &out)) take(out);
    if (coder_->EncodePBCmd(2, send, &codec, &out)) take(out);
    if (coder_->EncodeUDTCmd(3, send, &codec, &out)) take(out);
    if (coder_->EncodeUDTCmd_V2(4, send, &codec, &out)) take(out);
    const Bytes media{1, 2, 3, 4, 2, 0, 9, 9, 9, 9, 9, 9, 9};
    const Bytes ext{0, 1, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8};
    if (coder_->EncodeStream(5, media.data(), media.size(), &out)) take(out);
    if (coder_->EncodeUDT_V2(0x1A2, 6, media.data(), media.size(), ext.data(), ext.size(), &out, 2,
                             2001)) {
      take(out);
    }
    send->Release();
    // A reply and a push as the server sends them.
    Bytes reply{0x02, 0, 0};
    avengine_test::Be(reply, 1, 4);
    avengine_test::Be(reply, 0xF2, 2);
    avengine_test::Be(reply, kFuzzUin, 8);
    avengine_test::Be(reply, 0, 4);
    // Length of the text that follows, 2 for "ok"; the two must change together.
    avengine_test::Be(reply, 2, 2);
    avengine_test::Raw(reply, std::string("ok"));
    avengine_test::Be(reply, 7, 4);
    reply.push_back(0x03);
    // The length field can be filled in only once the frame is complete. It is big-endian and
    // counts the whole frame with its first and last byte: 3 + 4 + 2 + 8 + 4 + 2 + 2 + 4 + 1 = 30,
    // so the bytes become 0 and 30.
    reply[1] = static_cast<std::uint8_t>(reply.size() >> 8);
    reply[2] = static_cast<std::uint8_t>(reply.size());
    seeds.push_back(reply);
    // The length is written up front here, as every field has a fixed size: 3 + 4 + 2 + 8 + 4 + 4
    // + 1 = 26. Adding a field means changing it.
    Bytes push{0x02, 0, 26};
    avengine_test::Be(push, 9, 4);
    avengine_test::Be(push, 0xF3, 2);
    avengine_test::Be(push, kFuzzUin, 8);
    avengine_test::Be(push, kFuzzRoom, 4);
    avengine_test::Be(push, 1, 4);
    push.push_back(0x03);
    seeds.push_back(push);
    return seeds;
  }

  // Every decoder on one input.
  void DecodeAll(const Bytes& in) {
    // Empty input goes in as a null pointer with length 0, so the decoders meet that pair too.
    const std::uint8_t* d = in.empty() ? nullptr : in.data();
    const auto n = static_cast<std::uint32_t>(in.size());
    std::uint16_t sub;
    std::uint32_t seq;
    coder_->PeekCsHead(d, n, &sub, &seq);
    Cs0xF1_0xF2::CCmdCodec codec;
    // One request object serves all the reply decoders below and is released after the last of
    // them.
    auto* send = new Cs0xF1_0xF2::tagDataSend;
    tagCsCmdDataReply* reply = nullptr;
    coder_->DecodeCsCmdReply(d, n, &codec, send, &reply);
    if (reply) reply->Release();
    coder_->DecodeUDTCmdReply(d, n, &codec, send, &reply);
    if (reply) reply->Release();
    coder_->DecodeUDTCmdReply_V2(d, n, &codec, send, &reply);
    if (reply) reply->Release();
    tagStreamPacket* stream = nullptr;
    if (coder_->DecodeStream(d, n, &stream)) stream->Release();
    tagScPushPacketRecv* push = nullptr;
    if (coder_->DecodeScPush(d, n, &push)) push->Release();
    tagPBCmdPacket* pb = nullptr;
    // Decoding takes two stages here: the reply is read from the packet object, so pb is released
    // only after that.
    if (coder_->DecodePBPacket(d, n, &pb)) {
      coder_->DecodePBCmdReply(pb, &codec, send, &reply);
      if (reply) reply->Release();
      pb->Release();
    }
    send->Release();
    std::uint64_t stamp;
    TLVFindUInt64(d, n, kTLVTypeMelvarStamp, &stamp);
    udtns::UDTDataOutCodec_V2 ack;
    auto* v2 = new udtns::UDTCodecBaseDecode_V2;
    ack.Decode(d, n, v2);
    v2->Release();
    udtns::UDTDataInRequestC2SCodec reget;
    auto* v1 = new udtns::UDTCodecBaseDecode;
    reget.Decode(d, n, v1);
    v1->Release();
    std::uint32_t len;
    // The length parser is called only with a full head, the same precondition SplitWithFramer
    // keeps.
    if (n >= kRoomFramerHeadLen) RoomPacketLenParser(d, n, &len);
  }

  tagRoomInfo* room_ = nullptr;
  std::unique_ptr<CPacketCoder> coder_;
};

TEST_F(WireFuzzTest, MutatedFramesThroughEveryDecoder) {
  const std::vector<Bytes> seeds = Seeds();
  ASSERT_GE(seeds.size(), 8u);
  // The fixed seed lets a failing round be repeated with the same build. No decoder result is
  // checked; the test passes by getting through all rounds.
  std::mt19937 rng(20261215);
  for (int round = 0; round < 50000; ++round) {
    Bytes in = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    // An earlier edit may have emptied the input, for example a cut at 0, and rng() % in.size()
    // would then divide by zero.
    for (int e = 0; e < edits && !in.empty(); ++e) {
      const size_t at = rng() % in.size();
      switch (rng() % 5) {
        case 0:  // flip a byte
          in[at] = static_cast<std::uint8_t>(rng());
          break;
        case 1:  // cut the tail
          in.resize(at);
          break;
        case 2:  // a length-like field at its extremes
          in[at] = (rng() & 1) ? 0xFF : 0x00;
          break;
        case 3:  // insert garbage
          // Inserts 0 to 7 copies of one random byte before position at, so the last byte of the
          // frame stays last.
          in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), rng() % 8,
                    static_cast<std::uint8_t>(rng()));
          break;
        default:  // drop one byte
          in.erase(in.begin() + static_cast<std::ptrdiff_t>(at));
          break;
      }
    }
    DecodeAll(in);
  }
  DecodeAll({});
}

// The framer's consumer as the packet socket runs it: a head of 9 bytes, then the length.
std::vector<Bytes> SplitWithFramer(const std::vector<Bytes>& chunks, bool* failed) {
  std::vector<Bytes> frames;
  Bytes buffered;
  *failed = false;
  for (const Bytes& chunk : chunks) {
    avengine_test::Raw(buffered, chunk);
    // One chunk can complete several frames, so cutting goes on until the rest is shorter than a
    // head or than its frame. A 26-byte push arriving as 20 and 6 bytes waits after the first
    // chunk and is cut out after the second.
    for (;;) {
      if (buffered.size() < kRoomFramerHeadLen) break;
      std::uint32_t len = 0;
      // A bad head ends the whole split, since the start of the next frame can't be found without
      // a length; frames cut before it are still returned.
      if (!RoomPacketLenParser(buffered.data(), kRoomFramerHeadLen, &len)) {
        *failed = true;
        return frames;
      }
      if (buffered.size() < len) break;
      frames.emplace_back(buffered.begin(), buffered.begin() + len);
      // The length covers the head too, so this leaves the buffer at the first byte of the next
      // frame.
      buffered.erase(buffered.begin(), buffered.begin() + len);
    }
  }
  return frames;
}

TEST_F(WireFuzzTest, FramerMatchesReferenceOnRandomChunkings) {
  const std::vector<Bytes> seeds = Seeds();
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    // The reference: the frames themselves, in order.
    std::vector<Bytes> frames;
    Bytes stream;
    const int count = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < count; ++i) {
      const Bytes& f = seeds[rng() % seeds.size()];
      frames.push_back(f);
      avengine_test::Raw(stream, f);
    }
    std::vector<Bytes> chunks;
    for (size_t at = 0; at < stream.size();) {
      // Chunks are 1 to 64 bytes, clipped to what is left. Small ones split even a head, and large
      // ones can hold two 26-byte pushes; at least one byte each time keeps the loop advancing.
      const size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % 64);
      chunks.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                          stream.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
    }
    bool failed = false;
    // Comparing whole lists also catches a last frame left behind in the buffer, as it would be
    // missing from the result.
    ASSERT_EQ(SplitWithFramer(chunks, &failed), frames) << "round " << round;
    ASSERT_FALSE(failed);
  }
  // A garbage first byte fails the framing instead of waiting for a frame that never comes.
  bool failed = false;
  // 16 bytes are more than a head, so the parser does run; with fewer than 9 the splitter would
  // just wait and failed would stay false.
  SplitWithFramer({Bytes(16, 0x55)}, &failed);
  EXPECT_TRUE(failed);
}

}  // namespace
