#include "tests/peer/sso/SsoHttpServer.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/peer/TcpServer.h"

namespace peer::sso {

struct SsoHttpServer::Impl {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  SsoHttpBehaviour behaviour;
  FrameHandler handler;
  std::vector<std::string> raw;
  std::vector<std::string> frames;
  std::unique_ptr<TcpServer> server;
};

std::string SsoHttpServer::Answer(const std::string& frame, const SsoHttpBehaviour& b) {
  std::string body = frame;
  if (b.nonSsoBody) body = std::string("\x00\x00\x00\x03", 4) + "not sso";
  std::string answer = TunnelAnswer(body, b.faults);
  if (b.noContentLength) {
    auto start = answer.find("Content-Length:");
    if (start != std::string::npos) answer.erase(start, answer.find("\r\n", start) + 2 - start);
  }
  return answer;
}

SsoHttpServer::SsoHttpServer(SsoHttpBehaviour behaviour, FrameHandler handler)
    : impl_(std::make_shared<Impl>()) {
  impl_->behaviour = behaviour;
  impl_->handler = std::move(handler);
  std::weak_ptr<Impl> weak = impl_;
  auto framer = [](std::string_view buffered) -> long {
    TunnelRequest r = ParseTunnelRequest(buffered);
    return r.consumed;
  };
  auto script = [weak](TcpServer::Connection& conn, const std::string& request) {
    TcpServer::Action action;
    auto impl = weak.lock();
    if (!impl) return action;
    TunnelRequest r = ParseTunnelRequest(request);
    SsoHttpBehaviour b;
    FrameHandler handler;
    {
      std::lock_guard<std::mutex> lock(impl->mu);
      impl->raw.push_back(request);
      impl->frames.push_back(r.body);
      b = impl->behaviour;
      handler = impl->handler;
    }
    impl->cv.notify_all();
    std::vector<std::string> answers;
    if (handler) answers = handler(r.body);
    if (b.dropResponse || answers.empty()) return action;
    if (b.delay.count() > 0) std::this_thread::sleep_for(b.delay);
    std::string bytes = Answer(answers.front(), b);
    if (b.splitWrites > 0) {
      for (std::size_t off = 0; off < bytes.size(); off += b.splitWrites) {
        if (!conn.send(std::string_view(bytes).substr(off, b.splitWrites))) return action;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    } else {
      action.reply = std::move(bytes);
    }
    action.close = b.closeAfterAnswer;
    return action;
  };
  impl_->server = std::make_unique<TcpServer>(framer, [script](size_t) { return script; });
}

SsoHttpServer::~SsoHttpServer() { stop(); }

bool SsoHttpServer::ok() const { return impl_->server->ok(); }
std::uint16_t SsoHttpServer::port() const { return impl_->server->port(); }

void SsoHttpServer::setBehaviour(const SsoHttpBehaviour& behaviour) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->behaviour = behaviour;
}

void SsoHttpServer::setHandler(FrameHandler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->handler = std::move(handler);
}

std::size_t SsoHttpServer::acceptedCount() const { return impl_->server->acceptedCount(); }
std::size_t SsoHttpServer::openCount() const { return impl_->server->openCount(); }

std::vector<std::string> SsoHttpServer::rawRequests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->raw;
}

std::vector<std::string> SsoHttpServer::frames() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->frames;
}

bool SsoHttpServer::waitForFrames(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->frames.size() >= count; });
}

void SsoHttpServer::stop() {
  if (impl_->server) impl_->server->stop();
}

}  // namespace peer::sso
