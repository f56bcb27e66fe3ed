// The access codec's conversions that several families share: the head extension, network and
// access types, room-accept members, member identities, the quality push's audio, video and UDT
// controls (with the UDT defaults) and the video fast control both ways.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "av/engine/RoomLogic/AVGAccessCodec.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "av/engine/RoomLogic/Cs0x701_0x702/VideoFastCtrlBody.h"
#include "proto/avengine/groupvideo_access.pb.h"
#include "proto/avengine/groupvideo_body.pb.h"

namespace {

using namespace morvane::av;
namespace pb = morvane::im::groupvideo::access;

// Being set is tracked apart from the value: index 2 is set to 0 and is still written, while the
// untouched index 1 is not. Index n corresponds to field n + 1.
TEST(AccessCodec, HeadExtensionWritesOnlyMarkedValues) {
  auto* ext = new tagSimpleBodyExt;
  ext->Set(0, 8);
  ext->Set(2, 0);
  pb::SimpleBodyExt out;
  ASSERT_TRUE(AVGAccessCodec::CodeSimpleBodyExt(ext, &out));
  EXPECT_TRUE(out.has_uint32_value1());
  EXPECT_FALSE(out.has_uint32_value2());
  EXPECT_TRUE(out.has_uint32_value3());
  EXPECT_EQ(out.uint32_value1(), 8u);
  EXPECT_FALSE(AVGAccessCodec::CodeSimpleBodyExt(nullptr, &out));
  EXPECT_FALSE(AVGAccessCodec::CodeSimpleBodyExt(ext, nullptr));
  ext->Release();
}

TEST(AccessCodec, NetworkTypeToAccessType) {
  // The position is the network type. Types 2 to 7 share access type 3, 8 to 10 share 2, and 11 to
  // 13 share 4, so the result does not rise with the input.
  const std::uint32_t expected[14] = {0, 1, 3, 3, 3, 3, 3, 3, 2, 2, 2, 4, 4, 4};
  for (std::uint32_t i = 0; i < 14; ++i) {
    EXPECT_EQ(AVGAccessCodec::NetTypeToAccessType(i), expected[i]) << i;
  }
  // The first type past the table falls back to 0, the same answer as for type 0. The largest
  // value is tried as well because it would turn into -1, and pass a simple upper bound, if it
  // were compared as signed.
  EXPECT_EQ(AVGAccessCodec::NetTypeToAccessType(14), 0u);
  EXPECT_EQ(AVGAccessCodec::NetTypeToAccessType(0xFFFFFFFF), 0u);
}

TEST(AccessCodec, RoomAcceptMemberAndMemberIdentityNeedTheirFields) {
  pb::InRoomUserInfo member;
  member.set_uint64_user_id(0x1122334455ull);
  std::uint64_t uin = 0;
  // The third value starts at 9 so that a decode which leaves it alone can be told from one that
  // writes 0.
  std::uint8_t flag = 0, third = 9;
  EXPECT_FALSE(AVGAccessCodec::DecodeInRoomUserInfo(member, &uin, &flag, &third));  // no field 2
  // Just the low byte is kept: 0x1A7 becomes 0xA7.
  member.set_uint32_flag(0x1A7);
  ASSERT_TRUE(AVGAccessCodec::DecodeInRoomUserInfo(member, &uin, &flag, &third));
  EXPECT_EQ(uin, 0x1122334455ull);
  EXPECT_EQ(flag, 0xA7);
  EXPECT_EQ(third, 9);  // field 3 absent: untouched
  member.set_uint32_client_type(4);
  ASSERT_TRUE(AVGAccessCodec::DecodeInRoomUserInfo(member, &uin, &flag, &third));
  EXPECT_EQ(third, 4);

  pb::MemberIdentity identity;
  identity.set_str_identifier("stu");
  // Not empty on purpose of the check: the identifier is appended to what the string holds, so a
  // caller that reuses a string must clear it first. The failed call below must add nothing, or
  // the final text would be "id:stustu".
  std::string text = "id:";
  std::uint32_t value = 0;
  EXPECT_FALSE(AVGAccessCodec::DecodeMemberIdentity(identity, &text, &value));
  identity.set_uint32_value(12);
  ASSERT_TRUE(AVGAccessCodec::DecodeMemberIdentity(identity, &text, &value));
  EXPECT_EQ(text, "id:stu");
  EXPECT_EQ(value, 12u);
}

// A null message is refused, whereas a message with no fields set succeeds and fills in the
// defaults. Several defaults are not 0, so zeroing the record is no substitute for decoding.
TEST(AccessCodec, UdtParametersTakeTheirDefaultsWhenAbsent) {
  tagNetControlParam param;
  EXPECT_FALSE(AVGAccessCodec::DecodeUDTParam(nullptr, &param));
  pb::UDTParam none;
  ASSERT_TRUE(AVGAccessCodec::DecodeUDTParam(&none, &param));
  EXPECT_EQ(param.sendq, 0u);
  EXPECT_EQ(param.Enable, 0);
  EXPECT_EQ(param.bCongestion, 1u);
  EXPECT_EQ(param.CwndLossRate, 500u);
  EXPECT_EQ(param.CwndDownFactor, 80);
  EXPECT_EQ(param.CwndUpTable, 0x101040A14ull);
  EXPECT_EQ(param.CwndMin, 5u);
  EXPECT_EQ(param.minCwndMax, 20u);
  EXPECT_EQ(param.RTOFactor, 4);
  EXPECT_EQ(param.CongestinLen, 4000u);
  // For this and the next three values the default is all bits set, which keeps "not given" apart
  // from a given 0.
  EXPECT_EQ(param.recv_max_resend_cnt, 0xFFFFFFFFu);
  EXPECT_EQ(param.resend_ctrl, 0xFFFFFFFFu);
  EXPECT_EQ(param.exWaitFactor, 0xFFFFFFFFu);
  EXPECT_EQ(param.step_factor, 0xFFFFFFFFu);
  EXPECT_EQ(param.reset_tl_val, 0u);
  EXPECT_EQ(param.NormalDelay, 0u);

  // Field numbers do not follow the names in the record: 9 is Enable, 12 bCongestion, 15 the
  // 64-bit CwndUpTable, 20 MinDelay, 25 recv_max_resend_cnt and 38 NormalDelay.
  pb::UDTParam given;
  given.set_uint32_value1(30);
  given.set_uint32_value9(1);
  given.set_uint32_value12(0);
  given.set_uint64_value15(0x77);
  given.set_uint32_value20(1500);
  given.set_uint32_value25(3);
  given.set_uint32_value38(200);
  ASSERT_TRUE(AVGAccessCodec::DecodeUDTParam(&given, &param));
  EXPECT_EQ(param.sendq, 30u);
  EXPECT_EQ(param.Enable, 1);
  EXPECT_EQ(param.bCongestion, 0u);  // present: 0 is kept
  EXPECT_EQ(param.CwndUpTable, 0x77u);
  EXPECT_EQ(param.MinDelay, 1500u);
  EXPECT_EQ(param.recv_max_resend_cnt, 3u);
  EXPECT_EQ(param.NormalDelay, 200u);
}

// The audio record is split by width: fields 1 to 10 and 17 to 20 are 32-bit, 11 to 16 and 21 are
// single bytes. A larger value is cut, so 0x1FF is stored as 0xFF.
TEST(AccessCodec, AudioAndVideoControlsTakeTheirFieldsInRecordOrder) {
  pb::AudioControl audio;
  audio.set_uint32_value1(7);
  audio.set_uint32_value11(0x1FF);  // one byte kept
  audio.set_uint32_value17(9);
  audio.set_uint32_value21(2);
  audio.set_uint32_value22(5);  // not read
  tagAudioControlParam a;
  ASSERT_TRUE(AVGAccessCodec::DecodeAudioControl(audio, &a));
  EXPECT_EQ(a.dwValue1To10[0], 7u);
  EXPECT_EQ(a.cValue11To16[0], 0xFF);
  EXPECT_EQ(a.dwValue17To20[0], 9u);
  EXPECT_EQ(a.cValue21, 2);

  pb::VideoControl video;
  // Creates the small view alone; the big and sub views must then stay null, which tells a caller
  // that they were not pushed.
  pb::ViewStruct* small = video.mutable_msg_small_view();
  small->set_uint32_value1(640);
  small->set_uint32_value31(1);  // not read
  small->set_uint32_value33(33);
  small->set_uint32_value34(34);
  small->set_uint32_value37(37);
  tagVideoControl v;
  ASSERT_TRUE(AVGAccessCodec::DecodeVideoControl(video, &v));
  EXPECT_FALSE(v.pBigVideo);
  EXPECT_FALSE(v.pSubVideo);
  ASSERT_TRUE(v.pSmallVideo);
  EXPECT_EQ(v.pSmallVideo->dwValue[0], 640u);
  // From here the index is no longer the field number minus one. Field 1 is at index 0, but with
  // field 31 skipped, field 33 lands at 30, 34 at 31 and 37 at 33.
  EXPECT_EQ(v.pSmallVideo->dwValue[30], 33u);
  EXPECT_EQ(v.pSmallVideo->dwValue[31], 34u);
  // No field for this entry was set above, so it reads 0.
  EXPECT_EQ(v.pSmallVideo->dwValue[tagVideoControlEntry::kUDTSwitch], 0u);
  EXPECT_EQ(v.pSmallVideo->dwValue[33], 37u);
}

TEST(AccessCodec, VideoFastControlBothWays) {
  tagVideoFastCtrl record;
  record.optType = 1;
  record.vfuCnt = 1;
  // The last of the five numbers is the reason, checked below as 2.
  record.vfu[0] = {0x99, 1, 5, 3, 2};
  pb::VideoFastCtrlReq req;
  ASSERT_TRUE(AVGAccessCodec::FillVideoFastCtrlReq(record, &req));
  ASSERT_EQ(req.msg_vfu_size(), 1);
  EXPECT_EQ(req.msg_vfu(0).uint32_reason(), 2u);
  // One more than the array holds. The request is refused as a whole, so entries past the end are
  // not read.
  record.vfuCnt = tagVideoFastCtrl::kMaxVfu + 1;
  req.Clear();
  EXPECT_FALSE(AVGAccessCodec::FillVideoFastCtrlReq(record, &req));

  pb::S2CVideFastCtrlReq pushed;
  pushed.set_uint32_opt_type(2);
  // More slots than the record can take. Unlike the sending side, which refuses, the receiving
  // side keeps the first ones and still succeeds.
  for (int i = 0; i < 20; ++i) {
    pb::DpbSlotMsg* slot = pushed.add_msg_dpb();
    slot->set_uint64_tiny_id(static_cast<std::uint64_t>(i));
    slot->set_uint32_stream_type(1);
    slot->set_uint32_gop_index(2);
    slot->set_uint32_frame_index(3);
    slot->set_uint32_status(4);
  }
  tagVideoFastCtrl in;
  ASSERT_TRUE(AVGAccessCodec::DecodeS2CVideoFastCtrl(pushed, &in));
  EXPECT_EQ(in.optType, 2u);
  EXPECT_EQ(in.dpbCount, tagVideoFastCtrl::kMaxDpb);  // the rest dropped, never written past
  EXPECT_EQ(in.dpbs[15].uint64_tiny_id, 15u);
  // Slot entries use the shared reason-or-status member for the pushed status, here 4.
  EXPECT_EQ(in.dpbs[15].uint32_reason_or_status, 4u);
}

}  // namespace
