#pragma once
// A non-blocking TCP client socket watched on a RunLoopThread: the stand-in for a pair of
// socket streams scheduled on a run loop.
//
// Events reach the handler on the loop's thread, never from inside a call of the owner:
//   kOpenCompleted  twice once the connection is up ("half connected", then both ends open)
//   kHasBytes       bytes can be read (level: again while unread bytes remain)
//   kHasSpace       once after opening, then after a write that could not take everything
//   kErrorOccurred  the socket failed; error() is the errno (ECONNREFUSED, ECONNRESET ...)
//   kEndEncountered the peer closed its side and every byte was read; error() is 0
// After kErrorOccurred or kEndEncountered nothing more is reported.
//
// Host names resolve on a thread pool, so the loop never blocks on a name look-up; an IP
// literal connects at once. The handler is not called after close() or destruction.
//
// Thread: the loop's thread for every method (asserted in debug builds).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class RunLoopThread;
class ThreadPool;

class StreamSocket {
 public:
  enum Event : unsigned {
    kOpenCompleted = 1,
    kHasBytes = 2,
    kHasSpace = 4,
    kErrorOccurred = 8,
    kEndEncountered = 16,
  };
  using Handler = std::function<void(Event event)>;

  // `resolver` runs host-name look-ups (ThreadPool::global() when null).
  explicit StreamSocket(RunLoopThread* loop, ThreadPool* resolver = nullptr);
  ~StreamSocket();  // close()
  StreamSocket(const StreamSocket&) = delete;
  StreamSocket& operator=(const StreamSocket&) = delete;

  // Starts connecting. False (and no event) when already opened, the host is empty or the port
  // lies outside 1..65535.
  bool open(const std::string& host, int port, Handler handler);
  void close();

  // Bytes read (> 0); 0 when none are waiting or the peer closed (the end event follows);
  // -1 on an error (error() tells which; the error event follows).
  long read(std::uint8_t* buffer, std::size_t size);
  // Bytes taken (0 .. size; less than size means the rest waits for kHasSpace); -1 on an error.
  long write(const std::uint8_t* data, std::size_t size);
  bool hasBytesAvailable();
  bool hasSpaceAvailable() const;

  // The errno of the last failure, 0 when none.
  int error() const;
  std::string errorText() const;
  // The native descriptor once connected, else -1.
  int nativeHandle() const;
  bool isOpen() const;

  // Caps the kernel send buffer before opening (tests of partial writes).
  void setSendBufferSize(int bytes);
  // Delivers an error event with `code` as if the socket had reported it.
  void injectErrorForTesting(int code);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform
