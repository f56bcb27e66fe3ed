#pragma once
// The SSO service over kept-alive HTTP on 127.0.0.1: each "POST / HTTP/1.1" request carries one
// SSO frame as its body, which goes to the handler (usually the SSO command router); the first
// frame it answers with goes back as "HTTP/1.1 200 OK", "Server: XX", "Content-Length: n", an
// empty line and the frame. Switches make the answers misbehave the ways the client must
// survive. There is no ping on this listener.
//
// Thread safety: every method from any thread; each connection runs on a thread of its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/peer/sso/SsoLinkServer.h"

namespace peer::sso {

struct SsoHttpBehaviour {
  TunnelAnswerFaults faults;           // HTTP/1.0, one-letter Server, Content-Length 0, huge head
  bool noContentLength = false;        // no Content-Length line
  bool nonSsoBody = false;             // the body is not an SSO frame (length field 3)
  bool dropResponse = false;           // take every request, answer none
  bool closeAfterAnswer = false;       // close the connection after each answer (idle close)
  std::size_t splitWrites = 0;         // non-zero: write answers in pieces of this many bytes
  std::chrono::milliseconds delay{0};  // before each answer
};

class SsoHttpServer {
 public:
  // The answers of one frame; only the first is sent (one frame per response).
  using FrameHandler = std::function<std::vector<std::string>(const std::string& frame)>;

  explicit SsoHttpServer(SsoHttpBehaviour behaviour = {}, FrameHandler handler = {});
  ~SsoHttpServer();
  SsoHttpServer(const SsoHttpServer&) = delete;
  SsoHttpServer& operator=(const SsoHttpServer&) = delete;

  bool ok() const;
  std::uint16_t port() const;
  void setBehaviour(const SsoHttpBehaviour& behaviour);
  void setHandler(FrameHandler handler);

  std::size_t acceptedCount() const;
  std::size_t openCount() const;
  // Every request as received (head and body) and every frame, in arrival order.
  std::vector<std::string> rawRequests() const;
  std::vector<std::string> frames() const;
  bool waitForFrames(std::size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void stop();

  // The answer bytes for `frame` under `behaviour`.
  static std::string Answer(const std::string& frame, const SsoHttpBehaviour& behaviour);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace peer::sso
