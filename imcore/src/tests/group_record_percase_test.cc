// The joined-group record through the real store as the cache loads it: fields the store does
// not keep, custom key order, and a stored record without a group id. One process per case.
#include <gtest/gtest.h>

#include "imcore/src/groups/group_assistant.h"
#include "imcore/src/store/msg_store.h"
#include "imcore/src/tests/support/log_capture.h"
#include "imcore/src/tests/support/msg_manager_fixture.h"

namespace imcore {
namespace {

class GroupRecordTest : public testing::MsgManagerFixture {
 protected:
  void SetUp() override {
    MsgManagerFixture::SetUp();
    UserParts::Update([](UserParts& p) {
      p.group_assistant = [](const std::string& id) {
        return std::make_unique<GroupAssistant>(id);
      };
    });
    ASSERT_TRUE(Login("alice", "1001"));
    store_ = Manager("alice")->GetMsgStore();
  }
  GroupAssistant* Ga() { return GroupAssistantOf("alice"); }
  std::shared_ptr<MsgStore> store_;
};

TEST_F(GroupRecordTest, RecordsThroughTheStoreAndAnEmptyIdDropped) {
  auto log = testing::CaptureLog();
  GroupCacheInfo r;
  r.detail.group_id = "g2";
  r.detail.value_10 = 7;
  r.detail.custom_info = {{"b", "2"}, {"a", "1"}};
  r.self_info.unread_msg_num = 3;
  r.self_info.recv_opt = 2;
  GroupCacheInfo blank;  // stored under the empty key
  ASSERT_TRUE(store_->WriteGroupInfos({r, blank}));
  ASSERT_TRUE(Ga()->cache()->LoadFromStore());
  std::vector<GroupCacheInfo> all = Ga()->cache()->GetAll();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].detail.group_id, "g2");
  EXPECT_EQ(all[0].detail.value_10, 0u);
  EXPECT_EQ(all[0].self_info.unread_msg_num, 0u);
  EXPECT_EQ(all[0].self_info.recv_opt, 2u);
  EXPECT_EQ(all[0].detail.custom_info.begin()->first, "a");
  EXPECT_TRUE(log->WaitContains("stored group record without a group id dropped"));
}

}  // namespace
}  // namespace imcore
