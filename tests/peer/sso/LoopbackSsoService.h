#pragma once
// The messaging service on one loopback SSO link, as `lantrel-peer` serves it: the SSO command
// router over the account table, the login service ("tessel64.trans_emp": the web-API
// stand-in's user signatures exchange for tickets, and each issued account is then accepted for
// keyed requests; "tessel64.login": password logins, whose tickets are accepted the same way), the
// status service and the statistics service ("imopenstat.report", answered with success), the
// pass-through, group and friendship services, the transfer keys of chat uploads
// ("IMFALMO.GetKeyAndIp"), the audio/video relay and identifier
// conversions, the quality-report, Nelvo, invitation, log-report and status side services,
// behind one SSO link listener and one SSO-over-HTTP listener (the client's HTTP fallback) on
// 127.0.0.1.
//
// Thread safety: the link's connection threads run the router under `mu`; read the router and
// the status peer through `withRouter` or their own locked views.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/group/GroupPeer.h"
#include "tests/peer/im/HistoryPeer.h"
#include "tests/peer/im/MessagingPeer.h"
#include "tests/peer/im/MessagingPeerSync.h"
#include "tests/peer/login/LoginPayloads.h"
#include "tests/peer/login/LoginPeer.h"
#include "tests/peer/login/LoginService.h"
#include "tests/peer/sns/SnsPeer.h"
#include "tests/peer/sso/AvRelayPeer.h"
#include "tests/peer/sso/AvServicesPeer.h"
#include "tests/peer/sso/PassthroughPeer.h"
#include "tests/peer/sso/ReportPeer.h"
#include "tests/peer/sso/SsoCommandRouter.h"
#include "tests/peer/sso/SsoHttpServer.h"
#include "tests/peer/sso/SsoLinkServer.h"
#include "tests/peer/sso/SsoPeerAccounts.h"
#include "tests/peer/sso/StatusPeer.h"

namespace peer::sso {

class LoopbackSsoService {
 public:
  LoopbackSsoService()
      : router_(accounts_, [] { return platform::Clock::real().wallMs(); }),
        status_(router_),
        report_(router_),
        passthrough_(router_),
        groups_(router_),
        avRelay_(router_, groups_),
        avServices_(router_),
        link_({},
              [this](std::size_t connection, const std::string& frame) {
                std::vector<std::string> frames;
                {
                  std::lock_guard<std::mutex> lock(mu_);
                  const std::size_t before = router_.requests().size();
                  routingConnection_ = connection;
                  frames = Route(frame);
                  // Pushes to an account go to the connection it last spoke on.
                  if (router_.requests().size() > before) {
                    connectionOf_[router_.requests().back().account] = connection;
                  }
                }
                FlushDeferredPushes();
                return frames;
              }),
        http_({}, [this](const std::string& frame) {
          std::vector<std::string> frames;
          {
            std::lock_guard<std::mutex> lock(mu_);
            routingConnection_.reset();
            frames = Route(frame);
          }
          FlushDeferredPushes();
          return frames;
        }) {
    payloads_.setOnIssued([this](const peer::login::IssuedAccount& a) {
      // Runs inside the router (under mu_).
      accounts_.Bind(std::to_string(a.tinyId),
                     {std::string(a.a2.begin(), a.a2.end()), std::string(a.d2.begin(), a.d2.end()),
                      std::string(a.d2Key.begin(), a.d2Key.end()), "", false});
      issued_.push_back(a);
      // The conversion table learns the logged-in accounts (a fixture's entry stays).
      if (!groups_.UserByIdentifier(a.identifier)) groups_.AddUser(a.identifier, a.tinyId);
    });
    loginPeer_.setScript(peer::login::LoginPeer::Script::kCode0);
    loginPeer_.setPayloadHandler(payloads_.handler());
    loginPeer_.mountOn(router_);
    // The ticket-login service: its logins' tickets are accepted for keyed requests, and the
    // accounts the registration flows commit can log in.
    loginService_.setOnIssued([this](const peer::login::IssuedTickets& t) {
      // Runs inside the router (under mu_).
      accounts_.Bind(
          std::to_string(t.uin),
          {std::string(t.tgt.begin(), t.tgt.end()), std::string(t.d2.begin(), t.d2.end()),
           std::string(t.d2Key.begin(), t.d2Key.end()), "", false});
    });
    payloads_.setOnRegistered([this](const peer::login::LoginPayloads::Registered& r) {
      loginService_.registerAccount(r.account, r.salt, r.d, 144115000000700000ull + ++registered_);
    });
    loginPeer_.setLoginService(&loginService_);
    loginService_.mountOn(router_);
    // The receivers' acknowledgements of relayed pushes.
    router_.Register("im_open_push.msg_push", [this](const SsoRequestFrame& r) {
      std::string message;
      if (!peer::detail::Unframe(r.body, &message)) message = r.body;
      messaging_.OnAck(r.account, message);
      SsoScript script;
      script.body = peer::detail::Frame("");
      return SsoAnswer{{router_.Reply(r, script)}, 0};
    });
    sns_.Mount(router_);
    syncQueue_.Mount(router_);
    history_.Mount(router_);
    // The read reports the messaging peer takes.
    for (const char* cmd : {"im_open_msg.msg_report", "group_open_svc.group_msg_report"}) {
      const bool group = std::string(cmd) == "group_open_svc.group_msg_report";
      router_.Register(cmd, [this, group](const SsoRequestFrame& r) {
        std::string message;
        if (!peer::detail::Unframe(r.body, &message)) message = r.body;
        SsoScript script;
        script.body = peer::detail::Frame(group ? messaging_.OnGroupReadReport(r.account, message)
                                                : messaging_.OnC2CReadReport(r.account, message));
        return SsoAnswer{{router_.Reply(r, script)}, 0};
      });
    }
    MountMessaging();
  }
  ~LoopbackSsoService() {
    messaging_.StopPolling();
    http_.stop();
    link_.stop();
  }
  LoopbackSsoService(const LoopbackSsoService&) = delete;
  LoopbackSsoService& operator=(const LoopbackSsoService&) = delete;

  bool ok() const { return link_.ok() && http_.ok(); }
  std::uint16_t port() const { return link_.port(); }
  std::uint16_t httpPort() const { return http_.port(); }
  SsoLinkServer& link() { return link_; }
  SsoHttpServer& http() { return http_; }
  StatusPeer& status() { return status_; }
  ReportPeer& report() { return report_; }
  PassthroughPeer& passthrough() { return passthrough_; }
  peer::group::GroupPeer& groups() { return groups_; }
  peer::im::MessagingPeer& messaging() { return messaging_; }
  AvRelayPeer& avRelay() { return avRelay_; }
  AvServicesPeer& avServices() { return avServices_; }
  peer::sns::SnsPeer& sns() { return sns_; }
  // The offline queue, recent contacts and removals, by account (tiny id text).
  peer::im::MessagingPeerSync& syncQueue() { return syncQueue_; }
  // Message history of groups and one-to-one conversations ("group_open_svc.group_msg_get",
  // "im_open_msg.c2cramble").
  peer::im::HistoryPeer& history() { return history_; }
  peer::login::LoginPeer& loginPeer() { return loginPeer_; }
  peer::login::LoginService& loginService() { return loginService_; }
  peer::login::LoginPayloads& payloads() { return payloads_; }

  // The stand-in's user signature of `identifier` ("" when the fixtures have none).
  std::string userSigOf(const std::string& identifier) const {
    for (const auto& [sig, id] : payloads_.signatures()) {
      if (id == identifier) return sig;
    }
    return {};
  }

  template <typename F>
  auto withRouter(F&& f) {
    std::lock_guard<std::mutex> lock(mu_);
    return f(router_);
  }
  std::vector<SsoRequestFrame> requests() {
    return withRouter([](SsoCommandRouter& r) { return r.requests(); });
  }
  // Pushes `command` with `body` to `account` (type 1 under its reply key) over the connection
  // the account last sent on, or the newest one when it has sent nothing yet.
  bool push(const std::string& account, const std::string& command, const std::string& body) {
    std::string frame;
    std::optional<std::size_t> connection;
    {
      std::lock_guard<std::mutex> lock(mu_);
      frame = BuildPush(accounts_, account, command, body);
      auto it = connectionOf_.find(account);
      if (it != connectionOf_.end()) connection = it->second;
    }
    const std::size_t n = link_.acceptedCount();
    if (n == 0) return false;
    return link_.push(connection.value_or(n - 1), frame);
  }
  // Sends the statistics service's held (late) replies over the newest link connection.
  bool releaseLateReports() {
    const std::size_t n = link_.acceptedCount();
    bool ok = n > 0;
    for (const auto& frame : report_.TakeLate()) ok = ok && link_.push(n - 1, frame);
    return ok;
  }
  std::vector<peer::login::IssuedAccount> issued() {
    std::lock_guard<std::mutex> lock(mu_);
    return issued_;
  }

 private:
  // Runs the router on one frame (under mu_); the messaging peer's pushes meanwhile are
  // deferred until mu_ is released.
  std::vector<std::string> Route(const std::string& frame) {
    routing_ = this;
    auto frames = router_.Handle(frame).frames;
    routing_ = nullptr;
    return frames;
  }
  void FlushDeferredPushes() {
    std::vector<std::pair<std::string, std::string>> pushes;
    {
      std::lock_guard<std::mutex> lock(mu_);
      pushes.swap(deferredPushes_);
    }
    for (const auto& [account, body] : pushes) push(account, "im_open_push.msg_push", body);
  }
  // The messaging peer's send and poll commands. The sender is the account's identifier; a
  // parked poll's answer, or a held reply to a one-to-one send, goes out later as a reply frame
  // on the connection it came on (over SSO-over-HTTP they are answered at once).
  std::string IdentifierOf(const std::string& account) {
    std::uint64_t tiny = 0;
    try {
      tiny = std::stoull(account);
    } catch (...) {
      return account;
    }
    auto users = groups_.UsersByTinyId(tiny);
    return users.empty() ? account : users.front().identifier;
  }
  void MountMessaging() {
    auto answer = [this](const SsoRequestFrame& r, const std::optional<std::string>& reply) {
      if (!reply) return SsoAnswer{};
      SsoScript script;
      script.body = peer::detail::Frame(*reply);
      return SsoAnswer{{router_.Reply(r, script)}, 0};
    };
    auto unframed = [](const SsoRequestFrame& r) {
      std::string message;
      if (!peer::detail::Unframe(r.body, &message)) message = r.body;
      return message;
    };
    router_.Register("group_open_svc.group_msg_send", [=, this](const SsoRequestFrame& r) {
      return answer(r, messaging_.OnGroupMsgSend(IdentifierOf(r.account), unframed(r)));
    });
    // A held reply goes out later on the connection the send came on (over SSO-over-HTTP at
    // once), other commands' answers meanwhile at once.
    router_.Register("im_open_msg.msg_send", [=, this](const SsoRequestFrame& r) {
      const auto reply = messaging_.OnC2CMsgSend(IdentifierOf(r.account), unframed(r));
      if (reply && routingConnection_ &&
          messaging_.HoldC2CReply(*reply, AnswerLaterOn(*routingConnection_, r))) {
        return SsoAnswer{};
      }
      return answer(r, reply);
    });
    // The transfer session and servers of chat uploads (`messaging().SetTransferConfig`).
    router_.Register("IMFALMO.GetKeyAndIp", [=, this](const SsoRequestFrame& r) {
      return answer(r, messaging_.OnGetKeyAndIp(unframed(r)));
    });
    router_.Register("group_open_long_polling_svc.get_msg", [=, this](const SsoRequestFrame& r) {
      peer::im::MessagingPeer::PollAnswer later;
      if (routingConnection_) later = AnswerLaterOn(*routingConnection_, r);
      auto reply = messaging_.OnPoll(IdentifierOf(r.account), unframed(r), std::move(later));
      if (reply.kind != peer::im::MessagingPeer::PollReply::Kind::kNow) return SsoAnswer{};
      return answer(r, reply.body);
    });
  }

  // Sends the reply to `r` on link connection `connection` when it is called (without mu_).
  std::function<void(const std::string& reply)> AnswerLaterOn(std::size_t connection,
                                                              const SsoRequestFrame& r) {
    return [this, r, connection](const std::string& reply) {
      SsoScript script;
      script.body = peer::detail::Frame(reply);
      std::string frame;
      {
        std::lock_guard<std::mutex> lock(mu_);
        frame = router_.Reply(r, script);
      }
      link_.push(connection, frame);
    };
  }

  static inline thread_local LoopbackSsoService* routing_ = nullptr;
  std::optional<std::size_t> routingConnection_;                     // guarded by mu_
  std::vector<std::pair<std::string, std::string>> deferredPushes_;  // guarded by mu_
  std::mutex mu_;
  SsoPeerAccounts accounts_;
  SsoCommandRouter router_;
  peer::login::LoginService loginService_;
  peer::login::LoginPeer loginPeer_;
  std::uint64_t registered_ = 0;
  peer::login::LoginPayloads payloads_;
  std::vector<peer::login::IssuedAccount> issued_;  // guarded by mu_
  StatusPeer status_;
  ReportPeer report_;
  PassthroughPeer passthrough_;
  peer::group::GroupPeer groups_;
  std::map<std::string, std::size_t> connectionOf_;  // guarded by mu_; account → connection
  // Relays messages as "im_open_push.msg_push" (length-prefixed request body) to the member's
  // account (its tiny id); the receivers' acknowledgements come back to it. Its sends take
  // `mu_`: call them from outside the router's handlers.
  peer::im::MessagingPeer messaging_{
      groups_, [this](const std::string& identifier, const std::string& body) {
        auto user = groups_.UserByIdentifier(identifier);
        if (user && routing_ == this) {
          deferredPushes_.emplace_back(std::to_string(user->tinyId), peer::detail::Frame(body));
        } else if (user) {
          push(std::to_string(user->tinyId), "im_open_push.msg_push", peer::detail::Frame(body));
        }
      }};
  AvRelayPeer avRelay_;
  AvServicesPeer avServices_;
  peer::sns::SnsPeer sns_;
  peer::im::MessagingPeerSync syncQueue_;
  peer::im::HistoryPeer history_{groups_};
  SsoLinkServer link_;
  SsoHttpServer http_;
};

}  // namespace peer::sso
