// The ability option's binary item form and its protobuf form against bytes written by hand from
// the field tables, the server's ability response reaching the UDT frame-skip tables, and the
// state and ability commands' bodies.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "av/engine/RoomLogic/AVGAbilityCodec.h"
#include "av/engine/RoomLogic/ChangeAVAbility.h"
#include "av/engine/RoomLogic/Cs0x25_0x26.h"
#include "av/engine/UDT/udt/UDTInsideParam.h"
#include "av/engine/tests/support/FakeCsProcessor.h"
#include "av/engine/tests/support/WireBytes.h"
#include "proto/avengine/groupvideo_body.pb.h"
#include "tests/peer/room/RoomBodies.h"

namespace {

using namespace morvane::av;
using avengine_test::Bytes;
using avengine_test::PbBytes;
using avengine_test::PbUint;

// Encodes with a fresh codec and copies the bytes out of the buffer before it goes out of scope.
// The bytes come back even when Encode fails, so a caller has to look at `ok` as well.
Bytes EncodeBinary(tagAVGAbilityOption* option, bool* ok) {
  AVGRoomLogic::CmdCodec::CAVGAbilityCodec codec;
  CBIBuffer out;
  *ok = codec.Encode(option, &out);
  return Bytes(out.GetNativeBuf(), out.GetNativeBuf() + out.GetSize());
}

// Copies byte for byte, so zeros inside a serialized message survive.
Bytes BytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The wire form is a big-endian u16 count, then for each item a u16 tag, a u16 length and the
// value. The tag is not simply the bit number plus one: bit 9 gives tag 10, but bit 10 gives tag
// 12 and bit 12 gives tag 16.
TEST(AbilityBinary, EncoderWritesCountOfFlagBitsAndFlaggedItemsInOrder) {
  struct Row {
    const char* name;
    std::uint32_t flags;
    Bytes expected;
  };
  const Row rows[] = {
      // Bits 0, 1 and 12: client type, item 2, peer; count 3.
      {"0x1003", 0x1003, {0, 3, 0, 1, 0, 1, 14, 0, 2, 0, 2, 0xAB, 0xCD, 0, 16, 0, 1, 5}},
      // Bit 11 stands for no item the encoder writes, yet it is counted.
      {"0x800", 0x800, {0, 1}},
      {"none", 0, {0, 0}},
      // Item 10 (one byte) and item 12 (UTF-16 sent as UTF-8).
      {"items 10 and 12", 0x600, {0, 2, 0, 10, 0, 1, 9, 0, 12, 0, 3, 'a', 0xC3, 0xA9}},
  };
  for (const Row& row : rows) {
    // A fresh option per row keeps one row's flags from leaking into the next. The option is given
    // back through Release(), not delete.
    auto* option = new tagAVGAbilityOption;
    option->dwFlags = row.flags;
    // The same values are filled in for all rows, so the flag bits alone decide what is written.
    // The "none" row proves it: the fields are set, yet just the zero count goes out.
    option->stGeneral.cClientType = 14;
    option->stGeneral.cPeer = 5;
    const std::uint8_t item2[] = {0xAB, 0xCD};
    option->bufItem[2].SetData(item2, 2);
    option->cItem10 = 9;
    // Three UTF-8 bytes for two characters, which is why the expected length of item 12 is 3 and
    // not 2.
    option->strItem12 = "a\xC3\xA9";
    bool ok = false;
    EXPECT_EQ(EncodeBinary(option, &ok), row.expected) << row.name;
    EXPECT_TRUE(ok) << row.name;
    option->Release();
  }
}

// Covers which malformed bodies the decoder tolerates and which it rejects. A body that ends
// inside an item's head is accepted with what was read so far, while a value that runs past the
// end, or is too small for its type, fails the whole decode.
TEST(AbilityBinary, DecoderTable) {
  struct Row {
    const char* name;
    Bytes body;
    bool ok;
    // Compared just for rows that decode; the 0 in a failing row is a filler and says nothing
    // about the flags after a failure.
    std::uint32_t flags;
  };
  // In the last row the items 2, 3 and 4 have length 0 and still set bits 1, 2 and 3, giving 0xE,
  // so an empty value counts as present. In the row before it, 0x2800 is bit 11 (0x800) plus bit
  // 13 (0x2000); tags 1 and 16 are stepped over without adding their bits.
  const Row rows[] = {
      {"empty body", {}, true, 0},
      // An unknown tag 99 is skipped; item 3 lands with bit 2.
      {"unknown tag skipped", {0, 2, 0, 99, 0, 2, 1, 2, 0, 3, 0, 1, 7}, true, 0x4},
      // A head cut after its tag ends the decode without failure.
      {"truncated head", {0, 2, 0, 3, 0, 1, 7, 0, 5}, true, 0x4},
      // A value shorter than its length fails.
      {"short value", {0, 1, 0, 3, 0, 4, 1, 2}, false, 0},
      // Tag 14 needs four bytes.
      {"short item 14", {0, 1, 0, 14, 0, 2, 1, 2}, false, 0},
      // 15 sets bit 11, 25 bit 13; tags 1 and 16 are read back as nothing.
      {"15 and 25", {0, 4, 0, 15, 0, 1, 4, 0, 25, 0, 1, 8, 0, 1, 0, 1, 3, 0, 16, 0, 1, 2}, true,
       0x2800},
      // The count does not bound the loop: three items under a count of 1.
      {"count ignored", {0, 1, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0}, true, 0xE},
  };
  for (const Row& row : rows) {
    AVGRoomLogic::CmdCodec::CAVGAbilityCodec codec;
    auto* option = new tagAVGAbilityOption;
    EXPECT_EQ(codec.Decode(row.body.data(), static_cast<std::uint32_t>(row.body.size()), option),
              row.ok)
        << row.name;
    if (row.ok) EXPECT_EQ(option->dwFlags, row.flags) << row.name;
    option->Release();
  }
}

// Tags and lengths are big-endian, but the value of item 14 is not: its bytes 78 56 34 12 read
// back as 0x12345678. Item 11 lands in the QoS parameter buffer, and items 21 and 22 are single
// bytes.
TEST(AbilityBinary, ItemValuesReadBack) {
  const Bytes body = {0, 4, 0, 14, 0, 4, 0x78, 0x56, 0x34, 0x12, 0, 11, 0, 2, 5, 6,
                      0, 21, 0, 1, 0x21, 0, 22, 0, 1, 0x22};
  AVGRoomLogic::CmdCodec::CAVGAbilityCodec codec;
  auto* option = new tagAVGAbilityOption;
  ASSERT_TRUE(codec.Decode(body.data(), static_cast<std::uint32_t>(body.size()), option));
  EXPECT_EQ(option->dwItem14, 0x12345678u);  // little-endian on the wire
  EXPECT_EQ(Bytes(option->bufQosParam().m_pData, option->bufQosParam().m_pData + 2),
            (Bytes{5, 6}));
  EXPECT_EQ(option->cItem21, 0x21);
  EXPECT_EQ(option->cItem22, 0x22);
  option->Release();
}

// One option with every part, and the bytes the field tables say it is.
TEST(AbilityProtobuf, FullOptionMatchesHandWrittenBytes) {
  // Nearly all parts get a value distinct from their neighbours, so two swapped fields show up as
  // a byte difference.
  auto* o = new tagAVGAbilityOption;
  tagCPULimit& c = o->stGeneral.stCPU;
  c.strName = "cpu";
  c.dwMHz = 2400;
  c.dwCount = 8;
  // Wider than 32 bits on purpose of the check: a conversion through a 32-bit type would drop the
  // leading 0x11 and break the comparison.
  c.u64ID = 0x1122334455ull;
  c.u64InstSet = 7;
  c.dwCacheL2 = 256;
  c.dwCacheL3 = 8192;
  for (int i = 0; i < 5; ++i) c.strText[i] = std::string(1, static_cast<char>('a' + i));
  o->stGeneral.cPeer = 3;
  o->stGeneral.cClientType = 14;
  o->stGeneral.dwDevice = 2;
  o->stGeneral.strOS = "Linux";
  // The flag is translated on the way out, not copied: 1 here is expected as the value 2 in field
  // 6 of the general part.
  o->stGeneral.bTCP = 1;
  o->stGeneral.strClientVersion = "1.2";
  o->stGeneral.dwGeneralRoleType = 0;  // 0 is sent; only 0xFFFFFFFF stays out
  o->stAudio.dwCheckInfo = 1;
  o->stAudio.dwVersion = 2;
  o->stAudio.dwChannel = 1;
  const std::uint8_t enc[] = {1, 2}, dec[] = {3};
  o->stAudio.bufEncode.SetData(enc, 2);
  o->stAudio.bufDecode.SetData(dec, 1);
  tagVideoLimit& v = o->stVideo;
  v.pCameraLimit = std::make_unique<tagCameraLimit>();
  v.pCameraLimit->strName = "cam";
  v.pCameraLimit->vecFormats.push_back({{640, 480, 30}});
  v.pCameraLimit->dwSource = 1;
  v.dwWidth = 640;
  v.dwHeight = 480;
  v.dwArq = 1;
  v.dwQStar = 1;
  v.dwFECType = 2;
  // The first value of each codec limit is its own index, so the comparison also proves that the
  // sixteen entries keep their order.
  for (int i = 0; i < 16; ++i) v.codecLimits[i].dwValue[0] = static_cast<std::uint32_t>(i);
  v.vecPAC.push_back({{1, 2, 3, 4}});
  const std::uint8_t nine[] = {9};
  // The other value buffers stay empty. They are still expected on the wire as zero-length fields
  // 12 to 14, so empty does not mean left out here.
  v.bufValue[0].SetData(nine, 1);
  o->pSpeciVideo = std::make_unique<tagCustomVideoParam>();
  // Treats the struct as 18 consecutive 32-bit values and marks them all absent. If the struct
  // gains a field, this count must follow, or the new field would not be marked and could appear
  // in the output.
  std::fill_n(reinterpret_cast<std::uint32_t*>(o->pSpeciVideo.get()), 18, kAbilityAbsent);
  // The one value not absent, so the custom video message holds field 2 and nothing else.
  o->pSpeciVideo->dwWidth = 1280;
  o->pSpeciUDT = std::make_unique<tagSpeciUDTParam>();  // every value absent: empty message
  // The same flat fill with 14 values. Because the pointer is set, the message itself is still
  // sent, with length 0; absent values do not make the enclosing message disappear.
  std::fill_n(reinterpret_cast<std::uint32_t*>(o->pSpeciUDT.get()), 14, kAbilityAbsent);

  // The expected bytes are built from the inside out, because a nested message is written with its
  // length in front and so must be complete before its parent takes it. Fields are added in
  // ascending order to match the order in which protobuf serializes them.
  Bytes cpu;
  PbBytes(cpu, 1, BytesOf("cpu"));
  PbUint(cpu, 2, 2400);
  PbUint(cpu, 3, 8);
  PbUint(cpu, 4, 0x1122334455ull);
  PbUint(cpu, 5, 7);
  PbUint(cpu, 6, 256);
  PbUint(cpu, 7, 8192);
  // The five text entries take the consecutive fields 8 to 12.
  for (int i = 0; i < 5; ++i) PbBytes(cpu, 8 + i, Bytes{static_cast<std::uint8_t>('a' + i)});
  Bytes general;
  PbBytes(general, 1, cpu);
  PbUint(general, 2, 3);
  PbUint(general, 3, 14);
  PbUint(general, 4, 2);
  PbBytes(general, 5, BytesOf("Linux"));
  PbUint(general, 6, 2);  // TCP
  PbBytes(general, 7, BytesOf("1.2"));
  // An explicit zero: the field has presence, so a role type of 0 has to appear in the bytes.
  PbUint(general, 8, 0);
  Bytes audio;
  PbUint(audio, 1, 1);
  PbUint(audio, 2, 2);
  PbUint(audio, 3, 1);
  PbBytes(audio, 4, Bytes{1, 2});
  PbBytes(audio, 5, Bytes{3});
  Bytes camera, format;
  PbUint(format, 1, 640);
  PbUint(format, 2, 480);
  PbUint(format, 3, 30);
  PbBytes(camera, 1, BytesOf("cam"));
  PbBytes(camera, 2, format);
  PbUint(camera, 3, 1);
  Bytes video;
  PbBytes(video, 1, camera);
  // Fields 2 to 8 of the video part. The zeros at fields 5 and 7 belong to values this test never
  // sets; they are written as 0 and not omitted.
  const std::uint32_t limits[] = {640, 480, 1, 0, 1, 0, 2};
  for (int i = 0; i < 7; ++i) PbUint(video, 2 + i, limits[i]);
  for (int i = 0; i < 16; ++i) {
    Bytes limit;
    // All nine values of a limit are written, the zeros included, so the entry for i = 0 is nine
    // explicit zeros and not an empty message.
    for (int f = 1; f <= 9; ++f) PbUint(limit, f, f == 1 ? static_cast<std::uint64_t>(i) : 0);
    PbBytes(video, 9, limit);
  }
  Bytes pac;
  // Field number and value coincide here: the entry {1, 2, 3, 4} goes out as fields 1 to 4.
  for (int f = 1; f <= 4; ++f) PbUint(pac, f, static_cast<std::uint64_t>(f));
  PbBytes(video, 10, pac);
  PbBytes(video, 11, Bytes{9});
  PbBytes(video, 12, Bytes{});
  PbBytes(video, 13, Bytes{});
  PbBytes(video, 14, Bytes{});
  Bytes speci, vid;
  PbUint(vid, 2, 1280);
  PbBytes(speci, 1, Bytes{});  // UDT: all absent
  PbBytes(speci, 2, vid);
  Bytes expected;
  PbBytes(expected, 1, general);
  PbBytes(expected, 2, audio);
  PbBytes(expected, 3, video);
  PbBytes(expected, 4, speci);

  morvane::im::groupvideo::access::AbilityOption message;
  ASSERT_TRUE(CodeAbilityOption(o, &message));
  std::string bytes;
  ASSERT_TRUE(message.SerializeToString(&bytes));
  EXPECT_EQ(BytesOf(bytes), expected);

  // Role type 0xFFFFFFFF leaves field 8 out.
  o->stGeneral.dwGeneralRoleType = kAbilityAbsent;
  // Without clearing, field 8 from the first pass could still be present, and appended codec
  // limits would make the count checked below 32 instead of 16.
  message.Clear();
  ASSERT_TRUE(CodeAbilityOption(o, &message));
  EXPECT_FALSE(message.msg_general_limit().has_uint32_general_role_type());
  EXPECT_EQ(message.msg_video_limit().msg_codec_limit_size(), 16);
  EXPECT_FALSE(CodeAbilityOption(nullptr, &message));
  o->Release();
}

// The general and microphone tables come from separate fields and must not mix. The raw bytes
// appended to the message are one element of field 4 that sets its field 1 to 7 and its field 3 to
// 9; it comes back as a microphone entry of length 7, left 0 and total 9.
TEST(AbilityProtobuf, ResponseDecodeTable) {
  peer::room::AbilityResponse a;
  a.codeTable = {{100, 1, 2}, {200, 3, 4}};
  // An element without field 2 gives an entry whose second value is 0.
  const std::string message = peer::room::AbilityResponseMessage(a) + std::string("\x22\x04\x08\x07\x18\x09", 6);
  morvane::im::groupvideo::access::AbilityOptionRes in;
  ASSERT_TRUE(in.ParseFromString(message));
  tagAbilityOptionRes res;
  ASSERT_TRUE(DecodeAbilityOptionRes(in, &res));
  EXPECT_FALSE(res.pVideoLimit);  // no field 1: absent
  ASSERT_EQ(res.vecCodeTable.size(), 2u);
  // From the element {200, 3, 4}: the second number is the left-frame value, and the order of the
  // elements is kept.
  EXPECT_EQ(res.vecCodeTable[1].dwLeftFrm, 3u);
  ASSERT_EQ(res.vecMicCodeTable.size(), 1u);
  EXPECT_EQ(res.vecMicCodeTable[0].dwDataLen, 7u);
  EXPECT_EQ(res.vecMicCodeTable[0].dwLeftFrm, 0u);
  EXPECT_EQ(res.vecMicCodeTable[0].dwTotalFrm, 9u);
  EXPECT_FALSE(DecodeAbilityOptionRes(in, nullptr));
}

// Stores the result codes in order of arrival. The reply record is ignored, so nothing here
// depends on how long it lives.
class AbilityCallbackRecorder final : public IAVGChangeAVAbilityCallback {
 public:
  void OnChangeAVAbility(std::int32_t eResult, tagCsCmdDataReply*) override {
    results.push_back(eResult);
  }
  std::vector<std::int32_t> results;
};

// The reply's tables end up in a process-wide instance, so they outlive the command and also this
// test. A table that arrives empty leaves the current one in force instead of erasing it.
TEST(AbilityCommand, ProtobufReplyTablesReachTheUdtSkipTablesAndAnEmptyOneIsDropped) {
  auto& udt = udtns::CUDTInsideParam::GetInstance();
  const udtns::UDTSkipInfo before[] = {{1, 1, 1}};
  // The last argument picks the table: true is the microphone one, as in GetSkipTable(true).
  // Seeding it with a known entry makes "left alone" distinguishable from "emptied", whatever ran
  // earlier in the process.
  udt.SetSkipInfoTable(before, 1, true);  // the microphone table the reply leaves alone

  auto* processor = new avengine_test::FakeCsProcessor;
  auto* job = new Cs0x1B9_0x1BA::CCsCmdJob;
  auto* callback = new AbilityCallbackRecorder;
  // The processor has to be set before the command starts, as the job sends through it.
  job->SetCsProcessor(processor);
  auto* option = new tagAVGAbilityOption;
  ASSERT_TRUE(job->ChangeAVAbility(option, callback));
  ASSERT_EQ(processor->sent.size(), 1u);
  EXPECT_TRUE(processor->sent[0].protobuf);
  peer::room::AbilityResponse a;
  a.codeTable = {{100, 1, 2}, {300, 1, 4}};
  const std::string body = peer::room::ChangeAbilityReplyBody(a);
  const Bytes reply(body.begin(), body.end());
  // Nothing is answered until the test does it here. Completing a command also takes it out of
  // `sent`, so the next one is index 0 again.
  processor->Complete(0, EAVGCALLBACK_OK, &reply);

  // Compares the whole list, so a second callback for the same reply would fail too.
  ASSERT_EQ(callback->results, (std::vector<std::int32_t>{0}));
  const auto general = udt.GetSkipTable(false);
  ASSERT_EQ(general.size(), 2u);
  EXPECT_EQ(general[1].DataLen, 300u);
  EXPECT_EQ(general[1].TotalFrm, 4u);
  const auto mic = udt.GetSkipTable(true);
  // Still the seeded entry, since the reply carried no microphone elements.
  ASSERT_EQ(mic.size(), 1u);
  EXPECT_EQ(mic[0].DataLen, 1u);

  // A second table present, the first empty: only the microphone table changes.
  ASSERT_TRUE(job->ChangeAVAbility(option, callback));
  peer::room::AbilityResponse b;
  // The general table is left empty in this reply, the mirror image of the first one. The same job
  // is started again, which is allowed once its previous command has completed.
  b.micCodeTable = {{50, 2, 3}};
  const std::string body2 = peer::room::ChangeAbilityReplyBody(b);
  const Bytes reply2(body2.begin(), body2.end());
  processor->Complete(0, EAVGCALLBACK_OK, &reply2);
  // Still the two entries from the first reply.
  EXPECT_EQ(udt.GetSkipTable(false).size(), 2u);
  ASSERT_EQ(udt.GetSkipTable(true).size(), 1u);
  EXPECT_EQ(udt.GetSkipTable(true)[0].DataLen, 50u);

  // Null option: refused, nothing sent.
  EXPECT_FALSE(job->ChangeAVAbility(nullptr, callback));
  // Empty because both earlier commands were completed and the refused one added nothing.
  EXPECT_TRUE(processor->sent.empty());
  // One Release() for each object created with new above.
  option->Release();
  job->Release();
  callback->Release();
  processor->Release();
}

// The binary command has no protobuf body: the test runs the codec that was handed to the
// processor to see the bytes that would be sent.
TEST(AbilityCommand, BinaryAbilityBodyAndReplyDecode) {
  auto* processor = new avengine_test::FakeCsProcessor;
  auto* job = new Cs0xB9_0xBA::CCsCmdJob;
  auto* callback = new AbilityCallbackRecorder;
  job->SetCsProcessor(processor);
  auto* option = new tagAVGAbilityOption;
  option->dwFlags = 0x1;
  option->stGeneral.cClientType = 7;
  ASSERT_TRUE(job->ChangeAVAbility(option, callback));
  ASSERT_EQ(processor->sent.size(), 1u);
  EXPECT_FALSE(processor->sent[0].protobuf);
  CBIBuffer body;
  // The expected body is the option in binary form, count 1 then tag 1, length 1 and value 7,
  // followed by four zero bytes that belong to the command and not to the option.
  ASSERT_TRUE(processor->sent[0].codec->EncodeRecord(processor->sent[0].send, &body));
  EXPECT_EQ(Bytes(body.GetNativeBuf(), body.GetNativeBuf() + body.GetSize()),
            (Bytes{0, 1, 0, 1, 0, 1, 7, 0, 0, 0, 0}));
  // A reply with a non-zero server code fails the command.
  const Bytes reply = {0, 0, 0, 1};
  // Delivery succeeds and the body is well formed, so the non-zero return code is the sole reason
  // for the -1.
  processor->Complete(0, EAVGCALLBACK_OK, &reply, /*nRetCode=*/5);
  EXPECT_EQ(callback->results, (std::vector<std::int32_t>{-1}));
  // A reply body shorter than its u32 does not decode.
  Cs0xB9_0xBA::CCmdCodec codec;
  // Starts as null so that the check after the failed decode can tell whether the codec produced a
  // record that has to be released.
  tag_pt_obj* record = nullptr;
  const Bytes shortBody = {0, 0};
  EXPECT_FALSE(codec.DecodeRecord(shortBody.data(), 2, &record, nullptr));
  if (record != nullptr) record->Release();
  option->Release();
  job->Release();
  callback->Release();
  processor->Release();
}

// Flattens each callback into {result, type, change result}, signed so that one vector type also
// holds negative results.
class StateCallbackRecorder final : public IAVGChangeAVStateCallback {
 public:
  void OnChangeAVState(std::int32_t eResult, Cs0x25_0x26::tagDataReply*, std::uint32_t type,
                       std::uint32_t result) override {
    calls.push_back({eResult, static_cast<std::int32_t>(type), static_cast<std::int32_t>(result)});
  }
  std::vector<std::vector<std::int32_t>> calls;
};

// The type is sent as one byte: 258 is 0x102, so 0x02 goes out and the callback later reports type
// 2, not 258.
TEST(AbilityCommand, ChangeAVStateSendsTheTypeByteAndReportsTheResult) {
  auto* processor = new avengine_test::FakeCsProcessor;
  auto* job = new Cs0x25_0x26::CCsCmdJob;
  auto* callback = new StateCallbackRecorder;
  job->SetCsProcessor(processor);
  ASSERT_TRUE(job->ChangeAVState(258, callback));
  ASSERT_EQ(processor->sent.size(), 1u);
  // A state change is given a single try.
  EXPECT_EQ(processor->sent[0].send->dwTryCount, 1u);
  CBIBuffer body;
  ASSERT_TRUE(processor->sent[0].codec->EncodeRecord(processor->sent[0].send, &body));
  EXPECT_EQ(Bytes(body.GetNativeBuf(), body.GetNativeBuf() + body.GetSize()),
            (Bytes{0x02, 0, 0, 0, 0}));
  // A refused second start while the first is pending.
  EXPECT_FALSE(job->ChangeAVState(1, callback));
  // Two big-endian u32 values. The first, 9, is the change result that reaches the callback; the
  // second does not show in it.
  const Bytes reply = {0, 0, 0, 9, 0, 0, 0, 1};
  processor->Complete(0, EAVGCALLBACK_OK, &reply);
  EXPECT_EQ(callback->calls, (std::vector<std::vector<std::int32_t>>{{0, 2, 9}}));
  // Time-out: change result 0, the type still reported.
  ASSERT_TRUE(job->ChangeAVState(3, callback));
  // A time-out brings no reply body, so the type in the callback has to come from what the job
  // kept. It also ends the pending state, as the reply did before.
  processor->Complete(0, EAVGCALLBACK_TIMEOUT, nullptr);
  EXPECT_EQ(callback->calls.back(), (std::vector<std::int32_t>{-2, 3, 0}));
  job->Release();
  callback->Release();
  processor->Release();
}

// This codec does not interpret the body: the prepared bytes go out unchanged and the reply's
// bytes are stored raw.
TEST(AbilityCommand, RawCodecCarriesThePreparedBodyBothWays) {
  Cs0xXX_0xXX::CCmdCodec codec;
  auto* send = new tagCsCmdDataSend(0x33, 0x34);
  const std::uint8_t prepared[] = {1, 2, 3};
  send->bufData.SetData(prepared, 3);
  CBIBuffer out;
  ASSERT_TRUE(codec.EncodeRecord(send, &out));
  EXPECT_EQ(Bytes(out.GetNativeBuf(), out.GetNativeBuf() + out.GetSize()), (Bytes{1, 2, 3}));
  const Bytes replyBody = {7, 8};
  tag_pt_obj* record = nullptr;
  // The request is passed in because the reply's sub-command, 0x34, is taken from it; the two body
  // bytes do not contain it.
  ASSERT_TRUE(codec.DecodeRecord(replyBody.data(), 2, &record, send));
  // The codec hands back the base record type, so the cast also checks that the right kind of
  // reply was created.
  auto* reply = dynamic_cast<tagCsCmdDataReply*>(record);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->wSubCmdReply, 0x34);
  EXPECT_EQ(Bytes(reply->bufRawBody.m_pData, reply->bufRawBody.m_pData + 2), replyBody);
  // The decoded record belongs to the caller and needs its own Release().
  record->Release();
  send->Release();
}

}  // namespace
