#pragma once
// The SSO service's command table: a request frame in, the frames to answer with out.
//
// Built in: "Heartbeat.Alive" (body 00 00 00 04), "Client.CorrectTime" (8 bytes, the peer's
// wall-clock seconds at offset 4), "SSO.HelloPush" (the client's echo of a hello push is
// recorded and not answered). Scripted commands give a canned body, any return code and text,
// compression, a cookie, a delay, a drop or a duplicate. Later protocols register handlers.
//
// Replies go out with the request's encryption type: type 1 under the account's reply key
// (SsoPeerAccounts), type 2 under the zero key, type 0 plain.
//
// Thread safety: any thread. The client's frames are handled on its network thread while the test
// scripts commands and reads what came on its own; the tables are kept under one lock, and a
// handler runs outside it.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/peer/sso/SsoPeerAccounts.h"
#include "tests/peer/sso/SsoPeerCodec.h"

namespace peer::sso {

struct SsoScript {
  std::string body = std::string("\x00\x00\x00\x04", 4);
  std::int32_t retCode = 0;
  std::string errMsg;
  bool compress = false;
  std::string cookie;
  std::int64_t delayMs = 0;
  bool drop = false;
  bool duplicate = false;
  // Answer under this command instead of the request's.
  std::string replyCommand;
  // Force the reply's encryption type (-1: as the request).
  int encryptType = -1;
};

struct SsoAnswer {
  std::vector<std::string> frames;
  std::int64_t delayMs = 0;
};

class SsoCommandRouter {
 public:
  using Handler = std::function<SsoAnswer(const SsoRequestFrame&)>;

  // `wallMs` gives the peer's clock for "Client.CorrectTime".
  SsoCommandRouter(SsoPeerAccounts& accounts, std::function<std::int64_t()> wallMs);

  void Register(const std::string& command, Handler handler);
  void Script(const std::string& command, SsoScript script);
  void Unscript(const std::string& command);

  // Decodes and answers one request frame; a frame that does not decode is recorded in
  // `errors()` and answered with nothing.
  SsoAnswer Handle(const std::string& frame);

  // A reply built from a script (used by handlers too).
  std::string Reply(const SsoRequestFrame& request, const SsoScript& script) const;

  // Copies, taken under the lock.
  std::vector<SsoRequestFrame> requests() const;
  std::vector<std::string> errors() const;
  std::vector<std::string> helloEchoes() const;

 private:
  SsoPeerAccounts& accounts_;
  std::function<std::int64_t()> wallMs_;
  mutable std::mutex mu_;
  std::map<std::string, Handler> handlers_;   // guarded by mu_
  std::map<std::string, SsoScript> scripts_;  // guarded by mu_
  std::vector<SsoRequestFrame> requests_;     // guarded by mu_
  std::vector<std::string> errors_;           // guarded by mu_
  std::vector<std::string> helloEchoes_;      // guarded by mu_
};

// A push: sequence 0, type 1 under the bound account's reply key by default.
std::string BuildPush(const SsoPeerAccounts& accounts, const std::string& account,
                      const std::string& command, const std::string& body, int encryptType = 1);

struct ServerList;
// "ConfigPushSvc.PushReq": 4 bytes, then the server-list package of `list`.
std::string BuildConfigPush(const SsoPeerAccounts& accounts, const std::string& account,
                            const ServerList& list, int encryptType = 1);

}  // namespace peer::sso
