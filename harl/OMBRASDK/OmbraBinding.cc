/*
 * Turns login SDK tickets into online registrations. A bind reads the ticket for an identifier,
 * hands its keys to the framework, maps the identifier to its tiny id in `connDic`, flushes queued
 * requests and then registers the status. The access layer's own log-in and guest mode lead into
 * that same bind once the login SDK has answered. Answers arrive later on any thread, so what they
 * need is kept in one process-wide state whose mutex is released before any callback or bind runs.
 */
#include "harl/OMBRASDK/OmbraBinding.h"

#include <cstdio>
#include <mutex>

#include "harl/HarlSDK/source/HarlDict.h"
#include "harl/HarlSDK/source/HarlSDK.h"
#include "harl/OMBRASDK/IGantHelper.h"
#include "harl/OMBRASDK/OmbraSDKProxy.h"
#include "harl/OMBRASDK/OmbraStatusAdapter.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"

namespace harl {

namespace {

// Compared with `>=`, so a ticket aged exactly 604800 seconds is not refreshed yet.
constexpr std::int64_t kRefreshAge = 604801;   // 7 days and one second
// Compared with `<`, so a ticket aged exactly 2419200 seconds still binds.
constexpr std::int64_t kExpiredAge = 2419201;  // 28 days and one second

void bindLog(int level, const std::string& text, const std::string& tag = "ombra") {
  OmbraSDKProxy::sharedInstance().log(level, tag, text);
}

// Integers become decimal text, so a numeric tiny id 0 comes out as "0". A missing key or another
// type gives "", which `getSSOTicket` treats as no ticket.
std::string textOf(const platform::ValueMap& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end()) return "";
  if (const std::string* s = it->second.asString()) return *s;
  if (const std::int64_t* i = it->second.asInt()) return std::to_string(*i);
  return "";
}

// A missing key gives empty bytes and does not make the ticket fail; only the tiny id decides
// that.
platform::Bytes bytesOf(const platform::ValueMap& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end()) return {};
  if (const platform::Bytes* b = it->second.asBytes()) return *b;
  if (const std::string* s = it->second.asString()) return platform::Bytes(s->begin(), s->end());
  return {};
}

std::int64_t nowSeconds() {
  platform::Clock* clock = GetHarlEnvironment().clock;
  return (clock ? clock->wallMs() : platform::Clock::real().wallMs()) / 1000;
}

// State of the access layer's own log-in and of guest mode.
struct BindingState {
  std::mutex mu;
  std::shared_ptr<OmbraBindCallbackProtocol> logincb;  // guarded by mu
  // Identifier of the latest `login`, bound when its ticket exchange succeeds.
  std::string thirdId;                                 // guarded by mu
  // Last non-empty guest identity, used again when a guest log-in succeeds without naming one.
  std::string identyTemp;                              // guarded by mu
  // Stays 0 until start-up meets an expired guest ticket; from then on a successful refresh
  // through `onRefreshResult` also binds.
  std::atomic<std::uint32_t> needReBind{0};
};

// Never destroyed, so a late answer from the login SDK still finds it while the process exits.
BindingState& state() {
  static BindingState* s = new BindingState();
  return *s;
}

void onRefreshResult(const IGantHelper::Result& r) {
  switch (r.kind) {
    case IGantHelper::Result::kSuccess:
      if (state().needReBind.load() != 0) {
        bindLog(3, "gant refresh ticket succ,identifier:" + r.identifier);
        OmbraSDKProxy::sharedInstance().bindID(r.identifier, std::make_shared<OmbraBindDelegate>());
      }
      break;
    case IGantHelper::Result::kFail:
      bindLog(1, "gant refresh ticket fail,errCode:" + std::to_string(r.code) + ",errMsg:" + r.msg);
      break;
    case IGantHelper::Result::kTimeout:
      bindLog(1,
              "gant refresh ticket timeout,errCode:" + std::to_string(r.code) + ",errMsg:" + r.msg);
      break;
  }
}

void onGuestResult(const IGantHelper::Result& r) {
  if (r.kind == IGantHelper::Result::kSuccess) {
    bindLog(3, "get identity:" + r.identifier);
    std::string id;
    {
      // The identity is copied out under the lock and bound after it is released, as `bindID` may
      // run callbacks that come back here.
      std::lock_guard<std::mutex> lock(state().mu);
      if (!r.identifier.empty()) state().identyTemp = r.identifier;
      id = state().identyTemp;
    }
    if (!r.identifier.empty()) OmbraSDKProxy::sharedInstance().setOmbraID(r.identifier);
    OmbraSDKProxy::sharedInstance().bindID(id, std::make_shared<OmbraBindDelegate>());
  } else if (r.kind == IGantHelper::Result::kFail) {
    bindLog(3, "guest login fail," + std::to_string(r.code) + "," + r.title + "," + r.msg + "," +
                   r.extra);
  } else {
    bindLog(3, "guest login timeout");
  }
}

void startGuestLogin() {
  auto gant = GantHelperInstance();
  if (!gant) return;
  std::int32_t ret = gant->guestLogin(onGuestResult);
  bindLog(3, "guest login ret:" + std::to_string(ret));
}

Dict loginRecord(const GantSSOTicket& t) {
  return Dict{{"uin", t.tinyID}, {"a2", t.a2}, {"d2", t.d2}, {"key", t.d2Key}};
}

}  // namespace

// An empty tiny id counts as no ticket, but "0" passes through: each caller that must refuse it
// checks for itself, as `bindID` does with code 3.
std::optional<GantSSOTicket> GantSSOProxy::getSSOTicket(const std::string& identifier) {
  auto gant = GantHelperInstance();
  std::optional<platform::ValueMap> m = gant ? gant->getSSOTicket(identifier) : std::nullopt;
  if (!m) {
    bindLog(3, "get SSO Ticket null");
    return std::nullopt;
  }
  GantSSOTicket t;
  t.tinyID = textOf(*m, "tinyID");
  if (t.tinyID.empty()) return std::nullopt;
  t.a2 = bytesOf(*m, "A2");
  t.d2 = bytesOf(*m, "D2");
  t.d2Key = bytesOf(*m, "D2Key");
  return t;
}

void OmbraBindDelegate::onSucc() { bindLog(3, "success on bind"); }

void OmbraBindDelegate::onFail(int code) {
  bindLog(3, "fail on bind,reason:" + std::to_string(code));
}

void OmbraSDKProxy::bindID(const std::string& identifier,
                           std::shared_ptr<OmbraBindCallbackProtocol> cb) {
  bindLog(3, "begin bind,identifier:" + identifier);
  std::optional<GantSSOTicket> ticket = GantSSOProxy::getSSOTicket(identifier);
  if (!ticket) {
    bindLog(3, "get SSO Ticket fail,identifier:" + identifier);
    if (cb) cb->onFail(1);
    return;
  }
  if (ticket->tinyID == "0") {
    bindLog(3, "can not bind:tinyid null");
    if (cb) cb->onFail(3);
    return;
  }
  // A second bind of the same tiny id is turned away; without a callback this happens silently.
  if (isBinding(ticket->tinyID)) {
    if (cb) {
      bindLog(3, "can not bind:is binding");
      cb->onFail(7);
    }
    return;
  }
  if (cb) bindingUin().setObject(cb, ticket->tinyID);
  // The framework gets the keys before the queued requests are flushed and before the registration
  // goes out.
  if (auto sdk = harlSDK()) sdk->notifyLoginSuccess(loginRecord(*ticket));
  connDic().setObject(ticket->tinyID, identifier);
  if (sendque().count() > 0) flushSendQueue();
  regStatus(ticket->tinyID, cb);
}

void OmbraSDKProxy::unbindID(const std::string& identifier,
                             std::shared_ptr<OmbraBindCallbackProtocol> cb) {
  bindLog(3, "begin unbind,identifier:" + identifier);
  // Looks in `bindedUin`, not in the `connDic` that `bindID` fills, so an entry in `connDic` alone
  // still ends in code 2.
  std::shared_ptr<std::string> tiny = bindedUin().objectForKey(identifier);
  if (!tiny) {
    bindLog(3, "can not unbind:already unbind");
    if (cb) cb->onFail(2);
    return;
  }
  unregStatus(*tiny, std::move(cb));
}

void OmbraSDKProxy::login(const std::string& identifier, const std::string& userSig,
                          const std::string& appid3rd, const std::string& accType,
                          std::shared_ptr<OmbraBindCallbackProtocol> cb) {
  {
    // Stored before the exchange starts, because the answer may come on another thread at any time
    // afterwards.
    std::lock_guard<std::mutex> lock(state().mu);
    state().logincb = cb;
    state().thirdId = identifier;
  }
  auto gant = GantHelperInstance();
  if (!gant) {
    // No login SDK means no ticket to bind with: answered as a bind without a ticket.
    bindLog(1, "gant nil", "gant nil");
    if (cb) cb->onFail(1);
    return;
  }
  gant->exchangeTicket(identifier, userSig, [](const IGantHelper::Result& r) {
    std::shared_ptr<OmbraBindCallbackProtocol> logincb;
    std::string id;
    {
      // Copied out so that the callback runs unlocked; one that calls `login` again would
      // otherwise deadlock on `mu`.
      std::lock_guard<std::mutex> lock(state().mu);
      logincb = state().logincb;
      id = state().thirdId;
    }
    if (r.kind == IGantHelper::Result::kSuccess) {
      OmbraSDKProxy::sharedInstance().bindID(id, logincb);
    } else if (logincb) {
      logincb->onFail(r.code);
    }
  });
}

// Picks the path by ticket age in seconds: 604800 only binds, 604801 binds and refreshes in the
// background, 2419201 clears the old keys and binds only after a successful refresh. No identity,
// or one that needs a log-in, starts a guest log-in instead.
void OmbraStatusOps::guestStartUp() {
  auto gant = GantHelperInstance();
  if (!gant) return;
  std::optional<std::string> id = gant->getSSOId();
  if (!id || gant->needLogin(*id)) {
    startGuestLogin();
    return;
  }
  bindLog(3, "get guest identify success,identifier:" + *id);
  proxy_.setOmbraID(*id);
  const std::int64_t age = nowSeconds() - gant->getLastRefreshTime(*id);
  if (age < kExpiredAge) {
    if (age >= kRefreshAge) {
      // Fire and forget: its success binds nothing while needReBind is 0.
      const std::string who = *id;
      platform::ThreadPool::global().post(
          [gant, who] { gant->refreshTicket(who, onRefreshResult); });
    }
    proxy_.bindID(*id, std::make_shared<OmbraBindDelegate>());
    return;
  }
  // connDic is still empty at start-up, so the uin comes from the login SDK's ticket.
  Dict clear;
  if (std::optional<GantSSOTicket> t = GantSSOProxy::getSSOTicket(*id)) clear["uin"] = t->tinyID;
  if (auto sdk = proxy_.harlSDK()) sdk->notifyClearSigs(clear);
  proxy_.connDic().removeObjectForKey(*id);
  // Must be set before the refresh starts, or a quick success would find 0 and bind nothing.
  state().needReBind.store(1);
  gant->refreshTicket(*id, onRefreshResult);
}

void OmbraStatusOps::guestLogin() { startGuestLogin(); }

// Swaps in fresh keys without registering the status again: success updates the mapping and the
// framework's login record, then flushes the queue. Failures and timeouts are only logged.
void OmbraStatusOps::refreshGuestTicket() {
  auto gant = GantHelperInstance();
  if (!gant) return;
  std::optional<std::string> id = gant->getSSOId();
  if (!id) return;
  // Captured as a plain pointer, so the proxy has to outlive a refresh still under way.
  OmbraSDKProxy* proxy = &proxy_;
  gant->refreshTicket(*id, [proxy](const IGantHelper::Result& r) {
    if (r.kind != IGantHelper::Result::kSuccess) {
      onRefreshResult(r);
      return;
    }
    bindLog(3, "gant refresh ticket succ,identifier:" + r.identifier);
    std::optional<GantSSOTicket> t = GantSSOProxy::getSSOTicket(r.identifier);
    if (!t) {
      bindLog(3, "get SSO Ticket fail");
      return;
    }
    // Returns before anything is stored, so the earlier mapping and keys stay in place.
    if (t->tinyID == "0") {
      bindLog(1, "refresh ticket fail,tinyid == 0");
      return;
    }
    proxy->connDic().setObject(t->tinyID, r.identifier);
    proxy->setOmbraID(r.identifier);
    if (auto sdk = proxy->harlSDK()) sdk->notifyLoginSuccess(loginRecord(*t));
    proxy->flushSendQueue();
  });
}

}  // namespace harl
