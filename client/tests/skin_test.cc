// The skin, the language folders and the documents folder, on the shipped resources and on
// small resource folders written per case.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/Config/Config.h"
#include "client/Config/FileOp.h"
#include "client/Config/LanguageHelper.h"
#include "client/StringHelpers.h"
#include "platform/Defaults.h"
#include "platform/Paths.h"

namespace lantrel {
namespace {

namespace fs = std::filesystem;

void writeSkinFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string hexOf(const Color& c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X", static_cast<int>(c.red * 255 + 0.5),
                static_cast<int>(c.green * 255 + 0.5), static_cast<int>(c.blue * 255 + 0.5));
  return buf;
}

class SkinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("client_skin_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "res");
    ::setenv("LANTREL_HOME", (root_ / "home").c_str(), 1);
    defaults_ = std::make_unique<platform::Defaults>((root_ / "defaults.json").string());
    Config::setDefaultsForTesting(defaults_.get());
  }
  void TearDown() override {
    Config::setDefaultsForTesting(nullptr);
    Config::setResourcesDirForTesting("");
    fs::remove_all(root_);
  }

  fs::path root_;
  std::unique_ptr<platform::Defaults> defaults_;
};

TEST_F(SkinTest, EveryShippedStyleHasEveryKeyAndItsPictures) {
  std::string text;
  ASSERT_TRUE(
      platform::Paths::readFile(platform::Paths::join(resourcesDir(), "skin.plist"), &text));
  // Every style of the file, found by its dictionary's keys.
  std::vector<std::string> styles;
  for (size_t at = text.find("<key>"); at != std::string::npos; at = text.find("<key>", at + 1)) {
    const size_t end = text.find("</key>", at);
    const size_t next = text.find_first_not_of(" \n\t", end + 6);
    if (text.compare(next, 6, "<dict>") == 0) styles.push_back(text.substr(at + 5, end - at - 5));
  }
  ASSERT_GE(styles.size(), 2u);
  EXPECT_EQ(styles[0], "darkblack");
  for (const std::string& style : styles) {
    defaults_->set(Config::kStyleKey, style);
    for (const char* key : Config::kKeys) {
      EXPECT_FALSE(Config::textForKey(key).empty()) << style << " lacks " << key;
    }
    EXPECT_FALSE(Config::getBackgroundImage().empty()) << style;
    EXPECT_FALSE(Config::getLoginBackgroundImage().empty()) << style;
  }
  // The "en" folder exists, as the language fallback needs.
  EXPECT_TRUE(fs::is_directory(fs::path(resourcesDir()) / "en.lproj"));
}

TEST_F(SkinTest, StyleAndKeyFallbacksAndRereadOnChange) {
  Config::setResourcesDirForTesting((root_ / "res").string());
  const fs::path skin = root_ / "res" / "skin.plist";
  // No file at all: black, no picture.
  EXPECT_EQ(hexOf(Config::getLoginBackgroundColor()), "000000");
  EXPECT_EQ(Config::getLoginBackgroundImage(), "");

  writeSkinFile(skin, R"(<plist><dict>
    <key>darkblack</key><dict><key>Login</key><string>112233</string><key>Text</key><string>ABCDEF</string></dict>
    <key>red</key><dict><key>Login</key><string>FF0000</string><key>junk</key></dict>
    <key>broken</key><string>not a dictionary</string>
  </dict></plist>)");
  struct Case {
    const char* stored;  // nullptr: nothing stored
    const char* key;
    const char* colour;
  } cases[] = {
      {nullptr, "Login", "112233"},   {nullptr, "Text", "ABCDEF"},
      {"red", "Login", "FF0000"},     {"red", "Text", "000000"},  // key missing → black
      {"unknown", "Login", "112233"},                             // unknown style → darkblack
      {"broken", "Login", "112233"},  {"darkblack", "Home", "000000"},
  };
  for (const Case& c : cases) {
    if (c.stored) {
      defaults_->set(Config::kStyleKey, c.stored);
    } else {
      defaults_->remove(Config::kStyleKey);
    }
    EXPECT_EQ(hexOf(Config::colorForKey(c.key)), c.colour)
        << (c.stored ? c.stored : "(none)") << " / " << c.key;
  }
  // A stored style that is no text counts as the default style.
  defaults_->set(Config::kStyleKey, platform::Value(7));
  EXPECT_EQ(hexOf(Config::getLoginBackgroundColor()), "112233");

  // The next lookup sees a rewritten file (another size, so even a coarse clock notices).
  writeSkinFile(skin, R"(<plist><dict><key>darkblack</key><dict>
    <key>Login</key><string>445566</string></dict></dict></plist>)");
  EXPECT_EQ(hexOf(Config::getLoginBackgroundColor()), "445566");
  // A file that no longer parses: black, nothing thrown.
  writeSkinFile(skin, "<plist><dict><key>darkblack</key><dict>");
  EXPECT_EQ(hexOf(Config::getLoginBackgroundColor()), "000000");

  // Pictures name files of images/ only.
  fs::create_directories(root_ / "res" / "images");
  writeSkinFile(root_ / "res" / "images" / "pic.png", "x");
  writeSkinFile(skin, R"(<plist><dict><key>darkblack</key><dict>
    <key>bk</key><string>pic</string><key>loginBK</key><string>../skin</string></dict></dict></plist>)");
  EXPECT_EQ(Config::getBackgroundImage(), (root_ / "res" / "images" / "pic.png").string());
  EXPECT_EQ(Config::getLoginBackgroundImage(), "");

  Config::setBackgroundStyleWithStyle("red");
  platform::Defaults reread((root_ / "defaults.json").string());
  EXPECT_EQ(reread.getString(Config::kStyleKey), "red");
}

TEST_F(SkinTest, FixedColours) {
  EXPECT_EQ(hexOf(Config::getSendBtnColor()), "5CB700");
  EXPECT_EQ(hexOf(Config::getCameraBackColor()), "404040");
  EXPECT_EQ(hexOf(Config::getLiveBackColor()), "282828");
  EXPECT_EQ(hexOf(Config::getGrayColor()), "707070");
  EXPECT_EQ(hexOf(Config::getWaitingBackColor()), "191919");
  EXPECT_EQ(hexOf(Config::getRedBtnColor()), "FF0000");
}

TEST_F(SkinTest, LanguageSelection) {
  const fs::path res = root_ / "res";
  fs::create_directories(res / "en.lproj");
  fs::create_directories(res / "zh-Hans.lproj");
  writeSkinFile(res / "en.lproj" / "Localizable.strings",
                "/* c */ \"hello\" = \"Hello\";\n// line\n\"q\" = \"say \\\"hi\\\"\";\nbroken;\n");
  writeSkinFile(res / "zh-Hans.lproj" / "Localizable.strings", "\"hello\" = \"你好\";");

  struct Case {
    const char* stored;     // "UserLanguage" before; nullptr: absent
    const char* preferred;  // first preferred language; nullptr: none
    const char* folder;     // selected folder
    const char* after;      // "UserLanguage" after; nullptr: absent
  } cases[] = {
      {nullptr, "zh-Hans-CN", "zh-Hans", "zh-Hans-CN"},
      {nullptr, "en-US", "en", "en-US"},
      {nullptr, "fr-FR", "en", "fr-FR"},
      {nullptr, nullptr, "en", nullptr},
      {"zh-Hans", "en-US", "zh-Hans", "zh-Hans"},  // a stored language is kept
      {"../../etc", nullptr, "en", "../../etc"},   // never a path
  };
  for (const Case& c : cases) {
    platform::Defaults store((root_ / "lang.json").string());
    store.remove(LanguageHelper::kUserLanguageKey);
    if (c.stored) store.set(LanguageHelper::kUserLanguageKey, c.stored);
    LanguageHelper helper(store, res.string(), [&] {
      return c.preferred ? std::vector<std::string>{c.preferred, "en"} : std::vector<std::string>{};
    });
    helper.initUserLanguage();
    const std::string label =
        std::string(c.stored ? c.stored : "-") + "/" + (c.preferred ? c.preferred : "-");
    EXPECT_EQ(helper.bundle(), (res / (std::string(c.folder) + ".lproj")).string()) << label;
    const platform::Value after = store.get(LanguageHelper::kUserLanguageKey);
    if (c.after) {
      ASSERT_TRUE(after.asString()) << label;
      EXPECT_EQ(*after.asString(), c.after) << label;
    } else {
      EXPECT_FALSE(after.asString()) << label;
    }
  }

  platform::Defaults store((root_ / "lang2.json").string());
  LanguageHelper helper(store, res.string(), nullptr);
  EXPECT_EQ(helper.stringForKey("hello"), "hello");  // nothing selected yet
  helper.setLanguageWithLangeuage("en");
  EXPECT_EQ(helper.stringForKey("hello"), "Hello");
  EXPECT_EQ(helper.stringForKey("q"), "say \"hi\"");
  EXPECT_EQ(helper.stringForKey("missing"), "missing");
  EXPECT_EQ(store.getString(LanguageHelper::kUserLanguageKey), "en");
  helper.setLanguageWithLangeuage("zh-Hans");
  EXPECT_EQ(helper.stringForKey("hello"), "你好");
  helper.setLanguageWithLangeuage("xx");  // no folder: "en" serves, nothing stored
  EXPECT_EQ(helper.stringForKey("hello"), "Hello");
  EXPECT_EQ(store.getString(LanguageHelper::kUserLanguageKey), "zh-Hans");
}

TEST_F(SkinTest, ClapCopyLandsOnceInTheDocumentsFolder) {
  Config::setResourcesDirForTesting((root_ / "res").string());
  EXPECT_EQ(FileOp::getDocumentPath(), platform::Paths::dataDir() + "/");
  EXPECT_EQ(FileOp::getClapPath(), platform::Paths::dataDir() + "/sound/Clap.mp3");
  EXPECT_FALSE(FileOp::writeFileToPathWithName("Clap", "mp3"));  // no such resource
  EXPECT_FALSE(FileOp::isFileExists(FileOp::getClapPath()));
  writeSkinFile(root_ / "res" / "Clap.mp3", "first");
  EXPECT_TRUE(FileOp::writeFileToPathWithName("Clap", "mp3"));
  writeSkinFile(root_ / "res" / "Clap.mp3", "second");
  EXPECT_FALSE(FileOp::writeFileToPathWithName("Clap", "mp3"));  // an existing copy stays
  std::string content;
  ASSERT_TRUE(platform::Paths::readFile(FileOp::getClapPath(), &content));
  EXPECT_EQ(content, "first");
  EXPECT_FALSE(FileOp::writeFileToPathWithName("../res/Clap", "mp3"));
}

}  // namespace
}  // namespace lantrel
