#include "av/client/IMChannel/SorelORLETChannel.h"

#include <atomic>

#include "av/client/Proxy/AVRelayPorts.h"
#include "av/client/SorelLog.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

constexpr std::int32_t kRelayTimeoutValue = 10;
constexpr std::uint32_t kMaxGavroLength = 100000;
constexpr char kOrletNotFound[] = "orlet not found";

// Whichever answer comes first calls the result; later ones find it gone.
template <typename F>
class OnceSlot {
 public:
  explicit OnceSlot(F f) : m_f(std::move(f)) {}
  template <typename... A>
  void operator()(A&&... args) {
    if (m_done.exchange(true)) return;
    F f = std::move(m_f);
    if (f) f(std::forward<A>(args)...);
  }

 private:
  std::atomic<bool> m_done{false};
  F m_f;
};

std::string AsString(const SorelBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
SorelBytes AsBytes(const std::string& text) { return SorelBytes(text.begin(), text.end()); }

SorelUserID FromRelay(const AVRelayUserId& user) {
  SorelUserID out;
  out.uidtype = user.uidtype;
  out.userappid = user.userappid;
  out.userid = user.userid;
  out.tinyid = user.tinyid;
  return out;
}

struct RelayState {
  std::shared_ptr<AVRelayPorts> relay;
  std::shared_ptr<AVRelayLogPorts> manager;
  bool userIdClass = false;
};

using CmdSend =
    std::function<std::int32_t(AVRelayPorts&, AVRelayPorts::CmdOk, AVRelayPorts::CmdErr)>;

// A command: ok gives (0, nil, body) or, with `okEmpty`, (0, nil, nil); err gives the relay's
// code and tip, or 1 (with the tip when `keepTip`) when `errAsOne`.
bool SendCommand(const RelayState& s, SorelCmdResult result, CmdSend send, bool okEmpty,
                 bool errAsOne, bool keepTip) {
  if (!s.relay) {
    if (result) result(1, std::string(kOrletNotFound), std::nullopt);
    return false;
  }
  s.relay->setReqTimeout(kRelayTimeoutValue);
  auto slot = std::make_shared<OnceSlot<SorelCmdResult>>(std::move(result));
  std::int32_t sent = send(
      *s.relay,
      [slot, okEmpty](const std::string& body) {
        if (okEmpty) {
          (*slot)(0, std::nullopt, std::nullopt);
        } else {
          (*slot)(0, std::nullopt, AsBytes(body));
        }
      },
      [slot, errAsOne, keepTip](std::int32_t code, const std::string& tips) {
        std::optional<std::string> text;
        if (!errAsOne || keepTip) text = tips;
        (*slot)(errAsOne ? 1 : code, text, std::nullopt);
      });
  if (sent == -1) {
    (*slot)(1, std::nullopt, std::nullopt);
    return false;
  }
  return true;
}

bool SendConversion(const RelayState& s, SorelUserIDResult result,
                    const std::function<std::int32_t(AVRelayPorts&, AVRelayPorts::UsersOk,
                                                     AVRelayPorts::CodeErr)>& send) {
  if (!s.relay) {
    if (result) result(1, {});
    return false;
  }
  s.relay->setReqTimeout(kRelayTimeoutValue);
  auto slot = std::make_shared<OnceSlot<SorelUserIDResult>>(std::move(result));
  std::int32_t sent = send(
      *s.relay,
      [slot](const std::vector<AVRelayUserId>& users) {
        std::vector<SorelUserID> out;
        out.reserve(users.size());
        for (const AVRelayUserId& u : users) out.push_back(FromRelay(u));
        (*slot)(0, out);
      },
      [slot](std::int32_t code) { (*slot)(code, std::vector<SorelUserID>()); });
  if (sent == -1) {
    (*slot)(1, std::vector<SorelUserID>());
    return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<SorelChannelAndLogger> CreateSorelORLETChannel() {
  auto& registry = platform::ComponentRegistry::instance();
  auto s = std::make_shared<RelayState>();
  s->relay = registry.get<AVRelayPorts>(kAVRelayPortsName);
  s->manager = registry.get<AVRelayLogPorts>(kAVRelayLogPortsName);
  s->userIdClass = registry.get<AVRelayUserIdPresence>(kAVRelayUserIdName) != nullptr;

  auto channel = std::make_shared<SorelChannelAndLogger>();
  channel->getTinyId = [s]() -> std::uint64_t { return s->relay ? s->relay->getTinyId() : 0; };
  channel->requestAppCmd = [s](const SorelBytes& body, SorelCmdResult result) {
    return SendCommand(
        *s, std::move(result),
        [b = AsString(body)](AVRelayPorts& r, auto ok, auto err) {
          return r.requestMultiVideoApp(b, std::move(ok), std::move(err));
        },
        false, false, false);
  };
  // The room id is not sent.
  channel->requestAppCmdWithRoomId = [s](const SorelBytes& body, std::uint32_t,
                                         SorelCmdResult result) {
    return SendCommand(
        *s, std::move(result),
        [b = AsString(body)](AVRelayPorts& r, auto ok, auto err) {
          return r.requestMultiVideoApp(b, std::move(ok), std::move(err));
        },
        false, false, false);
  };
  channel->requestInfoCmd = [s](const SorelBytes& body, SorelCmdResult result) {
    return SendCommand(
        *s, std::move(result),
        [b = AsString(body)](AVRelayPorts& r, auto ok, auto err) {
          return r.requestMultiVideoInfo(b, std::move(ok), std::move(err));
        },
        false, false, false);
  };
  channel->requestReportCmd = [s](const SorelBytes& body, std::uint32_t type,
                                  SorelCmdResult result) {
    return SendCommand(
        *s, std::move(result),
        [b = AsString(body), type](AVRelayPorts& r, AVRelayPorts::CmdOk ok, auto err) {
          return r.requestQualityReport(
              b, type, [ok] { ok(std::string()); }, std::move(err));
        },
        true, true, false);
  };
  channel->requestCmd = [s](const SorelBytes& body, const std::string& cmdName,
                            SorelCmdResult result) {
    return SendCommand(
        *s, std::move(result),
        [b = AsString(body), cmdName](AVRelayPorts& r, auto ok, auto err) {
          return r.request(cmdName, b, std::move(ok), std::move(err));
        },
        false, true, true);
  };
  channel->SendGavroBufferBase = [s](const SorelBytes& buffer, const std::string& cmd,
                                     std::int32_t*, std::function<void(std::int32_t)> result) {
    auto answer = [&result](std::int32_t code) {
      if (result) result(code);
    };
    if (!s->relay || buffer.size() < 4) {
      if (buffer.size() < 4) SorelConsoleLog("SendGavroBufferBase gavro format error ,size < 4");
      answer(1);
      return false;
    }
    const std::uint32_t length = (std::uint32_t{buffer[0]} << 24) |
                                 (std::uint32_t{buffer[1]} << 16) |
                                 (std::uint32_t{buffer[2]} << 8) | std::uint32_t{buffer[3]};
    if (length > kMaxGavroLength || length > buffer.size()) {
      answer(1);
      return false;
    }
    if (length < 4) {
      SorelConsoleLog("SendGavroBufferBase gavro format error ,size < 4");
      answer(1);
      return false;
    }
    s->relay->setReqTimeout(kRelayTimeoutValue);
    auto slot = std::make_shared<OnceSlot<std::function<void(std::int32_t)>>>(std::move(result));
    std::string body(buffer.begin() + 4, buffer.begin() + length);
    std::int32_t sent = s->relay->request(
        cmd, body, [slot](const std::string&) { (*slot)(0); },
        [slot](std::int32_t, const std::string&) { (*slot)(1); });
    if (sent == -1) {
      (*slot)(1);
      return false;
    }
    return true;
  };
  channel->identifierToTinyId = [s](const std::vector<SorelUserID>& users,
                                    SorelUserIDResult result) {
    std::vector<AVRelayUserId> records;
    if (s->userIdClass) {
      for (const SorelUserID& u : users) {
        AVRelayUserId r;
        r.uidtype = u.uidtype.value_or(std::string());
        r.userid = u.userid;
        r.userappid = u.userappid;
        records.push_back(std::move(r));
      }
    }
    return SendConversion(*s, std::move(result), [records](AVRelayPorts& r, auto ok, auto err) {
      return r.userIdToTinyId(records, std::move(ok), std::move(err));
    });
  };
  channel->tinyIDToIdentifier = [s](const std::vector<SorelUserID>& users,
                                    SorelUserIDResult result) {
    std::vector<std::uint64_t> ids;
    if (s->userIdClass) {
      for (const SorelUserID& u : users) ids.push_back(u.tinyid);
    }
    return SendConversion(*s, std::move(result), [ids](AVRelayPorts& r, auto ok, auto err) {
      return r.tinyIdToUserId(ids, std::move(ok), std::move(err));
    });
  };
  channel->getLogPath = [s]() -> std::optional<std::string> {
    return s->manager ? s->manager->getLogPath() : std::string();
  };
  channel->isLogWrite = [s] { return s->manager ? s->manager->getLogLevel() != 0 : false; };
  channel->isLogPrint = [s] { return s->manager ? s->manager->getIsLogPrintEnabled() : false; };
  channel->maxFileSize = [] { return kSorelDefaultMaxLogFileSize; };
  channel->logToReport = [s](const std::string& line, std::int32_t level) {
    if (s->relay) s->relay->logFennick(level == 1 ? 3 : 1, "zuruv", line);
  };
  channel->logToAPP = [](const std::string&, std::int32_t) {};
  channel->loginWithParam = [](const WendLoginParam&) {};
  return channel;
}

}  // namespace morvane::av
