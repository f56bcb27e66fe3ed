#pragma once
// The facade's data-report service: TCP on port 20164 of a loopback address (127.x.y.z, so
// several tests can hold the fixed port at once).
//
// Request frame: "(" | BE u32 H | BE u32 B | head H | body B | ")". Head: protobuf fields 1-11
// (varints 1, 2, 4, 7, 8, 9, 10; strings 3, 5, 6, 11). Body: repeated field 1 {1 key, 2 value}.
// Reply: "(" | BE u32 L | L bytes of protobuf {3 varint 0, 5 varint 1 when keep-alive} | ")".
//
// Modes: reply with or without the keep-alive field 5, stay silent, close after the request,
// reply in pieces (the first piece alone reaches the client's first read), reply garbage, or
// reply late.
//
// Thread safety: every method from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/peer/TcpServer.h"

namespace peer::datareport {

class DataReportPeer {
 public:
  static constexpr std::uint16_t kPort = 20164;
  enum class Mode { kReply, kReplyWithoutKeepAlive, kSilent, kCloseAfterRequest, kSplitReply,
                    kGarbage, kLate };

  struct Frame {
    bool wellFormed = false;
    std::map<std::uint32_t, std::uint64_t> numbers;  // head varints
    std::map<std::uint32_t, std::string> strings;    // head strings
    std::vector<std::uint32_t> headFields;           // field numbers in order
    std::vector<std::pair<std::string, std::string>> entries;  // body, in order
    std::string raw;
  };

  // An address of the form 127.x.y.z that no other process of this machine is likely to use.
  static std::string PickAddress();

  explicit DataReportPeer(const std::string& address = PickAddress(), std::uint16_t port = kPort);
  bool ok() const { return server_.ok(); }
  const std::string& address() const { return address_; }

  void setMode(Mode mode, std::chrono::milliseconds late = std::chrono::milliseconds(0));
  std::vector<Frame> frames() const;
  bool waitForFrames(size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  TcpServer& server() { return server_; }

  static std::string Reply(bool keepAlive);
  static bool ParseFrame(const std::string& bytes, Frame* out);

 private:
  TcpServer::Action answer(const std::string& frame);

  const std::string address_;
  mutable std::mutex mu_;
  Mode mode_ = Mode::kReply;   // guarded by mu_
  mutable std::condition_variable changed_;
  std::vector<Frame> frames_;  // guarded by mu_
  TcpServer server_;
};

}  // namespace peer::datareport
