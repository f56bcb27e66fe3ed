#pragma once
// Shared pieces of the HTTP channel tests: a recording state delegate of one HTTP connection
// and a scripted HTTP peer whose answers the test writes by hand.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harl/net/HttpConnect.h"
#include "tests/peer/TcpServer.h"
#include "tests/peer/sso/SsoLinkServer.h"

namespace harl::testing {

struct HttpStateReport {
  std::int32_t connId;
  std::int32_t state;
  std::optional<std::int64_t> ex;
};

// Thread-safe: the loop writes, the test reads.
class RecordingHttpDelegate : public HarlHttpStateDelegate {
 public:
  void onHttpConnect(HarlHttpConnect& conn, std::int32_t state,
                     std::optional<std::int64_t> ex) override {
    std::lock_guard<std::mutex> lock(mu_);
    reports_.push_back({conn.connId(), state, ex});
    cv_.notify_all();
  }
  void onHttpRecv(HarlHttpConnect& conn, const std::string& packet) override {
    std::lock_guard<std::mutex> lock(mu_);
    packets_.push_back(packet);
    cv_.notify_all();
  }
  std::vector<int> states() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<int> out;
    for (const auto& r : reports_) out.push_back(r.state);
    return out;
  }
  std::vector<std::string> packets() {
    std::lock_guard<std::mutex> lock(mu_);
    return packets_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    reports_.clear();
    packets_.clear();
  }
  std::optional<HttpStateReport> waitFor(std::vector<int> states,
                                         std::chrono::milliseconds t = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mu_);
    std::optional<HttpStateReport> found;
    cv_.wait_for(lock, t, [&] {
      for (const auto& r : reports_)
        for (int s : states)
          if (r.state == s) {
            found = r;
            return true;
          }
      return false;
    });
    return found;
  }
  bool waitForPackets(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return packets_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<HttpStateReport> reports_;
  std::vector<std::string> packets_;
};

// Answers each tunnel request with the next scripted answer, sent as the given pieces (a pause
// between them), or nothing when none is left.
class ScriptedHttpPeer {
 public:
  ScriptedHttpPeer()
      : server_([](std::string_view b) { return peer::sso::ParseTunnelRequest(b).consumed; },
                [this](size_t) {
                  return [this](peer::TcpServer::Connection& c, const std::string& request) {
                    std::vector<std::string> pieces;
                    {
                      std::lock_guard<std::mutex> lock(mu_);
                      requests_.push_back(request);
                      cv_.notify_all();
                      if (!answers_.empty()) {
                        pieces = std::move(answers_.front());
                        answers_.pop_front();
                      }
                    }
                    for (size_t i = 0; i < pieces.size(); ++i) {
                      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                      c.send(pieces[i]);
                    }
                    return peer::TcpServer::Action{};
                  };
                }) {}
  void answer(std::vector<std::string> pieces) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_.push_back(std::move(pieces));
  }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  bool waitForRequests(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_.size() >= n; });
  }
  peer::TcpServer& server() { return server_; }
  int port() const { return server_.port(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<std::string>> answers_;
  std::vector<std::string> requests_;
  peer::TcpServer server_;
};

inline std::string HttpFrame(std::uint32_t length, char fill = 'f') {
  std::string s(length, fill);
  for (int i = 0; i < 4 && i < static_cast<int>(length); ++i)
    s[i] = static_cast<char>(length >> (24 - 8 * i));
  return s;
}

inline std::string LengthOnly(std::uint32_t length) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(length >> (24 - 8 * i));
  return s;
}

}  // namespace harl::testing
