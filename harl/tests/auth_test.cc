/*
 * Exercises CAuthModule and CCookieManager directly, without threads or an adapter. Logins,
 * refreshes and explicit sends change one record per uin, and only logins enter the history, which
 * the tests read back from its file. A manual clock stands in for time, so the refresh interval is
 * crossed by advancing it.
 */
#include <gtest/gtest.h>

#include <string>

#include "harl/base/HarlDataFiles.h"
#include "harl/service/CAuthModule.h"
#include "harl/tests/TestSupport.h"
#include "platform/Clock.h"

namespace harl {
namespace {

class AuthTest : public testing::HomeFixture {
 protected:
  std::string HistoryFile() {
    std::string s;
    // A file that cannot be read gives the same empty string as an empty one.
    return DeSerialize(GetAuthUinsPath(), &s, false) ? s : "";
  }
  platform::ManualClock clock_;
};

// oldKey takes the previous key only when D2 changes: key1 is kept across the key3 login, which
// repeats d2-2, and key3 replaces it when the refresh brings d2-3.
TEST_F(AuthTest, OldKeyAndRefreshTable) {
  testing::LogCapture log;
  CAuthModule auth(clock_);

  auth.notifyLoginSuccess("100", "a2", "d2-1", "key1", "ksid1");
  const AuthAccount* acc = auth.FindAccount("100");
  ASSERT_NE(acc, nullptr);
  EXPECT_EQ(acc->oldKey, "");  // new uin
  EXPECT_EQ(acc->refreshTime, 0);

  auth.notifyLoginSuccess("100", "a2", "d2-2", "key2", "ksid1");
  EXPECT_EQ(auth.FindAccount("100")->oldKey, "key1");  // changed D2
  auth.notifyLoginSuccess("100", "a2", "d2-2", "key3", "ksid1");
  EXPECT_EQ(auth.FindAccount("100")->oldKey, "key1");  // same D2 keeps the earlier old key

  // The first refresh after a login always applies and keeps the ksid.
  auth.notifyRefreshSigs("100", "a2r", "d2-3", "key4");
  acc = auth.FindAccount("100");
  EXPECT_EQ(acc->key, "key4");
  EXPECT_EQ(acc->oldKey, "key3");
  EXPECT_EQ(acc->ksid, "ksid1");
  EXPECT_EQ(acc->refreshTime, clock_.wallMs() / 1000);

  // 1799 seconds after the last refresh a new one is refused; one more second makes 1800 and it is
  // applied.
  clock_.advanceMs(1799 * 1000);
  auth.notifyRefreshSigs("100", "x", "d2-4", "key5");
  EXPECT_EQ(auth.FindAccount("100")->key, "key4");
  EXPECT_TRUE(log.contains("not refresh"));
  clock_.advanceMs(1000);
  auth.notifyRefreshSigs("100", "x", "d2-4", "key5");
  EXPECT_EQ(auth.FindAccount("100")->key, "key5");

  // A refresh of an unknown uin makes a record with an empty ksid; the history is untouched.
  auth.notifyRefreshSigs("200", "a", "d", "k");
  ASSERT_NE(auth.FindAccount("200"), nullptr);
  EXPECT_EQ(auth.FindAccount("200")->ksid, "");
  EXPECT_EQ(auth.currentUin(), "100");

  // An explicit send empties the ksid; an empty argument is ignored.
  auth.setSendAuth("100", "a2s", "d2-4", "key6");
  EXPECT_EQ(auth.FindAccount("100")->ksid, "");
  // D2 is still d2-4, so oldKey stays at key4 and does not move to key5.
  EXPECT_EQ(auth.FindAccount("100")->oldKey, "key4");
  EXPECT_EQ(auth.FindAccount("100")->refreshTime, 0);
  auth.setSendAuth("100", "", "d2-9", "key9");
  EXPECT_EQ(auth.FindAccount("100")->key, "key6");
  auth.setSendAuth("300", "a", "d", "");
  EXPECT_EQ(auth.FindAccount("300"), nullptr);
  EXPECT_EQ(HistoryFile(), "100,");
}

TEST_F(AuthTest, HistoryOrderAndLoad) {
  {
    CAuthModule auth(clock_);
    auth.notifyLoginSuccess("A", "a", "d", "k", "");
    auth.notifyLoginSuccess("B", "a", "d", "k", "");
    // A repeated login moves A to the front instead of adding it twice, turning B,A into A,B.
    auth.notifyLoginSuccess("A", "a", "d", "k", "");
    EXPECT_EQ(HistoryFile(), "A,B,");
  }
  CAuthModule loaded(clock_);
  loaded.loadAllUins();
  EXPECT_EQ(loaded.historyUins(), (std::vector<std::string>{"A", "B"}));

  // Twelve entries load eleven; empty pieces count; text after the last comma is ignored.
  ASSERT_TRUE(Serialize(GetAuthUinsPath(), "1,2,3,4,5,6,7,8,9,10,11,12,", false));
  loaded.loadAllUins();
  ASSERT_EQ(loaded.historyUins().size(), 11u);
  EXPECT_EQ(loaded.historyUins().back(), "11");
  ASSERT_TRUE(Serialize(GetAuthUinsPath(), "1,,2,tail", false));
  loaded.loadAllUins();
  // The empty piece yields no entry of its own.
  EXPECT_EQ(loaded.historyUins(), (std::vector<std::string>{"1", "2"}));
  std::remove(GetAuthUinsPath().c_str());
  // Each load replaces the list, so a missing file leaves it empty.
  loaded.loadAllUins();
  EXPECT_TRUE(loaded.historyUins().empty());
}

// Clearing drops the record, and also the current uin when it is the one cleared; logging out
// resets the current uin but keeps the record. Neither removes the uin from the history file, so A
// is still listed behind C.
TEST_F(AuthTest, ClearAndLogout) {
  CAuthModule auth(clock_);
  auth.notifyLoginSuccess("A", "a", "d", "k", "");
  auth.setSendAuth("B", "a", "d", "k");
  auth.notifyClearSigs("B");
  EXPECT_EQ(auth.FindAccount("B"), nullptr);
  EXPECT_EQ(auth.currentUin(), "A");
  auth.notifyClearSigs("A");
  EXPECT_EQ(auth.currentUin(), "");
  EXPECT_EQ(auth.FindAccount("A"), nullptr);

  auth.notifyLoginSuccess("C", "a", "d", "k", "");
  auth.notifyLogout();
  EXPECT_EQ(auth.currentUin(), "");
  EXPECT_NE(auth.FindAccount("C"), nullptr);
  EXPECT_EQ(HistoryFile(), "C,A,");
}

// The first non-empty reply cookie is held until ClearForNewConnection, while SetCookie overwrites
// it, even with an empty value.
TEST(CookieManagerTest, HeldCookieIsNotReplaced) {
  CCookieManager cookies;
  EXPECT_EQ(cookies.GetCookie(), "");
  EXPECT_FALSE(cookies.TakeReplyCookie(""));
  EXPECT_TRUE(cookies.TakeReplyCookie("first"));
  EXPECT_FALSE(cookies.TakeReplyCookie("second"));
  EXPECT_EQ(cookies.GetCookie(), "first");
  cookies.ClearForNewConnection();
  EXPECT_EQ(cookies.GetCookie(), "");
  EXPECT_TRUE(cookies.TakeReplyCookie("third"));
  EXPECT_EQ(cookies.GetCookie(), "third");
  cookies.SetCookie("");
  EXPECT_EQ(cookies.GetCookie(), "");
}

}  // namespace
}  // namespace harl
