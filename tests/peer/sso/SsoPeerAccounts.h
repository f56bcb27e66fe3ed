#pragma once
// The SSO service's view of accounts: per account text the A2 and D2 tickets, the session key
// and the previous one. Type-1 requests are deciphered under the envelope account's key and
// their D2 (envelope) and A2 (head) checked; replies and pushes go out under the current key,
// or under the previous one after `ReplyWithPreviousKey`.
//
// Thread safety: one owner thread.

#include <map>
#include <optional>
#include <string>

#include "tests/peer/sso/SsoPeerCodec.h"

namespace peer::sso {

struct SsoPeerAccount {
  std::string a2;
  std::string d2;
  Key16 key;
  Key16 previousKey;
  bool replyWithPrevious = false;
};

class SsoPeerAccounts {
 public:
  void Bind(const std::string& account, SsoPeerAccount record) { accounts_[account] = record; }
  // New tickets and key; the current key becomes the previous one.
  void Switch(const std::string& account, const std::string& a2, const std::string& d2,
              const Key16& key);
  void ReplyWithPreviousKey(const std::string& account, bool on);
  const SsoPeerAccount* Find(const std::string& account) const;

  // Decodes a request frame; type 1 needs a bound account whose D2 and A2 match.
  std::optional<SsoRequestFrame> Decode(const std::string& frame,
                                        std::string* error = nullptr) const;
  // The key a reply or push to `account` is enciphered with (zero key when unbound).
  Key16 ReplyKey(const std::string& account) const;

 private:
  std::map<std::string, SsoPeerAccount> accounts_;
};

}  // namespace peer::sso
