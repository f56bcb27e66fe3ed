/*
 * Pins down how the in-memory message store behaves: options are kept and replaced, while message
 * writes report success and are forgotten. Reads of messages succeed with nothing found.
 */
#include "imcore/src/store/fake_store.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace imcore {
namespace {

TEST(FakeMsgStore, OptionsRoundTripAndReplace) {
  FakeMsgStore store;
  // Starts non-empty to show that reading an unknown option succeeds and clears the caller's text.
  std::string value = "caller's";
  EXPECT_TRUE(store.ReadOption("never", value));
  EXPECT_EQ(value, "");
  // The explicit length keeps the zero byte; a plain literal would end at "a".
  EXPECT_TRUE(store.WriteOption("Cookie", std::string("a\0b", 3)));
  EXPECT_TRUE(store.ReadOption("Cookie", value));
  EXPECT_EQ(value, std::string("a\0b", 3));
  EXPECT_TRUE(store.WriteOption("Cookie", "second"));
  EXPECT_TRUE(store.ReadOption("Cookie", value));
  EXPECT_EQ(value, "second");
}

TEST(FakeMsgStore, WritesAreForgottenAndReadsFindNothing) {
  FakeMsgStore store;
  // The message records are the message subsystem's; this store never looks inside one, so
  // any storage stands in for a node here.
  alignas(std::max_align_t) unsigned char storage[256] = {};
  // No MsgNode is ever constructed here, so the reference may only be passed along, never read
  // through.
  MsgNode& node = *reinterpret_cast<MsgNode*>(storage);
  EXPECT_TRUE(store.WriteMsg(node));
  EXPECT_FALSE(store.CheckMessageExist(1, "peer", 1, 2, 3, true));
  EXPECT_EQ(store.FindMessage(nullptr, 1, 2, 3, true), nullptr);
  std::vector<MsgPtr> msgs;
  EXPECT_TRUE(store.ReadMsgs(nullptr, 20, msgs, nullptr, true));
  EXPECT_TRUE(msgs.empty());
  uint64_t seq = 42;
  EXPECT_TRUE(store.ReadGroupMsgLatestSeq("g", seq));
  EXPECT_EQ(seq, 42u) << "reads hand back what the caller put in";
  std::vector<std::string> tags = {"kept"};
  EXPECT_TRUE(store.ReadGroupInfoCustomTags(tags));
  EXPECT_EQ(tags.size(), 1u);
  EXPECT_TRUE(store.WriteGroupInfoFlags(7));
  EXPECT_TRUE(store.FixStorage());
  EXPECT_TRUE(store.DeleteSession(1, "peer"));
}

}  // namespace
}  // namespace imcore
