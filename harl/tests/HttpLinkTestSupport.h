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

#include "harl/net/HarlLinkNeighbours.h"
#include "harl/net/HttpConnect.h"
#include "harl/net/IHarlDataDelegate.h"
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

// Address lists with validity marks, hello frames that carry their sequence number, and a
// response check: a frame whose fifth byte is 'S' parses. Lives on the loop; tests read it
// through the loop.
class FakeLinkNeighbours : public IHarlLinkNeighbours {
 public:
  struct List {
    std::vector<ServerAddress> entries;
    int current = -1;
    bool hasValid() const {
      for (const auto& e : entries)
        if (e.valid) return true;
      return false;
    }
    ServerAddress first() {
      for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].valid) {
          current = static_cast<int>(i);
          return entries[i];
        }
      current = -1;
      return ServerAddress{};
    }
    void invalidate() {
      if (current >= 0) entries[static_cast<size_t>(current)].valid = false;
    }
    void reset() {
      for (auto& e : entries) e.valid = true;
    }
  };
  static ServerAddress Addr(int port, int timeout = 10) {
    ServerAddress a;
    a.ip = "127.0.0.1";
    a.port = port;
    a.timeout = timeout;
    return a;
  }

  bool IsWifi() override { return true; }
  void TcpCheckOkConnect() override { ++tcpCheckOk; }
  bool HasValidAddress() override { return tcp.hasValid(); }
  ServerAddress GetFirstValidAddress() override { return tcp.first(); }
  void InvalidateCurrAddr() override { tcp.invalidate(); }
  void ResetAddressValid() override {
    tcp.reset();
    wifi.reset();
  }
  void ResetAddressIndex() override {}
  bool HasValidWifiAddress() override { return wifi.hasValid(); }
  ServerAddress GetConnectWifiAddress() override { return wifi.first(); }
  void InvalidateCurrentWifiAddr() override { wifi.invalidate(); }
  bool HasValidAddress_Http() override { return http.hasValid(); }
  ServerAddress GetAddressAndRecordIt_Http() override { return http.first(); }
  void InvalidateCurrAddr_Http() override { http.invalidate(); }
  void ResetAddressValid_Http() override { http.reset(); }
  void ResetAddressIndex_Http() override {}
  std::string GetCurrentNetworkName() override { return "classroom"; }
  std::int32_t getNextSeq() override { return nextSeq++; }
  bool BuildHelloPacket(std::int32_t seq, std::string* frame) override {
    *frame = HttpFrame(12, 'h');
    for (int i = 0; i < 4; ++i) (*frame)[8 + i] = static_cast<char>(seq >> (24 - 8 * i));
    return true;
  }
  bool CanParseRespPacket(const std::string& bytes) override {
    return bytes.size() > 4 && bytes[4] == 'S';
  }
  CNetworkResponseSO parseRespPacket(const std::string& bytes) override {
    CNetworkResponseSO r;
    if (CanParseRespPacket(bytes) && bytes.size() >= 12) {
      for (int i = 0; i < 4; ++i) r.seq = r.seq << 8 | static_cast<std::uint8_t>(bytes[8 + i]);
    }
    return r;
  }

  List tcp, wifi, http;
  int tcpCheckOk = 0;
  std::int32_t nextSeq = 5000;
};

// A packet module that hands out queued frames and records what comes back. Thread-safe.
class RecordingPacketSource : public IHarlDataDelegate {
 public:
  void queue(std::string frame, std::int32_t seq, std::int32_t timeout = 30) {
    std::lock_guard<std::mutex> lock(mu_);
    toSend_.push_back({std::move(frame), seq, timeout});
  }
  const CNetworkRequestSO* HasPacketToSend() override {
    std::lock_guard<std::mutex> lock(mu_);
    return toSend_.empty() ? nullptr : &dummy_;
  }
  bool onToSendPacket(int channel, OutPacket* out) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (toSend_.empty()) return false;
    out->frame = toSend_.front().frame;
    out->seq = toSend_.front().seq;
    out->timeout = toSend_.front().timeout;
    out->ticket = static_cast<std::uint32_t>(toSend_.front().seq);
    out->command = "Demo.Cmd";
    toSend_.pop_front();
    return true;
  }
  void OnPacketSent(int channel, std::uint32_t ticket, std::uint32_t length) override {
    std::lock_guard<std::mutex> lock(mu_);
    sent.push_back(static_cast<std::int32_t>(ticket));
  }
  void onRecvPacket(int channel, const std::string& bytes) override {
    std::lock_guard<std::mutex> lock(mu_);
    received.push_back(bytes);
    cv_.notify_all();
  }
  void onRecvPacket(const CNetworkResponseSO&, int) override {}
  void OnPacketSendFail(int channel, std::int32_t seq) override {
    std::lock_guard<std::mutex> lock(mu_);
    failed.push_back(seq);
    cv_.notify_all();
  }
  void TrySendQueue() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++trySendQueue;
  }
  size_t queued() {
    std::lock_guard<std::mutex> lock(mu_);
    return toSend_.size();
  }

  // Read through the loop (the loop writes them).
  std::vector<std::int32_t> sent, failed;
  std::vector<std::string> received;
  int trySendQueue = 0;

 private:
  struct Item {
    std::string frame;
    std::int32_t seq;
    std::int32_t timeout;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> toSend_;
  CNetworkRequestSO dummy_;
};

}  // namespace harl::testing
