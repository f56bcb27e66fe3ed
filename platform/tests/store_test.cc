/*
 * Checks the small persistence helpers against real files: folder and file functions, a
 * JSON-backed value type, a preferences store, a secret store and layered settings. The fixture
 * points LANTREL_HOME at a new temporary folder before each test and deletes it afterwards, so the
 * default paths resolve inside it. The store tests write through one object and read back through
 * another on the same path, which proves that the data went through the disk. Broken input gets as
 * much attention as good input: the preferences and settings treat a malformed file as empty,
 * while the secret store reports an error and leaves the file alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/Defaults.h"
#include "platform/Keychain.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/Value.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Only the permission bits are kept: a regular file's 0100600 becomes 0600. A path that cannot be
// examined gives 0, which matches none of the modes expected here, so a missing file fails the
// comparison.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Names of the files in `dir` (not recursive).
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no defined order, and the callers compare the result with a fixed
  // list.
  std::sort(out.begin(), out.end());
  return out;
}

// Every test runs in a fresh LANTREL_HOME.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/lantrel-store-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(tmpl));
    home_ = tmpl;
    ::setenv("LANTREL_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("LANTREL_HOME");
    // Overrides belong to the process, not to the fixture; left in place they would outrank the
    // file and the environment in a later test.
    Settings::clearOverrides();
    fs::remove_all(home_);
  }
  // Root of all that a test writes; removed whole in TearDown.
  std::string home_;
};

// --- Paths ---------------------------------------------------------------------------------

TEST_F(StoreTest, FoldersUnderLantrelHomeAreCreatedPrivate) {
  EXPECT_EQ(home_ + "/data", Paths::dataDir());
  EXPECT_EQ(home_ + "/config", Paths::configDir());
  EXPECT_EQ(home_ + "/cache", Paths::cacheDir());
  // The three calls above made the folders, so their modes can only be checked after them.
  for (const char* sub : {"/data", "/config", "/cache"}) EXPECT_EQ(0700u, modeOf(home_ + sub));
}

// With LANTREL_HOME unset, each folder follows its own XDG variable, and the three cover the three
// cases: absolute, relative and unset.
TEST_F(StoreTest, XdgFallbacksWithoutLantrelHome) {
  ::unsetenv("LANTREL_HOME");
  const char* oldHome = std::getenv("HOME");
  // Copied because the setenv of HOME below may invalidate the pointer that getenv returned.
  const std::string savedHome = oldHome ? oldHome : "";
  ::setenv("HOME", home_.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home_ + "/xdgdata").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(home_ + "/xdgdata/lantrel", Paths::dataDir());
  // The XDG rules accept absolute paths only, so the relative value is passed over and the folder
  // falls back to .config under HOME.
  EXPECT_EQ(home_ + "/.config/lantrel", Paths::configDir());
  EXPECT_EQ(home_ + "/.cache/lantrel", Paths::cacheDir());
  EXPECT_EQ(0700u, modeOf(home_ + "/.cache/lantrel"));
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", savedHome.c_str(), 1);
}

TEST(Paths, JoinAndParentOf) {
  // Slashes at the seam shrink to one, so "a//" and "//b/c" give "a/b/c"; an empty side adds no
  // slash, and a trailing slash on the second part is kept.
  const struct {
    const char *a, *b, *out;
  } rows[] = {{"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a", "/b", "a/b"}, {"a//", "//b/c", "a/b/c"},
              {"/", "b", "/b"},  {"", "b", "b"},     {"a", "", "a"},     {"/x/y", "z/", "/x/y/z/"}};
  for (const auto& r : rows) EXPECT_EQ(r.out, Paths::join(r.a, r.b)) << r.a << " + " << r.b;

  // A bare name has the parent ".", and a file directly under the root has "/", never an empty
  // string.
  const struct {
    const char *path, *parent;
  } parents[] = {{"/x/y/f.json", "/x/y"}, {"x/f", "x"}, {"f", "."}, {"/f", "/"}};
  for (const auto& p : parents) EXPECT_EQ(p.parent, Paths::parentOf(p.path)) << p.path;
}

TEST_F(StoreTest, MakeDirsAndFileHelpers) {
  const std::string deep = home_ + "/a/b/c";
  EXPECT_TRUE(Paths::makeDirs(deep, 0750));
  EXPECT_EQ(0750u, modeOf(deep));
  EXPECT_TRUE(Paths::makeDirs(deep));  // already there

  const std::string file = home_ + "/a/file";
  // No mode is passed here, so the check that follows pins the default: readable and writable by
  // the owner only.
  ASSERT_TRUE(Paths::writeFileAtomically(file, "first"));
  EXPECT_EQ(0600u, modeOf(file));
  EXPECT_FALSE(Paths::makeDirs(file + "/sub")) << "a file in the way";

  // The explicit length of 7 keeps the zero byte and what follows it; a plain literal would stop
  // at "sec". The replacement also takes the mode of this call, not the 0600 of the file it
  // replaces.
  ASSERT_TRUE(Paths::writeFileAtomically(file, std::string("sec\0ond", 7), 0644));
  EXPECT_EQ(0644u, modeOf(file));
  std::string read;
  ASSERT_TRUE(Paths::readFile(file, &read));
  EXPECT_EQ(std::string("sec\0ond", 7), read);
  // The string still holds the earlier content, so reading an empty file has to replace it, not
  // append to it.
  ASSERT_TRUE(Paths::writeFileAtomically(file, ""));
  ASSERT_TRUE(Paths::readFile(file, &read));
  EXPECT_EQ("", read);
  // The replacement went through a temporary file that is gone now.
  EXPECT_EQ((std::vector<std::string>{"b", "file"}), listDir(home_ + "/a"));

  // A failed read must leave the caller's string as it was; this value makes a stray clear or
  // partial write visible.
  read = "kept";
  EXPECT_FALSE(Paths::readFile(home_ + "/a/missing", &read));
  EXPECT_FALSE(Paths::readFile(home_ + "/a/b", &read)) << "a folder is not a file";
  EXPECT_EQ("kept", read);
  // Unlike makeDirs, the writer creates no parent folders, and the failure leaves none behind.
  EXPECT_FALSE(Paths::writeFileAtomically(home_ + "/no/such/folder/f", "x"));
  EXPECT_FALSE(fs::exists(home_ + "/no"));
}

// --- Value ---------------------------------------------------------------------------------

TEST(Value, JsonRoundTripKeepsKinds) {
  const Bytes binary = {0x00, 0xFF, 0x10, 0x80, 0x7F};
  const Value v(ValueMap{
      {"null", Value()},
      {"bool", true},
      {"int", 1},
      {"double", 1.0},
      {"fraction", 0.1},
      {"min", std::numeric_limits<std::int64_t>::min()},
      {"max", std::numeric_limits<std::int64_t>::max()},
      {"text", "h\xC3\xA9llo \"q\" \\ \n"},
      {"nul", std::string("a\0b", 3)},
      {"bytes", binary},
      {"empty bytes", Bytes{}},
      {"list", ValueList{1, "two", Bytes{3}, ValueList{}, ValueMap{}}},
      {"nested", ValueMap{{"inner", ValueMap{{"deep", Bytes{9, 8}}, {"n", 2.5}}}}},
  });
  const std::string json = v.toJson();
  Value back;
  ASSERT_TRUE(Value::fromJson(json, &back)) << json;
  EXPECT_EQ(v, back) << json;
  // 1 and 1.0 are the same number, so the JSON text itself has to keep the two kinds apart.
  EXPECT_EQ(Value::Kind::Int, back["int"].kind());
  EXPECT_EQ(Value::Kind::Double, back["double"].kind());
  EXPECT_EQ(binary, *back["bytes"].asBytes());
  EXPECT_EQ(Value::Kind::Bytes, back["nested"]["inner"]["deep"].kind());
  // A missing key, or a key asked of something that is not a map, gives null, which lets lookups
  // be chained without a check at each step.
  EXPECT_TRUE(back["absent"].isNull());
  EXPECT_TRUE(back["int"]["not a map"].isNull());
  // Bytes travel as a map with the single key "$bytes" holding base64: the five bytes 00 FF 10 80
  // 7F become eight characters, the last one padding.
  EXPECT_NE(std::string::npos, json.find("{\"$bytes\":\"AP8QgH8=\"}")) << json;
}

TEST(Value, FromJsonRefusesMalformedText) {
  // The parser is strict: trailing commas, text after the value, single quotes, comments, repeated
  // keys and NaN are all refused, and so is a "$bytes" map whose text is not base64.
  const char* bad[] = {
      "",        "{",        "{\"a\":1,}",        "[1] x",
      "{'a':1}", "// c\n{}", "{\"a\":1,\"a\":2}", "NaN",
      "[1,,2]",  "{\"a\"}",  "\"unterminated",    "{\"$bytes\":\"not base64!\"}",
      "tru",
  };
  for (const char* text : bad) {
    // Starts as 5 so that the null seen afterwards proves a failed parse resets the output.
    // Paths::readFile does the opposite and leaves its output alone.
    Value out = 5;
    EXPECT_FALSE(Value::fromJson(text, &out)) << text;
    EXPECT_TRUE(out.isNull()) << text;
  }
  Value out;
  EXPECT_TRUE(Value::fromJson(" 12 ", &out));
  EXPECT_EQ(Value(12), out);
  // This is 2^64 - 1, above the signed 64-bit maximum of 9223372036854775807; it is accepted as a
  // double, at the price of exact digits.
  EXPECT_TRUE(Value::fromJson("18446744073709551615", &out));
  EXPECT_EQ(Value::Kind::Double, out.kind()) << "beyond the integer kind";
  // A map with "$bytes" beside other keys stays a map.
  EXPECT_TRUE(Value::fromJson("{\"$bytes\":\"AA==\",\"x\":1}", &out));
  EXPECT_EQ(Value::Kind::Map, out.kind());
}

// --- Defaults ------------------------------------------------------------------------------

TEST_F(StoreTest, DefaultsSurviveAReopenOnlyAfterSynchronize) {
  // Nothing in the test makes the prefs folder, so the store has to create it on the way to the
  // file.
  const std::string path = home_ + "/config/prefs/defaults.json";
  {
    Defaults d(path);
    d.set("name", "alice");
    d.set("count", 42);
    d.set("ratio", 0.5);
    d.set("flag", true);
    d.set("blob", Bytes{1, 2, 3});
    d.set("nested", ValueMap{{"k", ValueMap{{"v", "w"}}}});
    d.set("gone", "x");
    d.remove("gone");
    EXPECT_FALSE(fs::exists(path)) << "nothing written before synchronize";
    ASSERT_TRUE(d.synchronize());
    // Set after the last synchronize, and the object dies right after: destruction must not write
    // it, as the null check on "unsynced" shows.
    d.set("unsynced", 1);
  }
  EXPECT_EQ(0600u, modeOf(path));
  // An exact listing, so a temporary file left by the write would fail it.
  EXPECT_EQ(std::vector<std::string>{"defaults.json"}, listDir(home_ + "/config/prefs"));

  Defaults d(path);
  EXPECT_EQ("alice", d.getString("name"));
  EXPECT_EQ(42, d.getInt("count"));
  EXPECT_EQ(Value(0.5), d.get("ratio"));
  EXPECT_TRUE(d.getBool("flag"));
  EXPECT_EQ(Value(Bytes{1, 2, 3}), d.get("blob"));
  EXPECT_EQ(Value("w"), d.get("nested")["k"]["v"]);
  EXPECT_TRUE(d.get("gone").isNull());
  EXPECT_TRUE(d.get("unsynced").isNull());
  // Fallbacks for absent keys and other kinds.
  EXPECT_EQ("fb", d.getString("count", "fb"));
  EXPECT_EQ(-1, d.getInt("name", -1));
  EXPECT_TRUE(d.getBool("absent", true));

  d.set("name", "bob");
  // Reloading goes back to the file and drops what was not synchronized: "bob" gives way to
  // "alice".
  d.reloadForTesting();
  EXPECT_EQ("alice", d.getString("name"));
}

TEST_F(StoreTest, DefaultsStandardAndBadFiles) {
  Defaults& s = Defaults::standard();
  EXPECT_EQ(home_ + "/config/defaults.json", s.path());

  const std::string path = home_ + "/bad.json";
  // Cut off in the middle of the list, so it does not parse; the store then acts as an empty one
  // and reports nothing.
  ASSERT_TRUE(Paths::writeFileAtomically(path, "[1, 2"));
  Defaults bad(path);
  EXPECT_TRUE(bad.get("x").isNull());
  ASSERT_TRUE(Paths::writeFileAtomically(path, "[1, 2]"));  // valid JSON, not an object
  Defaults notMap(path);
  EXPECT_TRUE(notMap.get("x").isNull());

  // A path under a regular file cannot be written; the values stay in memory.
  Defaults unwritable(path + "/sub/defaults.json");
  unwritable.set("k", "v");
  EXPECT_FALSE(unwritable.synchronize());
  EXPECT_EQ("v", unwritable.getString("k"));
}

// --- Keychain ------------------------------------------------------------------------------

TEST_F(StoreTest, KeychainItemsSurviveAReopenInAPrivateFile) {
  const std::string path = home_ + "/data/kc/keychain.json";
  // A zero byte and 0xFF, so storage that stopped at a zero or expected UTF-8 text would not
  // return it unchanged.
  const Bytes secret = {0x00, 's', 'e', 'c', 0xFF};
  {
    Keychain k(path);
    // Holds 7 beforehand to show that a lookup that finds nothing leaves the output untouched.
    std::vector<std::uint8_t> out = {7};
    EXPECT_EQ(Keychain::kItemNotFound, k.get("svc", "alice", &out));
    EXPECT_EQ(std::vector<std::uint8_t>{7}, out);
    EXPECT_EQ(Keychain::kItemNotFound, k.remove("svc", "alice"));
    EXPECT_EQ(Keychain::kOk, k.set("svc", "alice", secret));
    EXPECT_EQ(Keychain::kOk, k.set("svc", "bob", {1}));
    // An empty service name is a key like another: this item and the "svc" one share the account
    // "alice" yet stay separate.
    EXPECT_EQ(Keychain::kOk, k.set("", "alice", {2}));
    EXPECT_EQ(Keychain::kOk, k.set("svc", "bob", {3, 3}));  // replaces
  }
  EXPECT_EQ(0600u, modeOf(path));

  // There was no synchronize step as with Defaults: the items have to be on disk without one.
  Keychain k(path);
  std::vector<std::uint8_t> out;
  EXPECT_EQ(Keychain::kOk, k.get("svc", "alice", &out));
  EXPECT_EQ(secret, out);
  EXPECT_EQ(Keychain::kOk, k.get("svc", "bob", &out));
  EXPECT_EQ((Bytes{3, 3}), out);
  EXPECT_EQ(Keychain::kOk, k.get("", "alice", &out));
  EXPECT_EQ(Bytes{2}, out);
  EXPECT_EQ(Keychain::kItemNotFound, k.get("other", "alice", &out));

  EXPECT_EQ(Keychain::kOk, k.remove("svc", "alice"));
  EXPECT_EQ(Keychain::kItemNotFound, k.get("svc", "alice", &out));
  EXPECT_EQ(Keychain::kItemNotFound, k.remove("svc", "alice"));
  // A fresh object on the same path reads the file itself, so this shows that the rewrite done by
  // remove kept the other item.
  EXPECT_EQ(Keychain::kOk, Keychain(path).get("svc", "bob", &out)) << "others kept";
  EXPECT_EQ(0600u, modeOf(path));
  for (const auto& name : listDir(home_ + "/data/kc"))
    EXPECT_EQ(std::string::npos, name.find(".tmp")) << name;

  EXPECT_EQ(home_ + "/data/keychain.json", Keychain::standard().path());
}

// An unreadable file gives kIoError, not kItemNotFound. Were it taken as empty, as Defaults takes
// it, the next set would replace the whole file and lose every secret in it.
TEST_F(StoreTest, KeychainRefusesToOverwriteAFileItCannotRead) {
  const std::string path = home_ + "/keychain.json";
  ASSERT_TRUE(Paths::writeFileAtomically(path, "{ not json"));
  Keychain k(path);
  std::vector<std::uint8_t> out;
  EXPECT_EQ(Keychain::kIoError, k.get("s", "a", &out));
  EXPECT_EQ(Keychain::kIoError, k.set("s", "a", {1}));
  EXPECT_EQ(Keychain::kIoError, k.remove("s", "a"));
  std::string text;
  ASSERT_TRUE(Paths::readFile(path, &text));
  EXPECT_EQ("{ not json", text);
}

// Each set has to read, change and rewrite the shared file as one step; if two overlapped, the
// later write would erase the earlier one's item.
TEST_F(StoreTest, KeychainWritersOnOneFileLoseNoItem) {
  const std::string path = home_ + "/keychain.json";
  Keychain a(path), b(path);  // two objects, as two processes would be
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Threads 1 and 3 share one object, 0 and 2 the other, so writers compete both within an
      // object and between the two.
      Keychain& k = t % 2 ? a : b;
      for (int i = 0; i < 10; ++i)
        k.set("svc", "acct" + std::to_string(t * 10 + i), {static_cast<std::uint8_t>(i)});
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::uint8_t> out;
  // The accounts are t * 10 + i, so four threads of ten make 0 to 39 without a repeat. Those
  // written through b are read through a, which must therefore see the other object's writes.
  for (int n = 0; n < 40; ++n)
    EXPECT_EQ(Keychain::kOk, a.get("svc", "acct" + std::to_string(n), &out)) << n;
}

// --- Settings ------------------------------------------------------------------------------

const std::vector<SettingSpec> kTestRecord = {
    {"storetest.host", "default.example", "a host"},
    {"storetest.port", "8080", "a port"},
    {"storetest.flag", "no", "a switch"},
    {"storetest.ratio", "1", "a number"},
};

// Each stage adds a source that outranks the ones before it: default, file, environment, then
// in-process value. The search is made per setting, so one without an entry in a higher source
// still gets its value from a lower one.
TEST_F(StoreTest, SettingsLookupOrder) {
  Settings::registerRecord(kTestRecord);
  Settings::registerRecord(kTestRecord);  // twice is harmless

  EXPECT_EQ("default.example", Settings::getString("storetest.host"));
  EXPECT_EQ(8080, Settings::getInt("storetest.port"));
  EXPECT_FALSE(Settings::getBool("storetest.flag"));

  // File over default.
  ASSERT_TRUE(Paths::writeFileAtomically(
      Paths::join(Paths::configDir(), "settings.json"),
      "{\"storetest.host\": \"file.example\", \"storetest.port\": 9000, \"storetest.flag\": true,"
      " \"storetest.ratio\": 2.5, \"unrelated\": [1]}"));
  EXPECT_EQ("file.example", Settings::getString("storetest.host"));
  EXPECT_EQ(9000, Settings::getInt("storetest.port"));
  EXPECT_TRUE(Settings::getBool("storetest.flag"));
  EXPECT_EQ("2.5", Settings::getString("storetest.ratio"));
  // 2.5 is neither cut to 2 nor replaced by the default "1": a value found but not an integer
  // gives 0.
  EXPECT_EQ(0, Settings::getInt("storetest.ratio")) << "not an integer";

  // Environment over file.
  ::setenv("LANTREL_SETTING_STORETEST_HOST", "env.example", 1);
  ::setenv("LANTREL_SETTING_STORETEST_FLAG", "0", 1);
  // The variable is the setting's name in capitals with the dot as an underscore, after the prefix
  // LANTREL_SETTING_.
  EXPECT_EQ("env.example", Settings::getString("storetest.host"));
  EXPECT_FALSE(Settings::getBool("storetest.flag"));
  EXPECT_EQ(9000, Settings::getInt("storetest.port"));

  // In-process value over environment.
  Settings::set("storetest.host", "set.example");
  Settings::set("storetest.port", "12x");
  EXPECT_EQ("set.example", Settings::getString("storetest.host"));
  // The bad text still wins over the file's 9000: the result is 0, not the leading 12 and not the
  // next source's value.
  EXPECT_EQ(0, Settings::getInt("storetest.port")) << "not a number";
  Settings::clearOverrides();
  EXPECT_EQ("env.example", Settings::getString("storetest.host"));
  ::unsetenv("LANTREL_SETTING_STORETEST_HOST");
  ::unsetenv("LANTREL_SETTING_STORETEST_FLAG");

  // A changed file is read again; an unreadable one counts as absent.
  ASSERT_TRUE(Paths::writeFileAtomically(Paths::join(Paths::configDir(), "settings.json"),
                                         "{\"storetest.host\": \"second.example\"}"));
  EXPECT_EQ("second.example", Settings::getString("storetest.host"));
  // The new file has no port, so the 9000 of the old one must be forgotten and the default show
  // again.
  EXPECT_EQ(8080, Settings::getInt("storetest.port"));
  ASSERT_TRUE(Paths::writeFileAtomically(Paths::join(Paths::configDir(), "settings.json"), "{"));
  EXPECT_EQ("default.example", Settings::getString("storetest.host"));

  const struct {
    const char* text;
    bool value;
  } bools[] = {{"1", true},  {"true", true}, {"YES", true}, {"True", true},
               {"0", false}, {"no", false},  {"", false},   {"on", false}};
  for (const auto& r : bools) {
    // Set as an override, so the text is what the lookup sees, whatever the file holds. Capitals
    // do not matter for the true words, and "on" is not one of them.
    Settings::set("storetest.flag", r.text);
    EXPECT_EQ(r.value, Settings::getBool("storetest.flag")) << r.text;
  }
}

TEST_F(StoreTest, SettingsAllListsEveryRecordWithThePlatformOne) {
  Settings::registerRecord(kTestRecord);
  // Collected over the whole list, since other records may be registered and the order is not
  // relied on. The two platform names are not registered by this test, so they have to be there
  // already.
  bool caFile = false, hostMap = false, port = false;
  for (const SettingSpec& s : Settings::all()) {
    const std::string name = s.name;
    caFile |= name == "platform.http_ca_file";
    hostMap |= name == "platform.http_host_map";
    if (name == "storetest.port") {
      port = true;
      EXPECT_STREQ("8080", s.defaultValue);
      EXPECT_STREQ("a port", s.doc);
    }
  }
  EXPECT_TRUE(caFile && hostMap && port);
  EXPECT_EQ("", Settings::getString("platform.http_ca_file"));
}

}  // namespace
}  // namespace platform
