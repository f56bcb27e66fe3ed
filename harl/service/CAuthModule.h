#pragma once
// The framework's store of login credentials: per uin the A2 and D2 tickets, the session key
// and the previous one, the ksid and the last refresh time; the current uin; and the history of
// uins that logged in on this device (most recent first, no duplicates), kept in the plain data
// file ".HarlAuthUinsV1.dat" as "uin1,uin2,...," (each entry followed by a comma).
//
// Old-key rule, for every write of a record: the new oldKey is the existing oldKey when the new
// D2 equals the existing d2, otherwise the existing key (empty without an existing record). A
// session key therefore stays usable as the old key for one change of D2.
//
// Lives on "harlthread"; no lock of its own. Records are never written to disk.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "harl/base/HarlThreadChecker.h"

namespace platform {
class Clock;
}

namespace harl {

struct AuthAccount {
  std::string a2;
  std::string d2;
  std::string oldKey;
  std::string key;
  std::string ksid;
  std::int32_t refreshTime = 0;  // Unix seconds of the last refresh; 0 after login or send
};

class CAuthModule {
 public:
  // `clock` gives the wall-clock time of refreshes.
  explicit CAuthModule(platform::Clock& clock);

  void loadAllUins();
  // Start-up code that made and loaded the module on its own thread hands it to the thread
  // that uses it from then on.
  void detachFromThread() { checker_.detach(); }
  void notifyPreLogin(const std::string& account) {}
  void notifyLoginSuccess(const std::string& uin, const std::string& a2, const std::string& d2,
                          const std::string& key, const std::string& ksid);
  void notifyRefreshSigs(const std::string& uin, const std::string& a2, const std::string& d2,
                         const std::string& key);
  void notifyClearSigs(const std::string& uin);
  void notifyLogout();
  void setSendAuth(const std::string& uin, const std::string& a2, const std::string& d2,
                   const std::string& key);

  const AuthAccount* FindAccount(const std::string& uin) const;
  const std::string& currentUin() const { return currentUin_; }
  const std::vector<std::string>& historyUins() const { return historyUins_; }

  // Only the first this-many pieces of the history file are examined on load.
  static constexpr int kMaxLoadedUins = 11;
  static constexpr std::uint32_t kRefreshMinIntervalSec = 1799;

 private:
  void WriteRecord(const std::string& uin, const std::string& a2, const std::string& d2,
                   const std::string& key, const std::string& ksid, std::int32_t refreshTime);
  void MoveToFront(const std::string& uin);
  std::int32_t NowSec() const;

  platform::Clock& clock_;
  std::string currentUin_;
  std::map<std::string, AuthAccount> accounts_;
  std::vector<std::string> historyUins_;
  platform::ThreadChecker checker_ = HarlThreadChecker();
};

// The connection's SSO cookie. Never written to disk; used on "harlthread" only.
class CCookieManager {
 public:
  virtual ~CCookieManager() = default;
  std::string GetCookie() const { return cookie_; }
  void SetCookie(const std::string& cookie) { cookie_ = cookie; }

  // A decoded reply's cookie is kept only while none is held, so a held cookie is never
  // replaced by a later reply's. Returns whether it was taken.
  bool TakeReplyCookie(const std::string& cookie) {
    if (cookie.empty() || !cookie_.empty()) return false;
    cookie_ = cookie;
    return true;
  }
  // A connection is about to carry data: the next reply's cookie will be taken.
  void ClearForNewConnection() { cookie_.clear(); }

 private:
  std::string cookie_;
};

}  // namespace harl
