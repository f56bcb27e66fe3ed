#include "tests/peer/sso/SsoPeerAccounts.h"

namespace peer::sso {

void SsoPeerAccounts::Switch(const std::string& account, const std::string& a2,
                             const std::string& d2, const Key16& key) {
  SsoPeerAccount& a = accounts_[account];
  a.previousKey = a.key;
  a.a2 = a2;
  a.d2 = d2;
  a.key = key;
}

void SsoPeerAccounts::ReplyWithPreviousKey(const std::string& account, bool on) {
  accounts_[account].replyWithPrevious = on;
}

const SsoPeerAccount* SsoPeerAccounts::Find(const std::string& account) const {
  auto it = accounts_.find(account);
  return it == accounts_.end() ? nullptr : &it->second;
}

std::optional<SsoRequestFrame> SsoPeerAccounts::Decode(const std::string& frame,
                                                       std::string* error) const {
  auto envelope = DecodeRequestEnvelope(frame, error);
  if (!envelope) return std::nullopt;
  Key16 key = kZeroKey;
  const SsoPeerAccount* account = nullptr;
  if (envelope->encryptType == 1) {
    account = Find(envelope->account);
    if (!account) {
      if (error) *error = "type-1 request of an unbound account";
      return std::nullopt;
    }
    if (envelope->ticket != account->d2) {
      if (error) *error = "D2 in the envelope does not match";
      return std::nullopt;
    }
    key = account->key;
  } else if (!envelope->ticket.empty()) {
    if (error) *error = "ticket outside a type-1 request";
    return std::nullopt;
  }
  auto request = DecodeRequest(*envelope, key, error);
  if (!request) return std::nullopt;
  if (account && request->a2 != account->a2) {
    if (error) *error = "A2 in the head does not match";
    return std::nullopt;
  }
  if (!account && !request->a2.empty()) {
    if (error) *error = "A2 outside a type-1 request";
    return std::nullopt;
  }
  return request;
}

Key16 SsoPeerAccounts::ReplyKey(const std::string& account) const {
  const SsoPeerAccount* a = Find(account);
  if (!a) return kZeroKey;
  return a->replyWithPrevious ? a->previousKey : a->key;
}

}  // namespace peer::sso
