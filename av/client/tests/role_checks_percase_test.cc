// The role entry checks: one table of rule cases with their exact lines, the writes W1 and W2,
// and the structure test.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "av/client/Config/AVConfigValue.h"
#include "av/client/Config/CheckRoleConfigValue.h"
#include "av/client/tests/support/AvLogLines.h"

namespace {

using morvane::av::AVConfigValue;
using morvane::av::CheckRoleConfigValue;

// Sets each "name=value" of `pairs` (separated by spaces) in `section` as a whole number.
void SetAll(AVConfigValue& section, const std::string& pairs) {
  // Items are split on white space, so an item can't contain a space, and neighbouring literals
  // need one at the seam.
  std::istringstream in(pairs);
  std::string item;
  while (in >> item) {
    // Every item must hold an '='. Without one, find gives npos, npos + 1 wraps to 0, and the
    // whole item, name included, reaches std::stoi, which throws.
    const std::size_t eq = item.find('=');
    // For "ans=-1", eq is 3: the name is "ans" and the text "-1" becomes the int -1. Each value is
    // therefore stored as a whole number, the type the checks insist on.
    section[item.substr(0, eq)] = std::stoi(item.substr(eq + 1));
  }
}

// An entry that passes every rule.
AVConfigValue GoodRole() {
  AVConfigValue e;
  // Indexing a new entry creates the section, so nothing has to be added first. The values matter
  // to the rows that change a single member: with minkbps 100 or minqp 20 altered here, the
  // comparisons between pairs would start from another base.
  SetAll(e["audio"],
         "aec=1 agc=0 ans=-1 anti_dropout=0 au_scheme=1 channel=1 codec_prof=4106 frame=40 "
         "kbps=32 sample_rate=48000 silence_detect=0");
  SetAll(e["video"],
         "anti_dropout=0 codec_prof=5 fps=15 fqueue_time=3 maxkbps=800 minkbps=100 "
         "format_fix_width=-1 format_fix_height=-1 format_max_width=640 format_max_height=480 "
         "maxqp=40 minqp=20 live_adapt=1 qclear=0 small_video_upload=0");
  SetAll(e["net"], "rc_anti_dropout=1 rc_init_delay=500 rc_max_delay=2000");
  return e;
}

// One row: `change` is applied to a fresh GoodRole entry, `ok` is the result expected from the
// check, and `what` names the row in failure messages.
struct RoleCase {
  const char* what;
  std::function<void(AVConfigValue&)> change;
  bool ok;
  // Compared as a whole, so an empty list demands that nothing was written, and an extra or
  // reordered line fails the row.
  std::vector<std::string> lines;  // the texts written, in order
};

TEST(RoleChecks, RuleTable) {
  // Builds a change that writes one member. The inner lambda captures by copy because it outlives
  // this call's parameters; the two names stay valid because they point at string literals.
  auto set = [](const char* section, const char* name, AVConfigValue value) {
    return [=](AVConfigValue& e) { e[section][name] = value; };
  };
  // Each row moves the good entry to one side of a rule, often in pairs: kbps 9 fails and 10
  // passes, 64 passes and 65 fails. A value of the wrong type writes two lines, the assert and
  // then the error with the converted number, so `true` for aec fails as aec(1) although the whole
  // number 1 passes. In the maxkbps comparison -1 is a plain number: -1 against minkbps 30 fails,
  // 300 against -1 passes.
  const RoleCase kCases[] = {
      {"good", [](AVConfigValue&) {}, true, {}},
      {"kbps 9", set("audio", "kbps", 9), false, {"CHECK error kbps(9)"}},
      {"kbps 10", set("audio", "kbps", 10), true, {}},
      {"kbps 64", set("audio", "kbps", 64), true, {}},
      {"kbps 65", set("audio", "kbps", 65), false, {"CHECK error kbps(65)"}},
      {"kbps -1", set("audio", "kbps", -1), true, {}},
      {"kbps 0", set("audio", "kbps", 0), false, {"CHECK error kbps(0)"}},
      {"delay 10000", set("net", "rc_init_delay", 10000), true, {}},
      {"delay 10001",
       set("net", "rc_init_delay", 10001),
       false,
       {"CHECK error rc_init_delay(10001)"}},
      {"delay -1", set("net", "rc_max_delay", -1), true, {}},
      {"delay -2", set("net", "rc_max_delay", -2), false, {"CHECK error rc_max_delay(-2)"}},
      {"sample_rate 44100",
       set("audio", "sample_rate", 44100),
       false,
       {"CHECK error sample_rate(44100)"}},
      {"sample_rate 48000.0",
       set("audio", "sample_rate", 48000.0),
       false,
       {"AV_ASSERT type != AVConfigValueType_Int32", "CHECK error sample_rate(0)"}},
      {"aec missing",
       [](AVConfigValue& e) { e["audio"].RemoveMember("aec"); },
       false,
       {"AV_ASSERT type != AVConfigValueType_Int32", "CHECK error aec(0)"}},
      {"aec true",
       set("audio", "aec", true),
       false,
       {"AV_ASSERT type != AVConfigValueType_Int32", "CHECK error aec(1)"}},
      {"au_scheme -1", set("audio", "au_scheme", -1), false, {"CHECK error au_scheme(-1)"}},
      {"maxkbps -1 below 30",
       [](AVConfigValue& e) { e["video"]["maxkbps"] = -1, e["video"]["minkbps"] = 30; },
       false,
       {"CHECK maxkbps(-1) < minkbps(30)"}},
      {"maxkbps 300 over -1",
       [](AVConfigValue& e) { e["video"]["maxkbps"] = 300, e["video"]["minkbps"] = -1; },
       true,
       {}},
      {"640 x 368", [](AVConfigValue& e) { e["video"]["format_max_height"] = 368; }, true, {}},
      {"640 x 360",
       [](AVConfigValue& e) { e["video"]["format_max_height"] = 360; },
       false,
       {"CHECK error format_max_width(640) and format_max_height(360)"}},
      {"fix 640 x 360",
       [](AVConfigValue& e) {
         // Both members are set because a width with the height left at -1 is refused by itself,
         // as the next row shows. The good entry's maximum format stays valid, so the line can
         // only come from the fixed pair.
         e["video"]["format_fix_width"] = 640;
         e["video"]["format_fix_height"] = 360;
       },
       false,
       {"CHECK error format_fix_width(640) and format_fix_height(360)"}},
      {"fix width set, height -1",
       set("video", "format_fix_width", 320),
       false,
       {"CHECK error format_fix_width(320) and format_fix_height(-1)"}},
      {"maxqp below minqp",
       [](AVConfigValue& e) { e["video"]["maxqp"] = 10, e["video"]["minqp"] = 11; },
       false,
       {"CHECK maxqp(10) < minqp(11)"}},
      {"small_video_upload 1",
       set("video", "small_video_upload", 1),
       false,
       {"CHECK error small_video_upload(1)"}},
      {"video codec_prof 4106",
       set("video", "codec_prof", 4106),
       false,
       {"CHECK error codec_prof(4106)"}},
  };
  for (const RoleCase& c : kCases) {
    // A new capture for each row, in place before the check runs, keeps lines of one row out of
    // the next one's comparison.
    avclient_test::AvLogLines lines;
    AVConfigValue entry = GoodRole();
    c.change(entry);
    EXPECT_EQ(CheckRoleConfigValue(entry), c.ok) << c.what;
    // The texts must match in number, order and wording. `c.what` is added because the table
    // shares this one assertion.
    EXPECT_EQ(lines.Texts(), c.lines) << c.what;
  }
}

TEST(RoleChecks, WritesAndStructure) {
  avclient_test::AvLogLines lines;
  AVConfigValue entry = GoodRole();
  // Starts from a value that is present but different, which shows that a passing check overwrites
  // min_antishake with 120 and doesn't merely fill it in when absent.
  entry["audio"]["min_antishake"] = 7;
  ASSERT_TRUE(CheckRoleConfigValue(entry));
  EXPECT_EQ(entry["audio"]["max_antishake_max"].AsInt32(), 1000);
  EXPECT_EQ(entry["audio"]["max_antishake_min"].AsInt32(), 400);
  EXPECT_EQ(entry["audio"]["min_antishake"].AsInt32(), 120);
  EXPECT_EQ(entry["video"]["format_max_width"].AsInt32(), 640);  // no fixed format: kept

  // A fixed format cancels the maximum one.
  AVConfigValue fixed = GoodRole();
  // 480 x 360 is accepted as a fixed format, and the maximum is set to 1280 x 720 so that the
  // change to -1 is visible in both members.
  fixed["video"]["format_fix_width"] = 480;
  fixed["video"]["format_fix_height"] = 360;
  fixed["video"]["format_max_width"] = 1280;
  fixed["video"]["format_max_height"] = 720;
  ASSERT_TRUE(CheckRoleConfigValue(fixed));
  EXPECT_EQ(fixed["video"]["format_max_width"].AsInt32(), -1);
  EXPECT_EQ(fixed["video"]["format_max_height"].AsInt32(), -1);

  // A video failure leaves W1 applied.
  AVConfigValue video = GoodRole();
  // One above the highest frame rate this test relies on being refused. The audio part of the
  // entry is still good, so its writes are made before the video check fails, and a caller that
  // gets false may hold a changed entry.
  video["video"]["fps"] = 31;
  EXPECT_FALSE(CheckRoleConfigValue(video));
  EXPECT_EQ(video["audio"]["min_antishake"].AsInt32(), 120);

  // Missing "net": false, no line, "net" now a null member.
  lines.Texts();
  AVConfigValue noNet = GoodRole();
  noNet.RemoveMember("net");
  EXPECT_FALSE(CheckRoleConfigValue(noNet));
  EXPECT_TRUE(lines.Texts().empty());
  // Must come before the next line: indexing with "net" creates a missing member, so asking
  // afterwards would prove nothing about what the check did.
  EXPECT_TRUE(noNet.IsMember("net"));
  EXPECT_TRUE(noNet["net"].IsNull());
  // A whole number instead of an object has no sections at all; the check answers false for it
  // too.
  AVConfigValue notObject(3);
  EXPECT_FALSE(CheckRoleConfigValue(notObject));
}

TEST(RoleChecks, NoLogWriterNoLine) {
  // Without a current writer the check still fails, silently.
  LogWriter::Destroy();
  AVConfigValue entry = GoodRole();
  // The table shows that this value writes a line when a writer exists, so the failing path here
  // does reach the logging code.
  entry["audio"]["kbps"] = 9;
  EXPECT_FALSE(CheckRoleConfigValue(entry));
}

}  // namespace
