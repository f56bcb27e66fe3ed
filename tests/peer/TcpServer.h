#pragma once
// A loopback TCP server for protocol tests.
//
// Listens on 127.0.0.1 with a port the system picks (`port()`); each accepted connection gets a
// thread and a script. Received bytes are cut into frames by the framer (the protocol's own
// length rule); each frame goes to the connection's script, whose Action says what to send back
// and whether to close. Fault switches make the server misbehave the way a real network or a
// broken service does: close at once or after some bytes, answer late, dribble replies in small
// pieces, or answer garbage.
//
// Thread safety: every method from any thread. Scripts run on their connection's thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace peer {

class TcpServer {
 public:
  // Given the bytes received and not yet framed, returns the length of the next frame once it is
  // complete (1 .. buffered.size()), 0 while more bytes are needed, or -1 when the bytes can
  // never form a frame (the server then closes the connection).
  using Framer = std::function<long(std::string_view buffered)>;

  struct Action {
    std::string reply;   // sent as is (subject to the fault switches); may be empty
    bool close = false;  // close the connection after the reply
  };

  // The connection a script serves. Valid while its script runs; `TcpServer::sendTo` reaches
  // it from other threads.
  class Connection {
   public:
    virtual ~Connection() = default;
    virtual size_t index() const = 0;  // 0 for the first connection accepted, then 1, 2 ...
    // Sends now (subject to the fault switches); false when the connection is gone.
    virtual bool send(std::string_view bytes) = 0;
    virtual void close() = 0;
  };

  using Script = std::function<Action(Connection& connection, const std::string& frame)>;
  // Makes the script of one connection (its own state lives in the returned closure).
  using ScriptFactory = std::function<Script(size_t connectionIndex)>;
  // Runs once a connection is accepted, before any frame (e.g. to send a greeting).
  using OnAccept = std::function<void(Connection& connection)>;

  // Fault switches; the defaults change nothing. They apply to connections from the moment
  // they are set.
  struct Faults {
    bool closeAfterAccept = false;
    size_t closeAfterReceived = 0;            // non-zero: close once this many bytes came in
    size_t closeAfterSent = 0;                // non-zero: send at most this many bytes, then close
    std::chrono::milliseconds replyDelay{0};  // wait before each reply
    size_t splitWrites = 0;  // non-zero: write in pieces of at most this many bytes
    std::chrono::milliseconds splitPause{2};  // pause between those pieces
    bool garbage = false;                     // replace each reply by as many pseudo-random bytes
  };

  // Without a framer, whatever one read returns is a frame. Without a script, frames are
  // recorded and nothing is answered.
  explicit TcpServer(Framer framer = {}, ScriptFactory scripts = {});
  // Listens on `bindAddress` (a loopback address such as 127.31.7.9) and `port` (0: the
  // system picks); ok() is false when that cannot be bound.
  TcpServer(Framer framer, ScriptFactory scripts, const std::string& bindAddress,
            std::uint16_t port);
  ~TcpServer();  // stop()
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  bool ok() const;
  std::uint16_t port() const;

  // The same script for every connection.
  void setScript(Script script);
  void setScriptFactory(ScriptFactory scripts);
  void setOnAccept(OnAccept onAccept);
  void setFaults(const Faults& faults);

  size_t acceptedCount() const;
  // Every frame received, from all connections, in arrival order.
  std::vector<std::string> frames() const;
  bool waitForFrames(size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool waitForAccepted(size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Number of connections currently open.
  size_t openCount() const;

  // Pushes bytes to connection `index` (server-initiated traffic); false when it is closed.
  bool sendTo(size_t index, std::string_view bytes);
  void closeConnection(size_t index);

  // Closes the listener and every connection, interrupts delays and joins the threads.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Frames that start with a big-endian length field of `lengthBytes` (1, 2, 4 or 8) at
// `lengthOffset`; the frame is `value + adjust` bytes long (adjust = header size when the value
// counts only the payload, 0 when it counts the whole frame). Lengths over `maxFrame` are
// refused.
TcpServer::Framer lengthFieldFramer(size_t lengthOffset, size_t lengthBytes, long adjust,
                                    size_t maxFrame = 16 * 1024 * 1024);
// Frames ending with `delimiter` (included in the frame), e.g. "\n" or "\r\n\r\n".
TcpServer::Framer delimiterFramer(std::string delimiter, size_t maxFrame = 1024 * 1024);

}  // namespace peer
