// The invitation callback: the raw sub-type 0x32 body becomes the client's invitation record.
#include <gtest/gtest.h>

#include <thread>

#include "orlet/VixAVInvite.h"
#include "proto/imcore/msg_subtype_0x32.pb.h"

namespace orlet {
namespace {

namespace pb32 = morvane::im::im_service::msg_subtype_0x32;

struct InviteListener final : VixAVInviteListener {
  explicit InviteListener(bool answers) : answers(answers) {}
  bool answers;
  bool answersReceiveInvitation() const override { return answers; }
  void onReceiveInvitation(const AVMultiInvitationReq& r) override {
    reqs.push_back(r);
    thread = std::this_thread::get_id();
  }
  std::vector<AVMultiInvitationReq> reqs;
  std::thread::id thread;
};

std::string inviteBody(const std::string& buffer, int receivers) {
  pb32::MsgBody m;
  m.set_buss_type(1);
  m.set_auth_type(2);
  m.set_auth_id(3);
  m.set_sdk_app_id(1400000001);
  m.set_request_type(4);
  m.set_room_id(777);
  if (!buffer.empty()) m.set_buffer(buffer);
  m.mutable_sender()->set_app_id_at_3rd("app");
  m.mutable_sender()->set_identifier(std::string("teach\0er", 8));
  m.mutable_sender()->set_account_type("\xff\xfe");
  for (int i = 0; i < receivers; ++i) m.add_receivers()->set_identifier("stu" + std::to_string(i));
  return m.SerializeAsString();
}

TEST(AvInvite, BodyToInvitation) {
  auto l = std::make_shared<InviteListener>(true);
  IMInnerAVInviteCallback cb(l);
  const std::string data("\x00\x01\x02", 3);
  cb.OnAvInvite(inviteBody(data, 2));
  cb.OnAvInvite(inviteBody("", 0));
  ASSERT_EQ(l->reqs.size(), 2u);
  const AVMultiInvitationReq& r = l->reqs[0];
  EXPECT_EQ(r.bussType, 1);
  EXPECT_EQ(r.authType, 2);
  EXPECT_EQ(r.authId, 3u);
  EXPECT_EQ(r.sdkAppId, 1400000001u);
  EXPECT_EQ(r.requestType, 4);
  EXPECT_EQ(r.roomId, 0);  // never read from the body
  EXPECT_EQ(r.sender.userAppId, "app");
  EXPECT_EQ(r.sender.userOpenId, "teach");  // cut at the zero byte
  EXPECT_EQ(r.sender.userAcounttype, "");   // invalid UTF-8
  ASSERT_TRUE(r.receivers.has_value());
  ASSERT_EQ(r.receivers->size(), 2u);
  EXPECT_EQ((*r.receivers)[1].userOpenId, "stu1");
  EXPECT_EQ(r.reverseData, std::optional<std::string>(data));
  EXPECT_FALSE(l->reqs[1].reverseData.has_value());
  EXPECT_FALSE(l->reqs[1].receivers.has_value());
}

TEST(AvInvite, ListenerThatDoesNotAnswerGetsNothing) {
  auto l = std::make_shared<InviteListener>(false);
  IMInnerAVInviteCallback cb(l);
  cb.OnAvInvite(inviteBody("x", 1));
  EXPECT_TRUE(l->reqs.empty());
}

TEST(AvInvite, TruncatedBodyIsDeliveredOnTheCallingThread) {
  auto l = std::make_shared<InviteListener>(true);
  IMInnerAVInviteCallback cb(l);
  std::string body = inviteBody("payload", 1);
  body.resize(body.size() - 3);
  std::thread::id task;
  std::thread t([&] {
    task = std::this_thread::get_id();
    cb.OnAvInvite(body);
  });
  t.join();
  ASSERT_EQ(l->reqs.size(), 1u);
  EXPECT_EQ(l->thread, task);
  EXPECT_EQ(l->reqs[0].bussType, 1);  // fields before the cut are kept
  EXPECT_EQ(l->reqs[0].requestType, 4);
}

}  // namespace
}  // namespace orlet
