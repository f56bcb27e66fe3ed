// The profile pass over reply items and the custom-key rule, as one table of item lists.
#include <gtest/gtest.h>

#include "imcore/src/friendship/friendship_vocab.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/log_capture.h"

namespace imcore {
namespace {

// Feeds lists of profile items through ApplyProfileItem and compares the FriendProfile that comes
// out with what each table row expects; two further tests cover the log line for an unknown tag
// and the prefix rule of IsCustomKey. VocabPass drives the first two: it folds one list, in order,
// into one fresh profile, so a later item meets whatever the earlier ones left. The unknown-tag
// test is the one that starts the core, and it has to shut it down again.
struct VocabItem {
  std::string tag;
  uint64_t number;
  std::string text;
  std::vector<std::string> list;
};

FriendProfile VocabPass(const std::vector<VocabItem>& items) {
  FriendProfile p;
  for (const VocabItem& i : items)
    ApplyProfileItem({i.tag, i.number, i.text, i.list}, &p, ProfileTagFamilies::kProfileAndSns);
  return p;
}

TEST(FriendVocabTest, ProfilePassRules) {
  struct Row {
    const char* what;
    std::vector<VocabItem> items;
    std::function<void(const FriendProfile&)> check;
  };
  // The first row's check captures this by reference, so it must outlive the loop that runs the
  // checks.
  const std::string kCustom = "Tag_Profile_Custom_Level";
  const Row rows[] = {
      {"first custom value wins",
       {{kCustom, 0, "one", {}}, {kCustom, 0, "two", {}}, {"Tag_SNS_Custom_Mood", 0, "m", {}}},
       [&](const FriendProfile& p) {
         // Three items leave two entries because both kCustom items share a key, and the second
         // does not overwrite "one".
         EXPECT_EQ(p.custom_info.size(), 2u);
         EXPECT_EQ(p.custom_info.at(kCustom), "one");
         EXPECT_EQ(p.custom_info.at("Tag_SNS_Custom_Mood"), "m");
         // Custom entries set no bit in flags; they can be seen only in custom_info.
         EXPECT_EQ(p.flags, 0u);
       }},
      {"later standard value wins",
       {{"Tag_Profile_IM_Nick", 0, "a", {}}, {"Tag_Profile_IM_Nick", 0, "b", {}}},
       [](const FriendProfile& p) {
         EXPECT_EQ(p.nickname, "b");
         // Both items set the same bit, so repeating a tag leaves 0x1.
         EXPECT_EQ(p.flags, 0x1u);
       }},
      {"group lists append; an empty one still sets the bit",
       {{"Tag_SNS_IM_Group", 0, "", {"g1", "g2"}}, {"Tag_SNS_IM_Group", 0, "", {"g3"}}},
       [](const FriendProfile& p) {
         EXPECT_EQ(p.friend_groups, (std::vector<std::string>{"g1", "g2", "g3"}));
         EXPECT_EQ(p.flags, 0x10u);
       }},
      {"empty group list",
       {{"Tag_SNS_IM_Group", 0, "", {}}},
       [](const FriendProfile& p) {
         EXPECT_TRUE(p.friend_groups.empty());
         // The bit records that the tag arrived, not that it carried anything, so an empty list
         // still gives 0x10.
         EXPECT_EQ(p.flags, 0x10u);
       }},
      {"gender texts",
       {{"Tag_Profile_IM_Gender", 0, "Gender_Type_Female", {}}},
       [](const FriendProfile& p) {
         EXPECT_EQ(p.gender, 2u);
         EXPECT_EQ(p.flags, 0x40u);
       }},
      {"male",
       {{"Tag_Profile_IM_Gender", 0, "Gender_Type_Male", {}}},
       [](const FriendProfile& p) { EXPECT_EQ(p.gender, 1u); }},
      {"other gender text gives 0 with the bit",
       {{"Tag_Profile_IM_Gender", 0, "Gender_Type_Male", {}}, {"Tag_Profile_IM_Gender", 0, "", {}}},
       [](const FriendProfile& p) {
         // The Male item first sets 1, so reading 0 here proves that the empty text overwrote it;
         // 0 alone would also be the default.
         EXPECT_EQ(p.gender, 0u);
         EXPECT_EQ(p.flags, 0x40u);
       }},
      {"every standard field",
       {{"Tag_Profile_IM_AllowType", 0, "AllowType_Type_DenyAny", {}},
        {"Tag_Profile_IM_Image", 0, "http://f", {}},
        {"Tag_SNS_IM_Remark", 0, "r", {}},
        {"Tag_Profile_IM_SelfSignature", 0, std::string("s\0g", 3), {}},
        {"Tag_Profile_IM_BirthDay", 0x1'0000'0007ull, "", {}},
        {"Tag_Profile_IM_Location", 0, "loc", {}},
        {"Tag_Profile_IM_Language", 0x2'0000'0003ull, "", {}}},
       [](const FriendProfile& p) {
         EXPECT_EQ(p.allow_type, "AllowType_Type_DenyAny");
         EXPECT_EQ(p.face_url, "http://f");
         EXPECT_EQ(p.remark, "r");
         // The explicit length of 3 keeps the embedded zero byte; building the string from the
         // bare literal would stop after "s".
         EXPECT_EQ(p.self_signature, std::string("s\0g", 3));
         // Only the low 32 bits survive: 0x1'0000'0007 becomes 7, and the language value
         // 0x2'0000'0003 below becomes 3.
         EXPECT_EQ(p.birthday, 7u);
         EXPECT_EQ(p.location, "loc");
         EXPECT_EQ(p.language, 3u);
         // The seven tags give 0x3AE together; the bits absent here, 0x1, 0x10 and 0x40, belong to
         // the nick, group and gender rows.
         EXPECT_EQ(p.flags, 0x2u | 0x4u | 0x8u | 0x20u | 0x80u | 0x100u | 0x200u);
       }},
      {"prefix only at position 0; exact equality of standard tags",
       {{"X_Tag_Profile_Custom_a", 0, "v", {}},
        {"Tag_Profile_IM_Nick2", 0, "n", {}},
        {"Tag_Profile_IM_Nic", 0, "n", {}},
        {"Tag_Profile_Custom", 0, "short", {}}},
       [](const FriendProfile& p) {
         // "X_" moves the prefix away from the start, and "Tag_Profile_Custom" lacks the closing
         // underscore, so neither counts as custom.
         EXPECT_TRUE(p.custom_info.empty());
         EXPECT_TRUE(p.nickname.empty());
         EXPECT_EQ(p.flags, 0u);
       }},
      {"bare prefix is a custom key",
       {{"Tag_SNS_Custom_", 0, "v", {}}},
       [](const FriendProfile& p) { EXPECT_EQ(p.custom_info.count("Tag_SNS_Custom_"), 1u); }},
  };
  for (const Row& row : rows) {
    // Adds the row's label to any failure inside its check, which would otherwise show only the
    // shared table code.
    SCOPED_TRACE(row.what);
    row.check(VocabPass(row.items));
  }
}

TEST(FriendVocabTest, UnknownTagIsLogged) {
  testing::InstallFakeParts();
  testing::StartCore();
  // Capture has to begin before the pass, or the line would be logged unseen.
  auto lines = testing::CaptureLog();
  FriendProfile p = VocabPass({{"Tag_Profile_IM_Mood", 0, "x", {}}});
  // The spelling "unkown" is part of the expected text and must match what is logged, letter for
  // letter.
  EXPECT_TRUE(lines->WaitContains("unkown tag: Tag_Profile_IM_Mood"));
  EXPECT_EQ(p.flags, 0u);
  IMCoreCtx::GetInstance().Shutdown();
}

TEST(FriendVocabTest, CustomKeyRule) {
  const struct {
    const char* key;
    bool ok;
  } rows[] = {{"Tag_SNS_Custom_x", true},  {"Tag_Profile_Custom_x", true},
              {"Tag_SNS_Custom_", true},   {"Tag_Profile_IM_Nick", false},
              {"tag_SNS_Custom_x", false}, {"", false},
              {" Tag_SNS_Custom_x", false}};
  // The false rows cover a standard tag, a wrong-case first letter, an empty key and a leading
  // space; the key is printed because the loop has no other trace.
  for (const auto& r : rows) EXPECT_EQ(IsCustomKey(r.key), r.ok) << r.key;
}

}  // namespace
}  // namespace imcore
