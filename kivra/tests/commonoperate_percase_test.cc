// The common-operation frame: its writer byte for byte, the reply reader's edge cases, and the
// facade's and the SDK entry's builders producing the same frames.
#include <gtest/gtest.h>

#include "kivra/BuildReqBody.h"
#include "kivra/KivraSDK.h"
#include "orlet/AVGroupInfoReqs.h"
#include "orlet/CommOprFrame.h"
#include "proto/orlet/commonoperate.pb.h"

namespace kivra {
namespace {

namespace co = morvane::im::groupvideo::commonoperate;

std::string CommOprReply(const co::GVCommOprHead& head, const co::RspBody& body,
                         const std::string& sBlock = "s", const std::string& trailer = "") {
  std::string h = head.SerializeAsString(), b = body.SerializeAsString();
  std::string out(16, '\x5a');  // arbitrary, never checked
  out.push_back(static_cast<char>(sBlock.size() >> 8));
  out.push_back(static_cast<char>(sBlock.size()));
  out += sBlock;
  out.push_back('\x01');
  for (size_t n : {h.size(), b.size()})
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(n >> (8 * i)));
  return out + h + b + "\x02" + trailer;
}

TEST(CommOprFrameTest, RequestFrameLayout) {
  co::GVCommOprHead head;
  BuildReqBody::buildMultiVideoCommOprHead(&head, 9, orlet::commopr::kRecordBodyCmd);
  EXPECT_EQ(head.body_cmd(), 5u);
  EXPECT_EQ(head.head_field3(), 7u);
  EXPECT_EQ(head.head_field4(), 6u);
  EXPECT_EQ(head.relation_id(), 9u);
  EXPECT_EQ(head.tiny_id(), 0u) << "no user logged in";
  EXPECT_TRUE(head.has_sdk_app_id());
  const std::string h = head.SerializeAsString();

  auto frame = BuildReqBody::buildMultiVideoReq(co::ReqBody(), head, "0", 322, 1);
  ASSERT_TRUE(frame);
  const std::string& f = *frame;
  ASSERT_EQ(f.size(), 36 + h.size());
  EXPECT_EQ(f.substr(0, 4), std::string(4, '\0'));
  EXPECT_EQ(f.substr(6, 4), std::string(4, '\0'));
  EXPECT_EQ(f.substr(10, 2), "\x01\x42");
  EXPECT_EQ(f[20], 1);
  EXPECT_EQ(f[21], 0x30);
  EXPECT_EQ(f.substr(22, 4), std::string("\x00\x00\x00\x01", 4));
  EXPECT_EQ(f[26], '(');
  EXPECT_EQ(f.substr(27, 4), std::string("\x00\x00\x00", 3) + static_cast<char>(h.size()));
  EXPECT_EQ(f.substr(31, 4), std::string(4, '\0')) << "empty body";
  EXPECT_EQ(f.substr(35, h.size()), h);
  EXPECT_EQ(f.back(), ')');

  // The tiny id most significant byte first; the sub-command's low 16 bits; no signature.
  const std::string t =
      orlet::buildCommOprFrame("", "", "", 0x10144, 0x0102030405060708ull, 0xA0B0C0D0, 0xBEEF);
  EXPECT_EQ(t.size(), 35u);
  EXPECT_EQ(t.substr(4, 2), "\xbe\xef");
  EXPECT_EQ(t.substr(10, 2), "\x01\x44");
  EXPECT_EQ(t.substr(12, 8), "\x01\x02\x03\x04\x05\x06\x07\x08");
  EXPECT_EQ(t[20], 0);
  EXPECT_EQ(t.substr(21, 4), "\xa0\xb0\xc0\xd0");
  EXPECT_EQ(t[25], '(');

  // Two frames differ in the sequence only.
  auto again = BuildReqBody::buildMultiVideoReq(co::ReqBody(), head, "0", 322, 1);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->substr(0, 4), f.substr(0, 4));
  EXPECT_EQ(again->substr(6), f.substr(6));
}

TEST(CommOprFrameTest, ReplyReaderTable) {
  co::GVCommOprHead okHead, refused;
  refused.set_result(5);
  refused.set_err_msg("x");
  co::RspBody body;
  body.mutable_subrsp_0x5()->add_result_items("a.mp4");
  const std::string full = CommOprReply(okHead, body);
  std::string sPast = full.substr(0, 16) + std::string("\x00\x40", 2) + "abc";
  struct Row {
    const char* name;
    std::string data;
    bool ok;
    uint32_t code;
    const char* err;
    bool bodyRead;
  };
  const Row rows[] = {
      {"empty", "", false, 0, "", false},
      {"17 bytes", std::string(17, '\0'), false, 0, "", false},
      {"S past the end", sPast, false, 0, "", false},
      {"complete", full, true, 0, "", true},
      {"trailing bytes", CommOprReply(okHead, body, "", "trailing"), true, 0, "", true},
      {"head refuses", CommOprReply(refused, body), true, 5, "x", true},
      {"closing byte missing", full.substr(0, full.size() - 1), false, 0, "", true},
      {"body cut", full.substr(0, full.size() - 3), false, 0, "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (int twin = 0; twin < 2; ++twin) {
      co::RspBody got;
      uint32_t code = 99;
      std::string err = "unset";
      bool ok;
      if (twin == 0) {
        ok = BuildReqBody::parseMultiVideoRsp(row.data, &got, &code, &err);
      } else {
        ok = orlet::AVGroupInfoReqs().parseMultiVideoRsp(row.data, &got, &code, &err);
      }
      EXPECT_EQ(ok, row.ok);
      EXPECT_EQ(code, row.code);
      EXPECT_EQ(err, row.err);
      EXPECT_EQ(got.subrsp_0x5().result_items_size(), row.bodyRead ? 1 : 0);
    }
  }
  // A head that does not parse clears the flag and leaves the body unread.
  std::string bad(16, '\0');
  bad += std::string("\x00\x00\x01", 3);
  bad += std::string("\x00\x00\x00\x02", 4) + std::string("\x00\x00\x00\x00", 4) + "\x0a\x7f)";
  co::RspBody got;
  uint32_t code = 7;
  std::string err;
  EXPECT_FALSE(BuildReqBody::parseMultiVideoRsp(bad, &got, &code, &err));
  EXPECT_EQ(code, 0u);
}

TEST(CommOprFrameTest, SdkEntryTwinBuildsTheFacadesFrames) {
  orlet::AVGroupInfoReqs reqs;
  orlet::OMAVRoomInfo room;
  room.relationId = 5;
  room.roomId = 6;
  co::GVCommOprHead sdkHead;
  reqs.buildMultiVideoCommOprHead(&sdkHead, room, orlet::commopr::kRecordBodyCmd);
  EXPECT_EQ(sdkHead.relation_id(), 5u);
  EXPECT_EQ(sdkHead.tiny_id(), 0u);
  EXPECT_EQ(sdkHead.sdk_app_id(), 0u);

  orlet::AVRecordInfo rec;
  rec.fileName = "lesson";
  rec.tags = {"maths", "week1"};
  rec.classId = 3;
  rec.zuRuvType = 2;
  rec.isTransCode = true;
  rec.recordType = 1;
  co::ReqBody sdkBody;
  reqs.buildMultiRecorderReqBody(&sdkBody, 1, room, &rec);
  auto sdkFrame = reqs.buildMultiVideoReq(sdkBody, sdkHead, "0", 322, room);
  ASSERT_TRUE(sdkFrame);
  EXPECT_EQ(static_cast<unsigned char>((*sdkFrame)[25]), 6u) << "room id";

  // The facade fills the same body from its own option record.
  co::ReqBody facadeBody;
  auto* sub = facadeBody.mutable_subreq_0x5();
  sub->set_oper(1);
  sub->set_class_id(3);
  sub->set_av_sdk_type(2);
  sub->set_is_trans_code(1);
  sub->set_is_screen_shot(0);
  sub->set_is_water_mark(0);
  sub->set_record_type(1);
  sub->set_file_name("lesson");
  sub->add_tags("maths");
  sub->add_tags("week1");
  co::GVCommOprHead facadeHead;
  ASSERT_EQ(KivraSDK::sharedInstance().getAppId(), 0);
  BuildReqBody::buildMultiVideoCommOprHead(&facadeHead, 5, orlet::commopr::kRecordBodyCmd);
  auto facadeFrame = BuildReqBody::buildMultiVideoReq(facadeBody, facadeHead, "0", 322, 6);
  ASSERT_TRUE(facadeFrame);
  ASSERT_EQ(facadeFrame->size(), sdkFrame->size());
  EXPECT_EQ(facadeFrame->substr(0, 4), sdkFrame->substr(0, 4));
  EXPECT_EQ(facadeFrame->substr(6), sdkFrame->substr(6));

  // Streams: an empty description and record file type 0 are left out; the facade's audio-only
  // push differs by field 20 alone.
  orlet::AVStreamInfo stream;
  stream.encodeType = 4;
  stream.channelInfo = std::make_shared<orlet::QuarnChannelInfo>();
  stream.channelInfo->channelName = "room 6";
  co::ReqBody sdkStream;
  reqs.buildMultiVideoStreamerReqBody(&sdkStream, 1, room, &stream, nullptr);
  const auto& s6 = sdkStream.subreq_0x6();
  EXPECT_EQ(s6.oper(), 1u);
  EXPECT_EQ(s6.encode_type(), 4u);
  EXPECT_EQ(s6.channel_name(), "room 6");
  EXPECT_FALSE(s6.has_channel_desc());
  EXPECT_FALSE(s6.has_record_file_type());
  EXPECT_FALSE(s6.has_audio_only());
  co::ReqBody facadeStream = sdkStream;
  facadeStream.mutable_subreq_0x6()->set_audio_only(1);
  const std::string a = sdkStream.SerializeAsString(), b = facadeStream.SerializeAsString();
  ASSERT_GT(b.size(), a.size());
  co::ReqBody back;
  ASSERT_TRUE(back.ParseFromString(b));
  back.mutable_subreq_0x6()->clear_audio_only();
  EXPECT_EQ(back.SerializeAsString(), a);

  std::vector<uint64_t> channels{7, 1ull << 40};
  co::ReqBody stop;
  reqs.buildMultiVideoStreamerReqBody(&stop, 2, room, nullptr, &channels);
  EXPECT_EQ(stop.subreq_0x6().channel_ids_size(), 2);
  EXPECT_EQ(stop.subreq_0x6().channel_ids(1), 1ull << 40);
  EXPECT_FALSE(stop.subreq_0x6().has_encode_type());
}

}  // namespace
}  // namespace kivra
