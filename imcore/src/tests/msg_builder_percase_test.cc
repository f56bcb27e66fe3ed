/*
 * Exercises the conversions in MsgBuilder, plus FitPicture, against a core started with fake parts
 * and one logged-in user, stu_a. Local elements become stored ones through BuildPBElem and come
 * back through BuildElem, whole records become wire messages through ConvertMsg2PBMsg, and
 * received pushes are scanned by GetMsgTinyidList for the tiny ids they mention. That scan also
 * fills the identifier cache of the logged-in user, so some checks read state left by earlier
 * calls in the same test. The fixture starts and shuts down the core around each test, and
 * captured log lines serve as evidence that an input was refused.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "imcore/src/ctx.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/link/idcvt.h"
#include "imcore/src/link/pic_size.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_builder.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/log_capture.h"
#include "proto/imcore/group_open_common.pb.h"
#include "proto/imcore/msg_common.pb.h"
#include "proto/imcore/msg_subtype_0x14.pb.h"
#include "proto/imcore/msg_subtype_0x17.pb.h"
#include "proto/imcore/msg_subtype_0x20.pb.h"
#include "proto/imcore/msg_subtype_0x21.pb.h"
#include "proto/imcore/msg_subtype_0x37.pb.h"
#include "proto/imcore/msg_subtype_0x5c.pb.h"
#include "proto/imcore/msg_subtype_0x5d.pb.h"

namespace imcore {
namespace {

namespace bst14 = morvane::im::im_service::msg_subtype_0x14;
namespace bst17 = morvane::im::im_service::msg_subtype_0x17;
namespace bst20 = morvane::im::im_service::msg_subtype_0x20;
namespace bst21 = morvane::im::im_service::msg_subtype_0x21;
namespace bst37 = morvane::im::im_service::msg_subtype_0x37;
namespace bst5c = morvane::im::im_service::msg_subtype_0x5c;
namespace bst5d = morvane::im::im_service::msg_subtype_0x5d;

// Builds the node straight from a pb::Session record with stu_a as its owner, the same user the
// fixture logs in. In these tests type 1 is a C2C peer, type 2 a group whose sid is the group id,
// and type 3 is used with an empty sid.
SessionPtr BuilderSession(int32_t type, const std::string& sid) {
  pb::Session record;
  record.set_type(type);
  record.set_sid(sid);
  return std::make_shared<SessionNode>("stu_a", record);
}

// Shares one running core per test. The values given in SetUp reappear in the wire checks: tiny id
// 10001 as the C2C sender, platform 3 as the instance id and framework_app_id as both app_id2
// fields, so changing one here means changing ConvertToWire too.
class MsgBuilderTest : public ::testing::Test {
 protected:
  // The fakes and the log capture go in before StartCore so that the core comes up with both in
  // place. A failed login is a fatal assertion, which makes gtest skip the test body but still run
  // TearDown.
  void SetUp() override {
    testing::InstallFakeParts();
    lines_ = testing::CaptureLog();
    testing::StartCore();
    AppInfo info;
    info.platform = 3;
    info.framework_app_id = 537049206;
    IMCoreCtx::GetInstance().SetAppInfo(info);
    ASSERT_TRUE(testing::LoginReady("stu_a", "10001"));
  }
  // The core context is a singleton that outlives the fixture object, so it has to be shut down
  // here for the next SetUp to start it again.
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }

  // The wire message starts out empty, so a result of zero bytes means the builder wrote nothing.
  // The fixed 20002 is the peer's tiny id and comes out as uint64_to_tinyid in a C2C head; the
  // owner can be overridden to try an empty one.
  WireMsg Convert(const SessionPtr& session, const pb::Msg& record, bool has_lifetime = false,
                  uint32_t lifetime = 0, const std::string& owner = "stu_a") {
    MsgNode node(record, session);
    WireMsg wire;
    MsgBuilder::ConvertMsg2PBMsg(owner, node, &wire, has_lifetime, lifetime, 20002);
    return wire;
  }
  // Asks the user's id converter for cached entries and gives an empty string for a tiny id that
  // has none. The count check comes first because indexing the map would insert an entry.
  std::string CachedIdentifier(uint64_t tinyid) {
    std::map<uint64_t, std::string> found;
    IMCoreCtx::GetInstance().GetUserImp("stu_a")->GetIdCvt()->GetCachedUserIds({tinyid}, found);
    return found.count(tinyid) ? found[tinyid] : std::string();
  }
  std::shared_ptr<testing::LogLines> lines_;
};

// Sends eight element kinds through BuildPBElem and back through BuildElem. Every payload is
// compared for every kind, not just the one that was filled, so a value that leaks into a
// different payload fails as well.
TEST_F(MsgBuilderTest, ElementsRoundTrip) {
  std::vector<Elem> elems(8);
  elems[0].type = kElemText;
  elems[0].text_elem.text = "LiveCommand_ImReady__3";
  elems[1].type = kElemImage;
  elems[1].data = "/tmp/pic.jpg";
  elems[1].image_elem.level = 1;
  elems[1].image_elem.format = 2;
  elems[2].type = kElemSound;
  // The size 1234 deliberately differs from the three bytes in data, which shows that data_size is
  // carried as given and not recomputed from the content.
  elems[2].sound_elem = {"", 1234, 7, 0, "/tmp/a.amr", 0, 0, {}};
  elems[2].data = "pcm";
  elems[3].type = kElemCustom;
  // The explicit length 3 keeps the embedded NUL; built from the bare literal the string would
  // stop after "d" and the test would no longer cover binary data.
  elems[3].custom_elem = {std::string("d\0a", 3), "desc", "ext", "snd"};
  elems[4].type = kElemFile;
  // 2^40 does not fit in 32 bits, so a narrowing anywhere on the way out or back would change the
  // size.
  elems[4].file_elem.file_size = 1ll << 40;
  elems[4].file_elem.filename = "notes.pdf";
  elems[4].file_elem.path = "/tmp/notes.pdf";
  elems[5].type = kElemFace;
  elems[5].face_elem = {12, "face"};
  elems[6].type = kElemLocation;
  elems[6].location_elem = {"room", 116.25, 39.5};
  elems[7].type = kElemVideo;
  elems[7].data = "v";
  elems[7].video_elem.video_uuid = "vu";
  elems[7].video_elem.video_type = "mp4";
  elems[7].video_elem.video_size = 99;
  elems[7].video_elem.video_duration = 5;
  elems[7].video_elem.video_path = "/tmp/v.mp4";
  elems[7].video_elem.snapshot_uuid = "su";
  elems[7].video_elem.snapshot_type = "jpg";
  elems[7].video_elem.snapshot_size = 10;
  elems[7].video_elem.snapshot_width = 20;
  elems[7].video_elem.snapshot_height = 30;
  elems[7].video_elem.snapshot_path = "/tmp/s.jpg";
  elems[7].video_elem.task_id = 4;
  for (const Elem& in : elems) {
    SCOPED_TRACE(in.type);
    // The identifier of the result comes from the sender argument, here stu_a, since the input
    // elements set none.
    Elem out =
        MsgBuilder::BuildElem(MsgBuilder::BuildPBElem(in), 0, "stu_a", BuilderSession(1, "tch_b"));
    EXPECT_EQ(out.identifier, "stu_a");
    EXPECT_EQ(out.type, in.type);
    EXPECT_EQ(out.data, in.data);
    EXPECT_EQ(out.text_elem.text, in.text_elem.text);
    EXPECT_EQ(out.image_elem.level, in.image_elem.level);
    EXPECT_EQ(out.image_elem.format, in.image_elem.format);
    EXPECT_EQ(out.sound_elem.data_size, in.sound_elem.data_size);
    EXPECT_EQ(out.sound_elem.second, in.sound_elem.second);
    EXPECT_EQ(out.sound_elem.path, in.sound_elem.path);
    EXPECT_EQ(out.custom_elem.data, in.custom_elem.data);
    EXPECT_EQ(out.custom_elem.desc, in.custom_elem.desc);
    EXPECT_EQ(out.custom_elem.ext, in.custom_elem.ext);
    EXPECT_EQ(out.custom_elem.sound, in.custom_elem.sound);
    EXPECT_EQ(out.file_elem.file_size, in.file_elem.file_size);
    EXPECT_EQ(out.file_elem.filename, in.file_elem.filename);
    EXPECT_EQ(out.file_elem.path, in.file_elem.path);
    EXPECT_EQ(out.face_elem.index, in.face_elem.index);
    EXPECT_EQ(out.face_elem.data, in.face_elem.data);
    EXPECT_EQ(out.location_elem.desc, in.location_elem.desc);
    EXPECT_EQ(out.location_elem.longitude, in.location_elem.longitude);
    EXPECT_EQ(out.location_elem.latitude, in.location_elem.latitude);
    const VideoElem& v = out.video_elem;
    EXPECT_EQ(v.video_uuid, in.video_elem.video_uuid);
    EXPECT_EQ(v.video_type, in.video_elem.video_type);
    EXPECT_EQ(v.video_size, in.video_elem.video_size);
    EXPECT_EQ(v.video_duration, in.video_elem.video_duration);
    EXPECT_EQ(v.video_path, in.video_elem.video_path);
    EXPECT_EQ(v.snapshot_uuid, in.video_elem.snapshot_uuid);
    EXPECT_EQ(v.snapshot_type, in.video_elem.snapshot_type);
    EXPECT_EQ(v.snapshot_size, in.video_elem.snapshot_size);
    EXPECT_EQ(v.snapshot_width, in.video_elem.snapshot_width);
    EXPECT_EQ(v.snapshot_height, in.video_elem.snapshot_height);
    EXPECT_EQ(v.snapshot_path, in.video_elem.snapshot_path);
    EXPECT_EQ(v.task_id, in.video_elem.task_id);
  }
}

// These four types are refused for sending: the element keeps its type, loses its content and a
// log line names the type.
TEST_F(MsgBuilderTest, SystemTypesCannotBeSent) {
  for (int32_t type : {9, 12, 13, 14}) {
    Elem in;
    in.type = type;
    in.text_elem.text = "ignored";
    pb::Msg::Elem out = MsgBuilder::BuildPBElem(in);
    EXPECT_EQ(out.type(), type);
    // A protobuf field with a small number and a value below 128 takes one tag byte and one value
    // byte, hence 2. The text "ignored" would add more, so the size proves it was dropped.
    EXPECT_EQ(out.ByteSizeLong(), pb::Msg::Elem().ByteSizeLong() + 2u);  // the type alone
    EXPECT_TRUE(
        lines_->WaitContains("msg type:" + std::to_string(type) + " cannot send from client"));
  }
}

// The business id of a sound depends on the conversation it is read in: 2 for C2C, 1 for a group,
// and 5 for type 3. A null session is accepted and also gives 5.
TEST_F(MsgBuilderTest, BusinessIdByConversation) {
  pb::Msg::Elem sound;
  sound.set_type(kElemSound);
  struct {
    SessionPtr session;
    int32_t id;
  } cases[] = {{BuilderSession(2, "1234"), 1},
               {BuilderSession(1, "tch_b"), 2},
               {BuilderSession(3, ""), 5},
               {nullptr, 5}};
  for (const auto& c : cases) {
    EXPECT_EQ(MsgBuilder::BuildElem(sound, 0, "stu_a", c.session).sound_elem.business_id, c.id);
  }
}

// Reads a stored group tip back with no session. The time of the tip is not in the stored element;
// it is the second argument of BuildElem.
TEST_F(MsgBuilderTest, GroupTipsReadBack) {
  pb::Msg::Elem tips;
  tips.set_type(kElemGroupTips);
  auto* t = tips.mutable_group_tips_elem();
  t->mutable_group_change_info()->set_type1_value("f1");
  t->mutable_group_change_info()->set_type3_value("f2");  // field 2 carries change type 3
  t->add_user_list("a");
  t->add_user_list("b");
  // Two profiles with the same identifier: the result is keyed by identifier and the later entry
  // wins, so "a" ends up with the nickname "new".
  auto* p1 = t->add_changed_user_info();
  p1->set_identifier("a");
  p1->set_nickname("old");
  auto* p2 = t->add_changed_user_info();
  p2->set_identifier("a");
  p2->set_nickname("new");
  auto* item = t->mutable_op_group_member_info();
  // The stored role is 64 bits wide but only its low 32 bits are read. With 7 in the upper half
  // and 300 in the lower, the result is 300.
  item->set_role((7ull << 32) | 300);
  Elem out = MsgBuilder::BuildElem(tips, 1500000000u, "stu_a", nullptr);
  // Only change fields that were set produce an entry, so types 1 and 3 give two entries, in that
  // order, with nothing for type 2 between them.
  ASSERT_EQ(out.group_tips_elem.group_changes.size(), 2u);
  EXPECT_EQ(out.group_tips_elem.group_changes[0].type, 1u);
  EXPECT_EQ(out.group_tips_elem.group_changes[0].value, "f1");
  EXPECT_EQ(out.group_tips_elem.group_changes[1].type, 3u);
  EXPECT_EQ(out.group_tips_elem.group_changes[1].value, "f2");
  EXPECT_EQ(out.group_tips_elem.time, 1500000000u);
  EXPECT_EQ(out.group_tips_elem.user_list, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(out.group_tips_elem.changed_profiles.at("a").nickname, "new");
  EXPECT_EQ(out.group_tips_elem.op_member.role, 300u);
}

// FitPicture caps the shorter side at the limit and scales the longer one in proportion, rounding
// up. For 199x1000 with limit 198 the height becomes 198 and the width 1000 * 198 / 199 = 994.97,
// so 995; with limit 720 the shorter side already fits and nothing changes. A zero on either side
// gives 0x0.
TEST_F(MsgBuilderTest, PictureSizes) {
  struct {
    uint32_t h, w, th, tw, lh, lw;
  } cases[] = {
      {1000, 2000, 198, 396, 720, 1440},
      {2000, 1000, 396, 198, 1440, 720},
      {150, 300, 150, 300, 150, 300},
      {1000, 1000, 198, 198, 720, 720},
      {199, 1000, 198, 995, 199, 1000},
      {0, 500, 0, 0, 0, 0},
      {500, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.h) + "x" + std::to_string(c.w));
    uint32_t h, w;
    FitPicture(c.h, c.w, 198, &h, &w);
    EXPECT_EQ(h, c.th);
    EXPECT_EQ(w, c.tw);
    FitPicture(c.h, c.w, 720, &h, &w);
    EXPECT_EQ(h, c.lh);
    EXPECT_EQ(w, c.lw);
  }
  // The integer form agrees with the double-precision rounding up over a uint32 sample.
  std::mt19937 gen(2026);
  // Both ranges start at 1 because the reference calculation below does not model the zero case:
  // for 0x500 it would keep the 500, while FitPicture returns 0x0.
  std::uniform_int_distribution<uint32_t> side(1, 0xffffffffu);
  std::uniform_int_distribution<uint32_t> small(1, 5000);
  for (int i = 0; i < 20000; ++i) {
    // The different periods of the two conditions mix small and huge sides, giving near-square
    // pictures as well as extreme ratios.
    uint32_t a = i % 2 ? side(gen) : small(gen), b = i % 3 ? side(gen) : small(gen);
    for (uint32_t limit : {198u, 720u}) {
      uint32_t h, w;
      FitPicture(a, b, limit, &h, &w);
      // Reference result in floating point. A side below 2^32 times at most 720 stays below 2^42,
      // so the product is exact in a double, and scaling happens only when the shorter side
      // exceeds the limit, so the scaled value cannot outgrow uint32_t. Equal sides take the else
      // branch, where both come out as the limit.
      uint32_t eh = a, ew = b;
      if (a < b) {
        eh = std::min(a, limit);
        if (a > limit) ew = static_cast<uint32_t>(std::ceil(double(b) * limit / a));
      } else {
        ew = std::min(b, limit);
        if (b > limit) eh = static_cast<uint32_t>(std::ceil(double(a) * limit / b));
      }
      ASSERT_EQ(h, eh) << a << "x" << b << " limit " << limit;
      ASSERT_EQ(w, ew) << a << "x" << b << " limit " << limit;
    }
  }
}

// Converts one record for a C2C peer, for a group with different lifetimes, with push info, and
// with inputs that must be refused. The same record is reused throughout, so the push info added
// later is absent from the earlier conversions.
TEST_F(MsgBuilderTest, ConvertToWire) {
  pb::Msg record;
  record.set_seq(70000);
  record.set_rand(0x11170002);
  record.set_client_time(1500000000);
  record.set_priority(2);
  record.set_sender("spoofed");
  record.set_server_time(77);
  record.set_custom_int(5);
  record.set_custom_data("cd");
  record.mutable_sender_profile()->set_nickname("n");
  // Two sounds go into a single ptt: the later one overwrites uuid and duration, giving "u1" and
  // 2, while the URLs of both accumulate.
  for (int i = 0; i < 2; ++i) {
    auto* s = record.add_elems();
    s->set_type(kElemSound);
    s->mutable_sound_elem()->set_uuid("u" + std::to_string(i));
    s->mutable_sound_elem()->set_second(i + 1);
    s->mutable_sound_elem()->set_path("/local/path");
    s->mutable_sound_elem()->add_urls("url" + std::to_string(i));
  }
  auto* img = record.add_elems();
  img->set_type(kElemImage);
  img->mutable_image_elem()->set_thumb_height(5);
  img->mutable_image_elem()->set_task_id(9);

  WireMsg c2c = Convert(BuilderSession(1, "tch_b"), record);
  const auto& head = c2c.msg_head();
  EXPECT_EQ(head.content_head().uint32_msg_type(), 561u);
  EXPECT_EQ(head.content_head().uint32_sub_type(), 6u);
  // Only the low 16 bits of the sequence number travel: 70000 - 65536 = 4464. The random value
  // keeps all its 32 bits.
  EXPECT_EQ(head.content_head().uint32_seq(), 4464u);
  EXPECT_EQ(head.content_head().uint32_random(), 0x11170002u);
  EXPECT_FALSE(head.content_head().has_uint32_server_time());
  EXPECT_FALSE(head.extra_info().has_uint32_lifetime());
  // The sender is taken from the owner argument, not from the record, whose own sender field is
  // set to "spoofed" to tell the two apart.
  EXPECT_EQ(head.extra_info().bytes_from_identifier(), "stu_a");
  EXPECT_FALSE(head.extra_info().has_msg_offline_push());
  EXPECT_EQ(head.routine_head().c2c_info().uint64_from_tinyid(), 10001u);
  EXPECT_EQ(head.routine_head().c2c_info().uint64_to_tinyid(), 20002u);
  EXPECT_EQ(head.routine_head().c2c_info().enum_to_terminal(), 5u);
  const auto& inst = head.routine_head().inst_ctrl().from_inst();
  EXPECT_EQ(inst.uint32_client_type(), 1023u);
  EXPECT_EQ(inst.uint32_app_id(), 1400000001u);
  EXPECT_EQ(inst.uint32_app_id2(), 537049206u);
  EXPECT_EQ(inst.uint32_app_id2_copy(), 537049206u);
  EXPECT_EQ(inst.uint32_inst_id(), 3u);
  const auto& rich = c2c.msg_body().rich_text();
  EXPECT_EQ(rich.ptt().bytes_uuid(), "u1");
  EXPECT_EQ(rich.ptt().uint32_duration(), 2u);
  EXPECT_EQ(rich.ptt().rpt_bytes_url_size(), 2);
  ASSERT_EQ(rich.rpt_elems_size(), 1);  // the image; the sounds share the ptt
  // What must not travel: the local sender, server time, custom fields, paths, task ids, the
  // derived picture sizes.
  std::string bytes = c2c.SerializeAsString();
  // Searching the serialized bytes catches a value that ends up in any field, which checks on
  // single fields would miss.
  for (const char* absent : {"spoofed", "/local/path", "cd"}) {
    EXPECT_EQ(bytes.find(absent), std::string::npos) << absent;
  }
  EXPECT_FALSE(c2c.msg_head().has_routine_head() && c2c.msg_head().routine_head().has_group_info());

  // An explicit lifetime of 0 switches the sub type to 94 and is still written to the wire. A
  // lifetime of 5 keeps sub type 6, and leaving it out keeps 6 without the field, so presence and
  // value have to be tested separately.
  struct {
    bool has;
    uint32_t lifetime;
    uint32_t sub_type;
    bool has_field;
  } lifetimes[] = {{true, 0, 94, true}, {true, 5, 6, true}, {false, 0, 6, false}};
  for (const auto& l : lifetimes) {
    WireMsg g = Convert(BuilderSession(2, "1234"), record, l.has, l.lifetime);
    EXPECT_EQ(g.msg_head().content_head().uint32_msg_type(), 564u);
    EXPECT_EQ(g.msg_head().content_head().uint32_sub_type(), l.sub_type);
    EXPECT_EQ(g.msg_head().extra_info().has_uint32_lifetime(), l.has_field);
    EXPECT_EQ(g.msg_head().extra_info().uint32_lifetime(), l.lifetime);
    EXPECT_EQ(g.msg_head().routine_head().group_info().bytes_group_id(), "1234");
  }

  record.mutable_offline_push_info();  // present but empty: every field still travels
  WireMsg pushed = Convert(BuilderSession(1, "tch_b"), record);
  const auto& push = pushed.msg_head().extra_info().msg_offline_push();
  EXPECT_TRUE(push.has_bytes_desc() && push.has_bytes_ext() && push.has_bytes_push_data() &&
              push.has_uint32_push_flag() && push.has_uint32_android_notify_mode() &&
              push.has_bytes_android_title() && push.msg_apns().has_bytes_sound() &&
              push.msg_apns().has_uint32_ignore_badge() && push.msg_android().has_bytes_sound());

  // An empty owner or a null session leaves the output untouched, so the caller sees an empty
  // message and not a half-filled one.
  EXPECT_EQ(Convert(BuilderSession(1, "tch_b"), record, false, 0, "").ByteSizeLong(), 0u);
  EXPECT_EQ(Convert(nullptr, record).ByteSizeLong(), 0u);
  EXPECT_TRUE(lines_->WaitContains("Invalid session"));
}

// Puts an already serialized body into bytes_msg_content. Most cases pass message type 0, so that
// only the sub type decides how the body is parsed and the head adds no ids.
WireMsg BuilderPush(uint32_t msg_type, uint32_t sub_type, const std::string& body) {
  WireMsg w;
  w.mutable_msg_head()->mutable_content_head()->set_uint32_msg_type(msg_type);
  w.mutable_msg_head()->mutable_content_head()->set_uint32_sub_type(sub_type);
  w.mutable_msg_body()->set_bytes_msg_content(body);
  return w;
}

// Each source field gets its own number, so a missing or extra id in a failed set comparison
// points directly at the field responsible.
TEST_F(MsgBuilderTest, TinyIdLists) {
  bst14::MsgBody b14;
  b14.set_uint64_op_tinyid(1);
  b14.add_rpt_uint64_tinyid(2);
  b14.mutable_msg_group_new_info()->set_uint64_owner_tinyid(3);
  b14.add_rpt_msg_member_info()->set_uint64_tinyid(4);
  // This extra carries no tiny id of its own; its first value is cached as the identifier of the
  // operator, tiny id 1.
  b14.mutable_msg_op_member_extra()->add_value_8("op_one");
  // Member extras feed the identifier cache but not the id list: 5 is later found in the cache,
  // yet is absent from the expected ids of both cases using this body.
  auto* ex = b14.add_rpt_msg_member_extra();
  ex->set_tiny_id(5);
  ex->add_value_8("member_five");
  bst17::MsgBody b17;
  b17.set_uint64_op_tinyid(6);
  b17.mutable_msg_op_member_extra()->set_tiny_id(6);
  b17.mutable_msg_op_member_extra()->add_value_8("op_six");
  bst20::MsgBody b20;
  b20.mutable_msg_friend_add()->add_rpt_uint64_tinyid(7);
  b20.mutable_msg_pendency_add()->add_rpt_msg_pendency()->set_uint64_tinyid(8);
  b20.mutable_msg_friend_update()->add_rpt_msg_update()->set_uint64_tinyid(9);
  b20.mutable_msg_decide_delete()->add_rpt_uint64_tinyid(10);
  b20.mutable_msg_pendency_report()->set_uint64_report_time(999);  // not a tiny id
  bst21::MsgBody b21;
  b21.set_uint64_tinyid(11);
  bst37::MsgBody b37;
  b37.set_uint32_push_type(1);
  // Only contact items of type 1 count, and only under push type 1. So 12 is expected and 13 is
  // not, and the copy with push type 2 yields nothing.
  auto* c1 = b37.mutable_msg_recent_contact_delete_item()->add_rpt_msg_rencent_contact_item();
  c1->set_uint64_type(1);
  c1->set_uint64_tinyid(12);
  auto* c2 = b37.mutable_msg_recent_contact_delete_item()->add_rpt_msg_rencent_contact_item();
  c2->set_uint64_type(2);
  c2->set_uint64_tinyid(13);
  bst37::MsgBody b37other = b37;
  b37other.set_uint32_push_type(2);
  bst5c::MsgBody b5c;
  b5c.add_rpt_msg_c2c_read()->set_uint64_peer_tinyid(14);
  bst5d::MsgBody b5d;
  b5d.set_uint64_peer_tinyid(15);

  WireMsg c2c = BuilderPush(561, 6, "");
  c2c.mutable_msg_head()->mutable_routine_head()->mutable_c2c_info()->set_uint64_from_tinyid(21);
  c2c.mutable_msg_head()->mutable_routine_head()->mutable_c2c_info()->set_uint64_to_tinyid(22);
  // The same head under type 565 reports both ends, 21 and 22, whereas 561 reports only the
  // sender, 21.
  WireMsg own = c2c;
  own.mutable_msg_head()->mutable_content_head()->set_uint32_msg_type(565);
  WireMsg group = BuilderPush(564, 6, "");
  auto* gi = group.mutable_msg_head()->mutable_routine_head()->mutable_group_info();
  gi->set_uint64_from_tinyid(23);
  gi->mutable_msg_member_extra()->set_bytes_identifier("tch_b");

  // The table holds copies of the messages, so later edits to group do not reach it. The 0
  // expected for "0x14" is the unset sender in the group head: type 564 adds it, while "0x38"
  // parses the same body under type 0 and has no 0. The "other" case has a body that would parse
  // as 0x5d, showing that the sub type decides.
  struct {
    const char* name;
    WireMsg wire;
    std::set<uint64_t> ids;
  } cases[] = {
      {"561", c2c, {21}},
      {"565", own, {21, 22}},
      {"564", group, {23}},
      {"0x14", BuilderPush(564, 0x14, b14.SerializeAsString()), {0, 1, 2, 3, 4}},
      {"0x38", BuilderPush(0, 0x38, b14.SerializeAsString()), {1, 2, 3, 4}},
      {"0x17", BuilderPush(0, 0x17, b17.SerializeAsString()), {6}},
      {"0x20", BuilderPush(0, 0x20, b20.SerializeAsString()), {7, 8, 9, 10}},
      {"0x21", BuilderPush(0, 0x21, b21.SerializeAsString()), {11}},
      {"0x37", BuilderPush(0, 0x37, b37.SerializeAsString()), {12}},
      {"0x37 other", BuilderPush(0, 0x37, b37other.SerializeAsString()), {}},
      {"0x5c", BuilderPush(0, 0x5c, b5c.SerializeAsString()), {14}},
      {"0x5d", BuilderPush(0, 0x5d, b5d.SerializeAsString()), {15}},
      {"other", BuilderPush(0, 0x99, b5d.SerializeAsString()), {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<uint64_t> ids;
    MsgBuilder::GetMsgTinyidList("stu_a", c.wire, &ids);
    EXPECT_EQ(ids, c.ids);
  }
  // These entries were cached as a side effect of the loop above, so the checks must stay after
  // it.
  EXPECT_EQ(CachedIdentifier(23), "tch_b");
  EXPECT_EQ(CachedIdentifier(1), "op_one");
  EXPECT_EQ(CachedIdentifier(5), "member_five");
  EXPECT_EQ(CachedIdentifier(6), "op_six");

  // An already-cached tiny id keeps its identifier.
  gi->mutable_msg_member_extra()->set_bytes_identifier("imposter");
  std::set<uint64_t> ids;
  MsgBuilder::GetMsgTinyidList("stu_a", group, &ids);
  EXPECT_EQ(CachedIdentifier(23), "tch_b");

  // A broken body keeps what the head gave; an empty owner adds nothing.
  WireMsg broken = BuilderPush(564, 0x14, std::string("\x0a\xff", 2));
  // The head is read before the body, so its sender 30 survives although the two body bytes do not
  // parse as a 0x14 message. The buf_size in the log is the length of that body.
  broken.mutable_msg_head()->mutable_routine_head()->mutable_group_info()->set_uint64_from_tinyid(
      30);
  ids.clear();
  MsgBuilder::GetMsgTinyidList("stu_a", broken, &ids);
  EXPECT_EQ(ids, (std::set<uint64_t>{30}));
  EXPECT_TRUE(lines_->WaitContains("0x14 ParseFromArray failed:buf_size=2"));
  // Without this clear the 30 from the previous call would still be in the set and the emptiness
  // check would fail.
  ids.clear();
  MsgBuilder::GetMsgTinyidList("", c2c, &ids);
  EXPECT_TRUE(ids.empty());

  // Sub type 94, which ConvertToWire expects for a lifetime of 0, is not convertible, and neither
  // is the 0x17 notification, even though its ids are collected.
  EXPECT_TRUE(MsgBuilder::IsConvertibleSubType(6));
  EXPECT_TRUE(MsgBuilder::IsConvertibleSubType(0x14));
  EXPECT_FALSE(MsgBuilder::IsConvertibleSubType(94));
  EXPECT_FALSE(MsgBuilder::IsConvertibleSubType(0x17));
}

}  // namespace
}  // namespace imcore
