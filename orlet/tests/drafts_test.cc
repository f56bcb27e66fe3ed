// Conversation drafts on the client side: user data, elements in and out, the message a draft
// turns into, and the edit time.
#include <gtest/gtest.h>

#include "orlet/VixMessage.h"

namespace orlet {
namespace {

TEST(OrletDraftsTest, UserDataAndElements) {
  VixMessageDraft draft;
  EXPECT_EQ(draft.timestamp(), std::chrono::system_clock::time_point());
  EXPECT_EQ(draft.setUserData(""), 1);
  EXPECT_FALSE(draft.getUserData());
  EXPECT_EQ(draft.setUserData("ud"), 0);
  EXPECT_EQ(draft.setUserData(""), 1);
  EXPECT_EQ(draft.getUserData().value_or(""), "ud");

  EXPECT_EQ(draft.addElem(VixElemPtr()), 2);
  EXPECT_EQ(draft.addElem(std::make_shared<VixGroupTipsElem>()), 2);
  EXPECT_EQ(draft.addElem(std::make_shared<VixImageElem>()), 1);
  EXPECT_EQ(draft.elemCount(), 0);

  auto text = std::make_shared<VixTextElem>();
  text->text = "half a sentence";
  auto sound = std::make_shared<VixSoundElem>();
  sound->data = "pcm";
  EXPECT_EQ(draft.addElem(text), 0);
  EXPECT_EQ(draft.addElem(sound), 0);
  EXPECT_EQ(draft.addElem(sound), 0);
  EXPECT_EQ(draft.elemCount(), 3);
  EXPECT_EQ(draft.getElem(-1), nullptr);
  EXPECT_EQ(draft.getElem(3), nullptr);
  auto back = std::dynamic_pointer_cast<VixTextElem>(draft.getElem(0));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text, "half a sentence");

  // The message keeps one sound element and leaves the user data behind.
  auto msg = draft.transformToMessage();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->elemCount(), 2);
  EXPECT_NE(dynamic_cast<VixSoundElem*>(msg->getElem(1).get()), nullptr);

  imcore::Draft core = draft.getImDraft();
  core.uint64_edit_time = 1500000000;
  VixMessageDraft copy;
  copy.initWithDraft(core);
  EXPECT_EQ(copy.elemCount(), 3);
  EXPECT_EQ(std::chrono::system_clock::to_time_t(copy.timestamp()), 1500000000);
}

}  // namespace
}  // namespace orlet
