// The application's own role table: adding, refusals with their lines (also of text nested past
// what a reader may recurse into), the default role, the getters and clearing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "av/client/Config/AVCustomTorvelEngineCtrlImpl.h"
#include "av/client/tests/support/AvLogLines.h"
#include "avbase/tests/support/TestMainThread.h"

namespace {

using morvane::av::AVCustomTorvelEngineCtrlImpl;

// A description that passes the role checks; `extra` goes inside the top object.
std::string RoleJson(const std::string& extra = "", int kbps = 32) {
  // `extra` is spliced in right after the opening brace, so a non-empty value must consist of
  // whole members and end in a comma, such as "role":"X",. `kbps` reaches the audio block only:
  // the default 32 passes the role checks, while the refusal table uses 65 to fail them.
  return R"({)" + extra +
         R"("audio":{"aec":1,"agc":0,"ans":0,"anti_dropout":0,"au_scheme":1,"channel":1,)"
         R"("codec_prof":4106,"frame":40,"kbps":)" +
         std::to_string(kbps) +
         R"(,"sample_rate":48000,"silence_detect":0},)"
         R"("video":{"anti_dropout":0,"codec_prof":5,"fps":15,"fqueue_time":3,"maxkbps":800,)"
         R"("minkbps":100,"format_fix_width":-1,"format_fix_height":-1,"format_max_width":640,)"
         R"("format_max_height":480,"maxqp":40,"minqp":20,"live_adapt":1,"qclear":0,)"
         R"("small_video_upload":0},)"
         R"("net":{"rc_anti_dropout":1,"rc_init_delay":500,"rc_max_delay":2000}})";
}

// `depth` objects, one inside the other.
std::string DeepObject(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += R"({"n":)";
  // The closing braces match the openings one for one around the number 1, so a depth of 2 gives
  // {"n":{"n":1}} and a depth of 0 gives a bare 1.
  return text + "1" + std::string(static_cast<std::size_t>(depth), '}');
}

// Each test gets a table of its own. The object is reference counted: the fixture holds the
// reference that came with `new` and gives it back through Release, so a test must neither delete
// it nor release it.
class CustomCtrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    avbase_test::TestMainThread::get();
    ctrl_ = new AVCustomTorvelEngineCtrlImpl;
  }
  void TearDown() override { ctrl_->Release(); }
  AVCustomTorvelEngineCtrlImpl* ctrl_ = nullptr;
};

TEST_F(CustomCtrlTest, AddingAndRefusals) {
  avclient_test::AvLogLines lines;
  EXPECT_EQ(ctrl_->AddParamByRole("S1", RoleJson()), 0);
  EXPECT_EQ(ctrl_->AddParamByRole("S2", RoleJson(R"("role":"X",)")), 0);
  // The first role added becomes the default without any call to SetDefaultRole.
  EXPECT_EQ(ctrl_->GetDefaultRole(), "S1");
  EXPECT_EQ(ctrl_->GetRoleByIndex(0), "S1");
  EXPECT_EQ(ctrl_->GetRoleByIndex(1), "S2");  // stored under the given name, not X
  EXPECT_EQ(ctrl_->GetRoleByIndex(2), "");
  EXPECT_EQ(ctrl_->GetRoleByIndex(-1), "");
  EXPECT_FALSE(ctrl_->HasRole("X"));
  // The whole table is keyed by "index" plus the position, and every entry carries is_default as 1
  // or 0.
  EXPECT_EQ(ctrl_->GetAllParam()["index0"]["is_default"].AsInt32(), 1);
  EXPECT_EQ(ctrl_->GetAllParam()["index1"]["is_default"].AsInt32(), 0);
  lines.Texts();

  // Each row must fail and leave the table alone. S3 can be reused from row to row only because
  // none of these calls stores it. A name already taken answers 1, bad arguments answer 1004.
  const struct {
    const char* what;
    std::string role;
    std::string json;
    std::int32_t code;
    std::string line;  // the last line written
  } kRefusals[] = {
      {"existing role", "S1", RoleJson(), 1, "AddParamByRole role:S1 already exist"},
      {"empty name", "", RoleJson(), 1004, "AddParamByRole role.size() = 0 error"},
      {"not JSON", "S3", "{not json", 1004, "AddParamByRole invalid json content"},
      // Nesting that would exhaust the reader's stack is refused, not thrown through this call.
      {"a member nested 1,001 deep", "S3", RoleJson(R"("deep":)" + DeepObject(1001) + ","), 1004,
       "AddParamByRole invalid json content"},
      {"arrays nested 100,000 deep", "S3", std::string(100000, '[') + std::string(100000, ']'),
       1004, "AddParamByRole invalid json content"},
      {"checks refuse", "S3", RoleJson("", 65), 1004, "AddParamByRole CheckRoleConfigValue Failed"},
  };
  for (const auto& row : kRefusals) {
    EXPECT_EQ(ctrl_->AddParamByRole(row.role, row.json), row.code) << row.what;
    std::vector<std::string> texts = lines.Texts();
    ASSERT_FALSE(texts.empty()) << row.what;
    EXPECT_EQ(texts.back(), row.line) << row.what;
    // Still S1 and S2: a refusal must not leave a half-added entry behind.
    EXPECT_EQ(ctrl_->GetParamCount(), 2) << row.what;
  }

  // The stored entry carries what the checks added, as one line of JSON.
  const std::string stored = ctrl_->GetParamByRole("S1");
  // RoleJson has no min_antishake member, so finding it shows that the checks filled it in before
  // the entry was stored.
  EXPECT_NE(stored.find("\"min_antishake\":120"), std::string::npos) << stored;
  EXPECT_NE(stored.find("\"role\":\"S1\""), std::string::npos) << stored;
  EXPECT_EQ(stored.back(), '\n');
  // The first newline is also the last character, so there is none inside the text.
  EXPECT_EQ(stored.find('\n'), stored.size() - 1);
  EXPECT_EQ(ctrl_->GetParamByRole("nobody"), "");
}

TEST_F(CustomCtrlTest, DefaultRoleAndGetters) {
  // Twelve roles take the positions into two digits, where text order and number order differ
  // ("index10" sorts before "index2"). The kbps values 20 to 31 tell the roles apart.
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(ctrl_->AddParamByRole("R" + std::to_string(i), RoleJson("", 20 + i)), 0) << i;
  }
  EXPECT_EQ(ctrl_->SetDefaultRole("R10"), 0);
  EXPECT_EQ(ctrl_->GetDefaultRole(), "R10");
  int defaults = 0;
  morvane::av::AVConfigValue table = ctrl_->GetAllParam();
  for (const std::string& name : table.GetMembers()) {
    // Counting over the whole table also catches an earlier default, R0, that kept its mark.
    if (table[name]["is_default"].AsInt32() == 1) {
      ++defaults;
      EXPECT_EQ(name, "index10");
    }
  }
  EXPECT_EQ(defaults, 1);
  // R10 was added with 20 + 10 = 30.
  EXPECT_EQ(ctrl_->GetDefaultAudioParam()["kbps"].AsInt32(), 30);
  EXPECT_EQ(ctrl_->GetRoleVideoParam("R3")["fps"].AsInt32(), 15);
  EXPECT_TRUE(ctrl_->GetRoleNetParam("nobody").IsNull());

  // An unknown name is refused with 1, and the default chosen earlier stays.
  EXPECT_EQ(ctrl_->SetDefaultRole("nobody"), 1);
  EXPECT_EQ(ctrl_->GetDefaultRole(), "R10");

  ctrl_->Clear();
  EXPECT_EQ(ctrl_->GetParamCount(), 0);
  EXPECT_TRUE(ctrl_->GetDefaultParam().IsNull());
  // After clearing, the table behaves like a new one: the next role added is the default again.
  EXPECT_EQ(ctrl_->AddParamByRole("again", RoleJson()), 0);
  EXPECT_EQ(ctrl_->GetDefaultRole(), "again");
}

}  // namespace
