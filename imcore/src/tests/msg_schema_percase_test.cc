/*
 * Checks that the message records agree with bytes encoded independently of them. One case builds
 * a wire message through MsgBuilder, compares it with a hex fixture and then reads the fixture
 * back field by field. Another feeds short hand-written byte strings to the parser, and the last
 * parses messages from the loopback service's encoder and turns them into local records. The
 * fixture class starts the core and logs in stu_a before each case and shuts the core down
 * afterwards, so the expected numbers depend on that login and on the AppInfo set there.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "imcore/src/ctx.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_builder.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/utils.h"
#include "proto/imcore/imcore_pb.pb.h"
#include "proto/imcore/msg_common.pb.h"
#include "tests/peer/im/WireMsgBuilder.h"

namespace imcore {
namespace {

// Two hex digits make one byte, so "b4" becomes 11 * 16 + 4 = 180. Any character outside 0-9 and
// a-f is skipped, which permits spaces and line breaks but drops uppercase digits as well. A lone
// digit at the end yields no byte.
std::string SchemaHex(const std::string& hex) {
  std::string out;
  unsigned value = 0;
  int digits = 0;
  for (char c : hex) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) continue;
    value = value * 16 + static_cast<unsigned>(d);
    if (++digits == 2) {
      out.push_back(static_cast<char>(value));
      value = 0;
      digits = 0;
    }
  }
  return out;
}

// A hex fixture of the loopback service: "#" starts a comment.
std::string SchemaFixture(const std::string& name) {
  const char* root = std::getenv("LANTREL_TEST_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/tests/peer/im/fixtures/" + name);
  // Each line is cut at its first "#" before decoding, because letters such as a or e in a comment
  // would count as digits. Without a "#", find returns npos and substr keeps the whole line.
  std::string text, line;
  while (std::getline(in, line)) text += line.substr(0, line.find('#')) + "\n";
  return SchemaHex(text);
}

class MsgSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InstallFakeParts();
    testing::StartCore();
    AppInfo info;
    // Both values reappear in ReadyCommandBytes: 3 as the instance id, 537049206 as app_id2 and as
    // its copy.
    info.platform = 3;
    info.framework_app_id = 537049206;
    IMCoreCtx::GetInstance().SetAppInfo(info);
    ASSERT_TRUE(testing::LoginReady("stu_a", "10001"));
  }
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }
};

TEST_F(MsgSchemaTest, ReadyCommandBytes) {
  pb::Session session_record;
  session_record.set_type(2);
  session_record.set_sid("1234");
  pb::Msg record;
  // Does not fit in 16 bits: the wire message carries 70000 - 65536 = 4464, as checked below.
  record.set_seq(70000);
  record.set_rand(0x11170002);
  record.set_client_time(1500000000);
  record.set_priority(2);
  auto* text = record.add_elems();
  text->set_type(1);
  text->mutable_text_elem()->set_text("LiveCommand_ImReady__3");
  MsgNode node(record, std::make_shared<SessionNode>("stu_a", session_record));
  WireMsg wire;
  MsgBuilder::ConvertMsg2PBMsg("stu_a", node, &wire, false, 0, 0);
  const std::string expected = SchemaFixture("group_text_im_ready.hex");
  // Stops here when the fixture is missing or cut short, since a file that fails to open decodes
  // to an empty string.
  ASSERT_EQ(expected.size(), 109u);
  EXPECT_EQ(imcore::ToHexString(wire.SerializeAsString()), imcore::ToHexString(expected));

  WireMsg back;
  // Parses the fixture rather than the message built above, so the field checks below do not
  // depend on the builder.
  ASSERT_TRUE(back.ParseFromString(expected));
  const auto& head = back.msg_head();
  EXPECT_EQ(head.content_head().uint32_msg_type(), 564u);
  EXPECT_EQ(head.content_head().uint32_sub_type(), 6u);
  EXPECT_EQ(head.content_head().uint32_seq(), 4464u);
  EXPECT_EQ(head.content_head().uint32_random(), 0x11170002u);
  EXPECT_EQ(head.content_head().uint32_time(), 1500000000u);
  const auto& inst = head.routine_head().inst_ctrl().from_inst();
  EXPECT_EQ(inst.uint32_client_type(), 1023u);
  EXPECT_EQ(inst.uint32_app_id2(), 537049206u);
  EXPECT_EQ(inst.uint32_app_id(), 1400000001u);
  EXPECT_EQ(inst.uint32_inst_id(), 3u);
  EXPECT_EQ(inst.uint32_app_id2_copy(), 537049206u);
  EXPECT_EQ(head.routine_head().group_info().uint64_from_tinyid(), 10001u);
  EXPECT_EQ(head.routine_head().group_info().enum_from_terminal(), 5u);
  EXPECT_EQ(head.routine_head().group_info().bytes_group_id(), "1234");
  EXPECT_EQ(head.extra_info().uint32_priority(), 2u);
  EXPECT_EQ(head.extra_info().bytes_from_identifier(), "stu_a");
  ASSERT_EQ(back.msg_body().rich_text().rpt_elems_size(), 1);
  EXPECT_EQ(back.msg_body().rich_text().rpt_elems(0).text().bytes_str(), "LiveCommand_ImReady__3");
}

TEST_F(MsgSchemaTest, ParsingEdges) {
  // No head at all: every head field reads as its default.
  WireMsg headless;
  // Tag 12 is field 2, length-delimited, here with length 0: an empty body and nothing else.
  ASSERT_TRUE(headless.ParseFromString(SchemaHex("12 00")));
  EXPECT_EQ(headless.msg_head().content_head().uint32_msg_type(), 0u);

  // Unknown fields (a varint 99, a length-delimited 7 inside the content head) are skipped.
  WireMsg unknown;
  // The head is 12 bytes: a 7-byte content head with its tag and length, then 98 06 01. There b4
  // 04 is the varint 52 + 4 * 128 = 564, 3a opens field 7 and 98 06 is the tag of field 99. The
  // final 18 05 is field 3 beside the head. A changed payload needs its enclosing lengths changed
  // too.
  ASSERT_TRUE(
      unknown.ParseFromString(SchemaHex("0a 0c 0a 07 08 b4 04 3a 02 61 62 98 06 01"
                                        "18 05")));
  EXPECT_EQ(unknown.msg_head().content_head().uint32_msg_type(), 564u);

  // Extra info field 4 is the member extra record; its field 1 reads as a number.
  WireMsg extra;
  // The nesting is head (length 6), extra info (length 4), member record (length 2), then field 1
  // with the value 7. The two 22 tags both mean field 4, at different levels.
  ASSERT_TRUE(extra.ParseFromString(SchemaHex("0a 06 22 04 22 02 08 07")));
  EXPECT_TRUE(extra.msg_head().extra_info().has_msg_uin_extra());
  EXPECT_EQ(extra.msg_head().extra_info().msg_uin_extra().uint32_member_flag(), 7u);

  // Stored content: fields 4 and 5 travel only when set.
  pb::ElemValue value;
  value.add_elems()->set_type(1);
  value.set_custom_int(3);
  value.set_custom_data("x");
  pb::ElemValue read;
  ASSERT_TRUE(read.ParseFromString(value.SerializeAsString()));
  EXPECT_FALSE(read.has_sender_profile());
  EXPECT_FALSE(read.has_sender_member_info());
  EXPECT_EQ(read.custom_int(), 3);
  value.mutable_sender_profile()->set_identifier("tch_b");
  value.mutable_sender_member_info()->set_role(300);
  // ParseFromString clears the record first, so the same object can be read into again without
  // keeping values from the earlier parse.
  ASSERT_TRUE(read.ParseFromString(value.SerializeAsString()));
  EXPECT_EQ(read.sender_profile().identifier(), "tch_b");
  EXPECT_EQ(read.sender_member_info().role(), 300u);
  EXPECT_EQ(read.SerializeAsString(), value.SerializeAsString());
}

// The loopback service's hand-encoded messages read the same through the generated records.
TEST_F(MsgSchemaTest, LoopbackWireMessages) {
  peer::im::WireMsgSpec spec;
  spec.msgType = 564;
  spec.subType = 94;
  spec.groupSeq = 12;
  spec.random = 0x10002;
  spec.fromTinyId = 20002;
  spec.groupId = "1234";
  spec.groupName = "Class 7";
  spec.platform = "Linux";
  spec.lifetime = 0;
  spec.stateFlag = 1;
  spec.statFlag = 30000;
  spec.memberExtra = peer::im::MemberExtraSpec{2, 300, "card", {{"k", "v"}}, {}, "tch_b"};
  peer::im::WireElemSpec text;
  text.text = "LiveCommand_Start";
  peer::im::WireElemSpec unknown;
  unknown.kind = peer::im::WireElemSpec::kUnknown;
  spec.elems = {text, unknown};
  // The sound is given outside elems yet comes first in the local record, which moves the text and
  // the unknown kind to entries 1 and 2.
  spec.soundUuid = "snd";
  WireMsg wire;
  ASSERT_TRUE(wire.ParseFromString(peer::im::BuildWireMsg(spec)));
  EXPECT_EQ(wire.msg_head().extra_info().uint64_stat_flag(), 30000u);
  std::set<uint64_t> ids;
  // Conversion takes two steps: collect the tiny ids a message mentions, then hand BuildLocalPbMsg
  // a map from those ids to identifiers. The map is filled by hand here and holds 20002 alone,
  // which decides what the later messages can resolve.
  MsgBuilder::GetMsgTinyidList("stu_a", wire, &ids);
  EXPECT_EQ(ids, std::set<uint64_t>{20002});
  MsgBuilder::TinyIdMap users;
  users[20002].identifier = "tch_b";
  pb::Msg r = MsgBuilder::BuildLocalPbMsg("stu_a", wire, 12, users);
  EXPECT_EQ(r.sender(), "tch_b");
  EXPECT_EQ(r.status(), 4);
  EXPECT_EQ(r.msg_option(), 0u);
  EXPECT_EQ(r.seq(), 12u);
  EXPECT_TRUE(r.is_read());
  EXPECT_EQ(r.sender_member_info().role(), 300u);
  EXPECT_EQ(r.sender_profile().custom_info(0).key(), "k");
  ASSERT_EQ(r.elems_size(), 3);  // sound, text, the unknown kind as an empty entry
  EXPECT_EQ(r.elems(0).sound_elem().uuid(), "snd");
  EXPECT_EQ(r.elems(1).text_elem().text(), "LiveCommand_Start");
  EXPECT_EQ(r.elems(2).type(), 0);

  peer::im::WireMsgSpec notice;
  notice.subType = 0x17;
  notice.groupId = "1234";
  // The body names the user as 20002; the local record shows tch_b because the map translates it.
  notice.body = peer::im::BuildGroupNoticeBody(7, 20002, 9, "auth", "please");
  ASSERT_TRUE(wire.ParseFromString(peer::im::BuildWireMsg(notice)));
  r = MsgBuilder::BuildLocalPbMsg("stu_a", wire, 0, users);
  ASSERT_EQ(r.elems_size(), 1);
  EXPECT_EQ(r.elems(0).group_report_elem().user(), "tch_b");
  EXPECT_EQ(r.elems(0).group_report_elem().msg(), "please");

  peer::im::WireMsgSpec friends;
  friends.msgType = 561;
  friends.subType = 0x20;
  friends.body = peer::im::BuildFriendChangeBody(2, {20002, 30003});
  ASSERT_TRUE(wire.ParseFromString(peer::im::BuildWireMsg(friends)));
  // Emptied so that the exact comparison covers this message's ids alone.
  ids.clear();
  MsgBuilder::GetMsgTinyidList("stu_a", wire, &ids);
  EXPECT_EQ(ids, (std::set<uint64_t>{0, 20002, 30003}));
  r = MsgBuilder::BuildLocalPbMsg("stu_a", wire, 0, users);
  ASSERT_EQ(r.elems_size(), 1);
  // The message lists 20002 and 30003, but the map has no entry for 30003, so one user remains.
  ASSERT_EQ(r.elems(0).friend_change_elem().users_size(), 1);
  EXPECT_EQ(r.elems(0).friend_change_elem().users(0).identifier(), "tch_b");
}

}  // namespace
}  // namespace imcore
