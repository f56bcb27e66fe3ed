/*
 * Checks how MsgBuilder::BuildLocalPbMsg turns a wire message into a local pb::Msg: header fields,
 * sender data, elements and the notices packed as bytes in the body. The fixture logs in stu_a on
 * fake managers and fills a map from tiny ids to identifiers; the tests build a wire message by
 * type and sub type, add a body and convert it. Some notices also make the converter call the
 * managers, whose fakes write those calls as strings to one shared list. A test drains that list
 * after such a conversion, because leftovers would show up in the next comparison.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "imcore/src/ctx.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/messages/msg_builder.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/log_capture.h"
#include "proto/imcore/group_open_common.pb.h"
#include "proto/imcore/msg_common.pb.h"
#include "proto/imcore/msg_subtype_0x14.pb.h"
#include "proto/imcore/msg_subtype_0x17.pb.h"
#include "proto/imcore/msg_subtype_0x20.pb.h"
#include "proto/imcore/msg_subtype_0x21.pb.h"
#include "proto/imcore/msg_subtype_0x37.pb.h"

namespace imcore {
namespace {

namespace cst14 = morvane::im::im_service::msg_subtype_0x14;
namespace cst17 = morvane::im::im_service::msg_subtype_0x17;
namespace cst20 = morvane::im::im_service::msg_subtype_0x20;
namespace cst21 = morvane::im::im_service::msg_subtype_0x21;
namespace cst37 = morvane::im::im_service::msg_subtype_0x37;

struct ConvertCalls {
  std::mutex mu;
  std::vector<std::string> list;
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> lock(mu);
    list.push_back(s);
  }
  // Swapping under the lock hands over the list and empties it in one step, so a call added at the
  // same time lands either in this result or in the next one.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::string> out;
    out.swap(list);
    return out;
  }
};
ConvertCalls g_convert_calls;

// Serves sessions and group positions from memory. Sessions come from AddSession alone, and a
// recorded deletion leaves them in place.
class ConvertMsgManager final : public testing::QueuedMsgManager {
 public:
  // Stopping here, in the most derived destructor, ends the queues while mu_, sessions_ and seqs_
  // still exist. Left to the base class, a job still running could reach members already
  // destroyed.
  ~ConvertMsgManager() override { StopQueues(); }
  bool Init(bool, std::function<void()> on_ready, Fail) override {
    StartQueues();
    PostReady(std::move(on_ready));
    return true;
  }
  SessionPtr GetSession(int32_t type, const std::string& sid) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find({type, sid});
    return it == sessions_.end() ? nullptr : it->second;
  }
  void AddSession(int32_t type, const std::string& sid, int64_t active_time) {
    pb::Session record;
    record.set_type(type);
    record.set_sid(sid);
    record.set_active_time(active_time);
    std::lock_guard<std::mutex> lock(mu_);
    sessions_[{type, sid}] = std::make_shared<SessionNode>("stu_a", record);
  }
  void QuitLongPollingGroup(const std::string& g) override { g_convert_calls.Add("quitpoll:" + g); }
  void RemoveGrpCache(const std::string& g) override { g_convert_calls.Add("forget:" + g); }
  bool DeleteSession(int32_t type, const std::string& sid, bool) override {
    g_convert_calls.Add("delsess:" + std::to_string(type) + ":" + sid);
    return true;
  }
  void DeleteLocalSession(int32_t type, const std::string& sid) override {
    g_convert_calls.Add("dellocal:" + std::to_string(type) + ":" + sid);
  }
  // A real cache, because what a type 8 notice does depends on whether the group has an entry in
  // it.
  GroupSeqCache& GetGroupSeqCache() override { return seqs_; }

 private:
  std::mutex mu_;
  std::map<std::pair<int32_t, std::string>, SessionPtr> sessions_;
  GroupSeqCache seqs_;
};

class ConvertGroupManager final : public IGroupManager {
 public:
  // Accepts the request and drops both callbacks, so the converter sees a request that was started
  // and gets no answer.
  bool GetMsgSeq(const std::string& group_id, std::function<void()>,
                 std::function<void(int32_t, const std::string&)>) override {
    g_convert_calls.Add("getmsgseq:" + group_id);
    return true;
  }
};

class ConvertFriendshipManager final : public IFriendshipManager {
 public:
  void ClearFriendList() override {}
  void SetFriendListChanged() override { g_convert_calls.Add("friends-changed"); }
};

// Set by the factory, which gives tests access to the sessions and positions of the manager that
// the core uses.
std::shared_ptr<ConvertMsgManager> g_convert_mm;

class MsgConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InstallFakeParts();
    UserParts::Update([](UserParts& p) {
      p.msg_manager = [](const std::string&) {
        g_convert_mm = std::make_shared<ConvertMsgManager>();
        return g_convert_mm;
      };
      p.group_manager = [](const std::string&) { return std::make_unique<ConvertGroupManager>(); };
      p.friendship_manager = [](const std::string&) {
        return std::make_unique<ConvertFriendshipManager>();
      };
    });
    lines_ = testing::CaptureLog();
    testing::StartCore();
    ASSERT_TRUE(testing::LoginReady("stu_a", "10001"));
    // The ids a conversion can resolve. 424242 and 99999 are not among them and act as unresolved
    // users in the cases below.
    users_[10001].identifier = "stu_a";
    users_[20002].identifier = "tch_b";
    users_[30003].identifier = "stu_c";
    // Drops what the login itself recorded, so the first Take in a test returns the calls of its
    // own conversions.
    g_convert_calls.Take();
  }
  void TearDown() override {
    // The core lets go first and the global after it; without the reset the manager would stay
    // alive past the end of the test.
    IMCoreCtx::GetInstance().Shutdown();
    g_convert_mm.reset();
  }

  // The numbers differ from field to field, so a wrong source shows: 11 is the plain seq and 70000
  // the group seq, and the server time is ten seconds after the client time.
  static WireMsg Wire(uint32_t msg_type, uint32_t sub_type) {
    WireMsg w;
    auto* c = w.mutable_msg_head()->mutable_content_head();
    c->set_uint32_msg_type(msg_type);
    c->set_uint32_sub_type(sub_type);
    c->set_uint32_seq(11);
    c->set_uint32_random(0x11170002);
    c->set_uint32_server_time(1500000010);
    c->set_uint32_time(1500000000);
    c->set_uint32_group_seq(70000);
    return w;
  }
  // The sender is given as a tiny id and becomes an identifier during conversion. The notice cases
  // pass 0 or a user's id here and name their operator in the body.
  static WireMsg GroupWire(uint32_t sub_type, uint64_t from) {
    WireMsg w = Wire(564, sub_type);
    auto* g = w.mutable_msg_head()->mutable_routine_head()->mutable_group_info();
    g->set_uint64_from_tinyid(from);
    g->set_bytes_group_id("1234");
    g->set_bytes_group_name("Class 7");
    w.mutable_msg_head()
        ->mutable_routine_head()
        ->mutable_inst_ctrl()
        ->mutable_from_inst()
        ->set_bytes_platform("Linux");
    return w;
  }
  // The readed argument is a read position: a group seq for group messages, a server time in
  // seconds for group notices and one-to-one messages.
  pb::Msg Convert(const WireMsg& w, int32_t readed = 0) {
    return MsgBuilder::BuildLocalPbMsg("stu_a", w, readed, users_);
  }

  MsgBuilder::TinyIdMap users_;
  std::shared_ptr<testing::LogLines> lines_;
};

TEST_F(MsgConvertTest, Header) {
  pb::Msg plain = Convert(Wire(561, 6));
  EXPECT_EQ(plain.status(), 2);
  EXPECT_EQ(plain.priority(), 2);
  EXPECT_FALSE(plain.has_msg_option());
  EXPECT_EQ(plain.seq(), 11u);
  EXPECT_EQ(plain.rand(), 0x11170002u);
  EXPECT_EQ(plain.server_time(), 1500000010);
  EXPECT_EQ(plain.client_time(), 1500000000);
  EXPECT_FALSE(plain.is_self());

  WireMsg extras = Wire(561, 6);
  auto* extra = extras.mutable_msg_head()->mutable_extra_info();
  extra->set_uint32_state_flag(1);
  extra->mutable_msg_offline_push()->set_bytes_desc("d");
  extra->mutable_msg_offline_push()->set_bytes_push_data("ring");
  extra->mutable_msg_offline_push()->mutable_msg_apns()->set_uint32_ignore_badge(1);
  pb::Msg flagged = Convert(extras);
  EXPECT_EQ(flagged.priority(), 2);
  EXPECT_EQ(flagged.msg_option(), 1u);
  EXPECT_EQ(flagged.status(), 4);
  EXPECT_EQ(flagged.flag(), 2u);
  EXPECT_EQ(flagged.offline_push_info().desc(), "d");
  EXPECT_EQ(flagged.offline_push_info().sound(), "ring");
  EXPECT_EQ(flagged.offline_push_info().apns().ignore_badge(), 1u);
  // extra still points into extras, so these setters change the wire message just converted. With
  // lifetime 0 and priority 1 present, msg_option goes from 1 to 0 and the priority from 2 to 1.
  extra->set_uint32_lifetime(0);
  extra->set_uint32_priority(1);
  EXPECT_EQ(Convert(extras).msg_option(), 0u);
  EXPECT_EQ(Convert(extras).priority(), 1);

  // The position is inclusive: group seq 70000 is read at 70000 and unread at 69999. Notices and
  // one-to-one messages compare the server time, as 1500000009 still leaves them unread although
  // the client time is 1500000000. Own group and one-to-one messages are read even at position 0,
  // but the friendship and profile pushes are not.
  struct {
    const char* name;
    WireMsg wire;
    int32_t readed;
    bool is_read;
  } reads[] = {
      {"group at position", GroupWire(6, 20002), 70000, true},
      {"group before position", GroupWire(6, 20002), 69999, false},
      {"notice by server time", GroupWire(0x17, 20002), 1500000010, true},
      {"notice before", GroupWire(0x17, 20002), 1500000009, false},
      {"own group message", GroupWire(6, 10001), 0, true},
      {"c2c by server time", Wire(561, 6), 1500000010, true},
      {"c2c before", Wire(561, 6), 1500000009, false},
      {"own c2c from another instance", Wire(565, 6), 0, true},
      {"own friendship push", Wire(0, 0x20), 0, false},
      {"own profile push", Wire(0, 0x21), 0, false},
      {"unknown type", Wire(999, 6), -1, false},
  };
  // Messages of types without a sender: the own tiny id compares against 0, never equal.
  for (auto& r : reads) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Convert(r.wire, r.readed).is_read(), r.is_read);
  }
  // For type 565 the user counts as the sender although the wire carries the own id as receiver:
  // is_self is true and the sender is stu_a.
  WireMsg own = Wire(565, 6);
  own.mutable_msg_head()->mutable_routine_head()->mutable_c2c_info()->set_uint64_to_tinyid(10001);
  EXPECT_TRUE(Convert(own).is_self());
  EXPECT_EQ(Convert(own).sender(), "stu_a");
  EXPECT_EQ(Convert(GroupWire(6, 20002), 0).seq(), 70000u);

  // A byte size of 0 proves that not one field is set, which checks of single fields could not.
  EXPECT_EQ(MsgBuilder::BuildLocalPbMsg("", own, 0, users_).ByteSizeLong(), 0u);
}

// The sender's data is spread over the wire: the nickname in the extra info, the face in the group
// info, the card, role and flag in the member extra. The conversion gathers them into one profile
// and one member record.
TEST_F(MsgConvertTest, GroupSenderAndMembers) {
  WireMsg w = GroupWire(6, 20002);
  auto* head = w.mutable_msg_head();
  head->mutable_extra_info()->set_bytes_from_identifier("tch_b");
  head->mutable_extra_info()->set_bytes_from_nick("Teacher B");
  auto* g = head->mutable_routine_head()->mutable_group_info();
  g->set_bytes_from_face_url("http://face");
  auto* m = g->mutable_msg_member_extra();
  m->set_uint32_member_flag(2);
  m->set_uint32_member_role(300);
  m->set_bytes_name_card("card");
  auto* pc = m->add_rpt_msg_profile_custom();
  pc->set_bytes_key("Tag_Profile_Custom_Lv");
  pc->set_bytes_value("9");
  auto* mc = m->add_rpt_msg_member_custom();
  mc->set_bytes_key("seat");
  mc->set_bytes_value("3");
  w.mutable_msg_body()->mutable_rich_text()->add_rpt_elems()->mutable_text()->set_bytes_str(
      "LiveCommand_Start");

  pb::Msg r = Convert(w);
  EXPECT_EQ(r.sender(), "tch_b");
  EXPECT_EQ(r.group_name(), "Class 7");
  EXPECT_EQ(r.sender_profile().identifier(), "tch_b");
  EXPECT_EQ(r.sender_profile().nickname(), "Teacher B");
  EXPECT_EQ(r.sender_profile().face_url(), "http://face");
  ASSERT_EQ(r.sender_profile().custom_info_size(), 1);
  EXPECT_EQ(r.sender_profile().custom_info(0).value(), "9");
  EXPECT_EQ(r.sender_member_info().identifier(), "tch_b");
  EXPECT_EQ(r.sender_member_info().member_flag(), 2u);
  EXPECT_EQ(r.sender_member_info().role(), 300u);
  EXPECT_EQ(r.sender_member_info().name_card(), "card");
  ASSERT_EQ(r.sender_member_info().custom_info_size(), 1);
  ASSERT_EQ(r.elems_size(), 1);
  EXPECT_EQ(r.elems(0).text_elem().text(), "LiveCommand_Start");

  // The sender's own identifier text names nobody while the tiny id is unresolved.
  users_.erase(20002);
  // The same wire message with the id gone from the map: the profile is still built and keeps the
  // nickname, but both identifiers stay empty.
  pb::Msg unresolved = Convert(w);
  EXPECT_EQ(unresolved.sender(), "");
  EXPECT_TRUE(unresolved.has_sender_profile());
  EXPECT_EQ(unresolved.sender_profile().identifier(), "");
  EXPECT_EQ(unresolved.sender_profile().nickname(), "Teacher B");
  EXPECT_EQ(unresolved.sender_member_info().identifier(), "");
  EXPECT_TRUE(lines_->WaitContains("sync msg cannot convert from_user:20002"));
}

// Expected layout: the sound first, the file second, then the listed elements in wire order. Sound
// and file are single fields beside the list, so they lead although they are set last here.
TEST_F(MsgConvertTest, ElementsInOrder) {
  WireMsg w = Wire(561, 6);
  auto* rich = w.mutable_msg_body()->mutable_rich_text();
  rich->add_rpt_elems()->mutable_text()->set_bytes_str("hi");
  rich->add_rpt_elems()->set_bytes_field29("flags");  // a kind this client does not know
  rich->add_rpt_elems()->mutable_face()->set_uint32_index(3);
  // Columns: wire height and width, then thumb height and width, then large height and width. The
  // shorter side shrinks to 198 for the thumb and to 720 for the large picture, the longer side by
  // the same factor, and smaller pictures keep their size. 1000 x 500 gives a thumb of 1000 * 198
  // / 500 = 396 by 198; 900 x 1000 gives a thumb of 198 by 220 and a large picture of 720 by 1000
  // * 720 / 900 = 800.
  struct {
    uint32_t h, w;
    int32_t th, tw, lh, lw;
  } images[] = {{1000, 500, 396, 198, 1000, 500},
                {100, 4000, 100, 4000, 100, 4000},
                {300, 1000, 198, 660, 300, 1000},
                {900, 1000, 198, 220, 720, 800}};
  for (const auto& i : images) {
    auto* img = rich->add_rpt_elems()->mutable_not_online_image();
    img->set_uint32_height(i.h);
    img->set_uint32_width(i.w);
  }
  rich->add_rpt_elems()->mutable_not_online_image()->set_uint32_height(10);  // width 0
  rich->mutable_ptt()->set_bytes_uuid("sound");
  rich->mutable_ptt()->add_rpt_bytes_url("u1");
  rich->mutable_not_online_file()->set_bytes_file_name("f.pdf");

  pb::Msg r = Convert(w);
  ASSERT_EQ(r.elems_size(), 2 + 3 + 4 + 1);
  EXPECT_EQ(r.elems(0).type(), 5);
  EXPECT_EQ(r.elems(0).sound_elem().uuid(), "sound");
  EXPECT_EQ(r.elems(1).type(), 7);
  EXPECT_EQ(r.elems(1).file_elem().filename(), "f.pdf");
  EXPECT_EQ(r.elems(2).type(), 1);
  // The unknown kind leaves an empty element in its place, so the face and the images after it do
  // not move up.
  EXPECT_EQ(r.elems(3).type(), 0);
  EXPECT_EQ(r.elems(3).ByteSizeLong(), 0u);
  EXPECT_EQ(r.elems(4).type(), 10);
  for (int i = 0; i < 4; ++i) {
    const auto& img = r.elems(5 + i).image_elem();
    SCOPED_TRACE(i);
    EXPECT_EQ(img.thumb_height(), images[i].th);
    EXPECT_EQ(img.thumb_width(), images[i].tw);
    EXPECT_EQ(img.large_height(), images[i].lh);
    EXPECT_EQ(img.large_width(), images[i].lw);
  }
  // With one side 0 no size is set, not even the height of 10 that the wire did carry.
  const auto& flat = r.elems(9).image_elem();
  EXPECT_FALSE(flat.has_orig_height() || flat.has_thumb_height() || flat.has_large_width());
}

TEST_F(MsgConvertTest, GroupNoticeSideEffects) {
  g_convert_mm->GetGroupSeqCache().Update("1234", [](GroupSeqCache::Pair& p) { p.latest = 1; });
  // Types 4 and 5 stop polling, delete the session and forget the positions, in this order. Type 8
  // does the last two, and nothing when the group has no cache entry. Type 2 asks for the group's
  // seq. Type 7 calls no manager and still yields an element.
  struct {
    uint32_t type;
    bool cached;
    uint64_t op;
    std::vector<std::string> calls;
  } cases[] = {
      {4, true, 20002, {"quitpoll:1234", "delsess:2:1234", "forget:1234"}},
      {5, true, 20002, {"quitpoll:1234", "delsess:2:1234", "forget:1234"}},
      {8, true, 20002, {"delsess:2:1234", "forget:1234"}},
      {8, false, 20002, {}},
      {2, true, 20002, {"getmsgseq:1234"}},
      {5, true, 99999, {}},  // the operator does not resolve
      {7, true, 20002, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.cached ? " cached" : "") + " op " +
                 std::to_string(c.op));
    // The fake's RemoveGrpCache just records, so an entry outlives its row. Each row therefore
    // sets the state it needs instead of relying on the row before.
    if (c.cached) {
      g_convert_mm->GetGroupSeqCache().Update("1234", [](GroupSeqCache::Pair& p) { p.latest = 1; });
    } else {
      g_convert_mm->GetGroupSeqCache().Remove("1234");
    }
    cst17::MsgBody body;
    body.set_uint32_type(c.type);
    body.set_uint64_op_tinyid(c.op);
    body.set_uint64_msg_key(77);
    body.set_bytes_auth_key("auth");
    body.mutable_msg_op_member_extra()->set_profile_3("Nick");
    body.mutable_msg_op_member_extra()->set_role(400);
    WireMsg w = GroupWire(0x17, 0);
    w.mutable_msg_body()->set_bytes_msg_content(body.SerializeAsString());
    pb::Msg r = Convert(w);
    EXPECT_EQ(g_convert_calls.Take(), c.calls);
    // An unresolved operator stops the conversion before the managers are called: type 5 would
    // otherwise give three calls, and here there are none and no element.
    if (c.op != 20002) {
      EXPECT_EQ(r.elems_size(), 0);
      continue;
    }
    ASSERT_EQ(r.elems_size(), 1);
    const auto& rep = r.elems(0).group_report_elem();
    EXPECT_EQ(rep.user(), "tch_b");
    EXPECT_EQ(rep.group_id(), "1234");
    EXPECT_EQ(rep.extra_text(), "Class 7");
    EXPECT_EQ(rep.platform(), "Linux");
    EXPECT_EQ(rep.msg_key(), 77u);
    EXPECT_EQ(rep.op_user_info().identifier(), "tch_b");
    EXPECT_EQ(rep.op_user_info().nickname(), "Nick");
    EXPECT_EQ(rep.op_group_member_info().role(), 400u);
  }
  EXPECT_TRUE(lines_->WaitContains("0x17 tid to uid failed:tid=99999"));
}

TEST_F(MsgConvertTest, FriendshipProfileAndRecentContacts) {
  cst20::MsgBody pend;
  pend.set_uint32_push_type(3);
  auto* p = pend.mutable_msg_pendency_add()->add_rpt_msg_pendency();
  p->set_uint64_tinyid(20002);
  p->set_bytes_wording("hello");
  pend.mutable_msg_pendency_add()->add_rpt_msg_pendency()->set_uint64_tinyid(424242);
  cst20::MsgBody added;
  added.set_uint32_push_type(1);
  added.mutable_msg_friend_add()->add_rpt_uint64_tinyid(30003);
  cst20::MsgBody update;
  update.set_uint32_push_type(8);
  auto* u = update.mutable_msg_friend_update()->add_rpt_msg_update();
  u->set_uint64_tinyid(20002);
  auto* sns = u->add_rpt_msg_sns_item();
  sns->set_bytes_tag("Tag_SNS_IM_Remark");
  sns->set_bytes_value("Mr B");
  cst20::MsgBody report;
  report.set_uint32_push_type(7);
  report.mutable_msg_pendency_report()->set_uint64_report_time(555);
  // A push type without its matching body still has to give an element, just with no users.
  cst20::MsgBody empty_pend;
  empty_pend.set_uint32_push_type(3);

  struct {
    const char* name;
    cst20::MsgBody body;
    std::vector<std::string> users;
  } friends[] = {{"pendency", pend, {"tch_b"}},
                 {"added", added, {"stu_c"}},
                 {"update", update, {"tch_b"}},
                 {"report", report, {}},
                 {"pendency without item", empty_pend, {}}};
  for (auto& f : friends) {
    SCOPED_TRACE(f.name);
    WireMsg w = Wire(0, 0x20);
    w.mutable_msg_body()->set_bytes_msg_content(f.body.SerializeAsString());
    pb::Msg r = Convert(w);
    ASSERT_EQ(r.elems_size(), 1);
    const auto& fc = r.elems(0).friend_change_elem();
    EXPECT_EQ(fc.type(), f.body.uint32_push_type());
    std::vector<std::string> got;
    for (const auto& user : fc.users()) got.push_back(user.identifier());
    EXPECT_EQ(got, f.users);
    // One mark per push, whatever it holds, including the report and the pendency without users.
    EXPECT_EQ(g_convert_calls.Take(), std::vector<std::string>{"friends-changed"});
  }
  {
    // The values beside the identifier: the wording of a request, the remark taken from the tagged
    // item, and the report time. The three conversions record a call each, dropped at the end of
    // the block.
    WireMsg w = Wire(0, 0x20);
    w.mutable_msg_body()->set_bytes_msg_content(pend.SerializeAsString());
    EXPECT_EQ(Convert(w).elems(0).friend_change_elem().users(0).wording(), "hello");
    w.mutable_msg_body()->set_bytes_msg_content(update.SerializeAsString());
    EXPECT_EQ(Convert(w).elems(0).friend_change_elem().users(0).remark(), "Mr B");
    w.mutable_msg_body()->set_bytes_msg_content(report.SerializeAsString());
    EXPECT_EQ(Convert(w).elems(0).friend_change_elem().pendency_report_timestamp(), 555u);
    g_convert_calls.Take();
  }

  // A profile push marks the friend list even when its body is broken.
  WireMsg broken = Wire(0, 0x21);
  broken.mutable_msg_body()->set_bytes_msg_content(std::string("\x12\xff", 2));
  EXPECT_EQ(Convert(broken).elems_size(), 0);
  EXPECT_EQ(g_convert_calls.Take(), std::vector<std::string>{"friends-changed"});
  cst21::MsgBody nick;
  nick.set_uint32_push_type(1);
  nick.set_uint64_tinyid(20002);
  auto* item = nick.add_rpt_msg_profile_item();
  item->set_bytes_tag("Tag_Profile_IM_Nick");
  item->set_bytes_value("B2");
  WireMsg profile = Wire(0, 0x21);
  profile.mutable_msg_body()->set_bytes_msg_content(nick.SerializeAsString());
  pb::Msg pr = Convert(profile);
  ASSERT_EQ(pr.elems_size(), 1);
  EXPECT_EQ(pr.elems(0).profile_change_elem().from_user(), "tch_b");
  EXPECT_EQ(pr.elems(0).profile_change_elem().nickname(), "B2");
  // Without this the profile push's call would stand first in the list compared after the recent
  // contacts conversion.
  g_convert_calls.Take();

  // Recent contacts: the second C2C item is unresolved, so nothing after it is looked at.
  g_convert_mm->AddSession(1, "tch_b", 100);
  g_convert_mm->AddSession(1, "stu_c", 500);
  // Last active at 100, before the deletion at 200, so it would qualify for removal like tch_b.
  // That it is not removed shows the loop ended at the unresolved item before it.
  g_convert_mm->AddSession(2, "1234", 100);
  cst37::MsgBody rc;
  rc.set_uint32_push_type(1);
  auto* items = rc.mutable_msg_recent_contact_delete_item();
  auto add = [&](uint64_t type, uint64_t tinyid, const std::string& group, uint64_t time) {
    auto* i = items->add_rpt_msg_rencent_contact_item();
    i->set_uint64_type(type);
    i->set_uint64_tinyid(tinyid);
    i->set_bytes_groupid(group);
    i->set_uint64_time(time);
  };
  add(1, 20002, "", 200);  // active before the deletion: removed
  add(1, 30003, "", 200);  // active after it: kept
  add(1, 424242, "", 200);
  add(2, 0, "1234", 200);
  WireMsg contacts = Wire(0, 0x37);
  contacts.mutable_msg_body()->set_bytes_msg_content(rc.SerializeAsString());
  EXPECT_EQ(Convert(contacts).elems_size(), 0);
  EXPECT_EQ(g_convert_calls.Take(), std::vector<std::string>{"dellocal:1:tch_b"});
  EXPECT_TRUE(lines_->WaitContains("0x37 tid to uid failed:tid=424242"));
}

// A 0x14 body becomes one group tips element. Its three lists treat an unresolved id differently:
// user_list drops it, while member_change_list and changed_user_info keep an entry that has no
// identifier.
TEST_F(MsgConvertTest, GroupChange) {
  cst14::MsgBody body;
  body.set_uint32_type(1);
  body.set_uint64_op_tinyid(20002);
  body.add_rpt_uint64_tinyid(30003);
  body.add_rpt_uint64_tinyid(424242);  // unresolved: left out
  body.set_uint32_member_num(31);
  body.mutable_msg_group_new_info()->set_bytes_info2("new notice");
  body.mutable_msg_group_new_info()->set_uint64_owner_tinyid(20002);
  auto* shut = body.add_rpt_msg_member_info();
  shut->set_uint64_tinyid(424242);  // unresolved: an entry without identifier
  shut->set_uint32_shutup_time(60);
  auto* op = body.mutable_msg_op_member_extra();
  op->set_tiny_id(20002);
  op->set_profile_3("Teacher B");
  op->set_role(400);
  auto* item = op->add_custom_data();
  item->set_key("seat");
  item->set_value("1");
  body.add_rpt_msg_member_extra()->set_tiny_id(424242);
  WireMsg w = GroupWire(0x14, 0);
  w.mutable_msg_body()->set_bytes_msg_content(body.SerializeAsString());
  pb::Msg r = Convert(w);
  ASSERT_EQ(r.elems_size(), 1);
  EXPECT_EQ(r.elems(0).type(), 9);
  const auto& t = r.elems(0).group_tips_elem();
  EXPECT_EQ(t.type(), 1);
  EXPECT_EQ(t.op_user(), "tch_b");
  EXPECT_EQ(t.group_id(), "1234");
  EXPECT_EQ(t.group_name(), "Class 7");
  EXPECT_EQ(t.platform(), "Linux");
  EXPECT_EQ(t.member_num(), 31u);
  ASSERT_EQ(t.user_list_size(), 1);
  EXPECT_EQ(t.user_list(0), "stu_c");
  // A field that the wire does not set stays unset instead of being copied as empty text.
  EXPECT_FALSE(t.group_change_info().has_type1_value());
  EXPECT_EQ(t.group_change_info().type2_value(), "new notice");
  EXPECT_EQ(t.group_change_info().type5_value(), "tch_b");
  ASSERT_EQ(t.member_change_list_size(), 1);
  EXPECT_FALSE(t.member_change_list(0).has_identifier());
  EXPECT_EQ(t.member_change_list(0).shutup_time(), 60u);
  EXPECT_EQ(t.op_user_info().identifier(), "tch_b");
  EXPECT_EQ(t.op_user_info().nickname(), "Teacher B");
  EXPECT_EQ(t.op_group_member_info().role(), 400u);
  ASSERT_EQ(t.op_group_member_info().custom_info_size(), 1);
  ASSERT_EQ(t.changed_user_info_size(), 1);
  EXPECT_EQ(t.changed_user_info(0).ByteSizeLong(), 0u);

  w.mutable_msg_body()->set_bytes_msg_content(std::string("\x08", 1));  // cut short
  EXPECT_EQ(Convert(w).elems_size(), 0);
  EXPECT_TRUE(lines_->WaitContains("0x14 ParseFromArray failed:buf_size=1"));
}

}  // namespace
}  // namespace imcore
