/*
 * Carries one engine's audio packets to another over loopback UDP and runs two such parties in
 * separate processes. SendAudioPacket frames a packet and sends it to the peer's port; there the
 * endpoint's thread runs OnDatagram, which strips the framing and hands the payload to the
 * attached engine. RunTwoParties picks ports, forks the roles and collects their exit codes, while
 * TellPeer and AwaitPeer let the roles wait for each other.
 */
#include "libVELM/tests/support/MediaLoop.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELM_TEST_LSAN 1
#include <sanitizer/lsan_interface.h>
#endif
#endif
#ifndef VELM_TEST_LSAN
#define VELM_TEST_LSAN 0
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/SerialQueue.h"

namespace velm_test {

FakeMediaEngine::FakeMediaEngine(std::uint64_t ownUid, std::uint16_t port)
    : ownUid_(ownUid),
      endpoint_([this](peer::UdpEndpoint&, const peer::Datagram& d) { OnDatagram(d); }, port) {}

FakeMediaEngine::~FakeMediaEngine() {
  // Cleared before the endpoint stops, so datagrams arriving meanwhile are dropped.
  engine_.store(nullptr);
  endpoint_.stop();
}

int FakeMediaEngine::SendAudioPacket(const std::uint8_t* data, int length, std::uint32_t,
                                     std::uint32_t tick) {
  if (!roomChannel_ || data == nullptr || length <= 0) return -1;
  // The limit covers the media header but not the envelope: 2042 payload bytes pass, 2043 are
  // refused.
  if (length + kMediaHeaderBytes > kMaxMediaPacket) {
    ++refused_;
    return -1;
  }
  if ((data[0] >> 4) == 0) {
    // Recorded before the loss decision, so the first talk packet is kept even if it is then lost.
    std::lock_guard<std::mutex> g(mu_);
    if (firstTalk_.empty()) {
      firstTalk_.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    }
  }
  // The count advances only for talk packets and only while a loss rule is set. The engine sees
  // success, as with a real loss.
  if ((data[0] >> 4) == 0 && talkLoss_ && talkLoss_(talkCount_++)) {
    ++sent_;  // handed to the room, lost on the way
    return 0;
  }
  std::string frame(kEnvelopeBytes + kMediaHeaderBytes + static_cast<std::size_t>(length), '\0');
  // Most significant byte first: i = 0 shifts by 56, i = 7 by 0.
  for (int i = 0; i < 8; ++i) frame[i] = static_cast<char>(ownUid_ >> (56 - 8 * i));
  std::memcpy(&frame[kEnvelopeBytes], &tick, 4);  // the sender's own byte order
  frame[kEnvelopeBytes + 4] = 1;
  frame[kEnvelopeBytes + 5] = 1;
  std::memcpy(&frame[kEnvelopeBytes + kMediaHeaderBytes], data, static_cast<std::size_t>(length));
  if (!endpoint_.sendTo({"127.0.0.1", peerPort_.load()}, frame)) return -1;
  ++sent_;
  return 0;
}

void FakeMediaEngine::OnDatagram(const peer::Datagram& d) {
  // The endpoint's thread is the media engine's receive thread: named so, for the tests that
  // watch a party's threads from outside.
  thread_local bool named = false;
  if (!named) {
    platform::setCurrentThreadName("media-receive");
    named = true;
  }
  const int total = static_cast<int>(d.data.size());
  // The framing takes 14 bytes, so a datagram needs at least 15 to carry a payload.
  if (total <= kEnvelopeBytes + kMediaHeaderBytes) return;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(d.data.data());
  std::uint64_t sender = 0;
  for (int i = 0; i < 8; ++i) sender = sender << 8 | bytes[i];
  if (bytes[kEnvelopeBytes + 4] != 1 || bytes[kEnvelopeBytes + 5] != 1) return;
  std::uint32_t stamp = 0;
  std::memcpy(&stamp, bytes + kEnvelopeBytes, 4);
  // Counted before the engine check, so packets dropped for want of an engine are included.
  ++received_;
  VELM_AACLIB_SDK::CSpeechEngine* engine = engine_.load();
  if (engine == nullptr) return;
  engine->ReceiveNetPacket(
      bytes + kEnvelopeBytes + kMediaHeaderBytes, total - kEnvelopeBytes - kMediaHeaderBytes,
      static_cast<std::uint32_t>(sender), static_cast<std::uint32_t>(sender >> 32), nullptr, stamp);
}

int FakeMediaEngine::Notify(int event, int a, int b) {
  if (!roomChannel_) return -1;
  std::lock_guard<std::mutex> g(mu_);
  events_.push_back({event, a, b});
  return 0;
}

std::string FakeMediaEngine::FirstTalkPacket() {
  std::lock_guard<std::mutex> g(mu_);
  return firstTalk_;
}

std::vector<FakeMediaEngine::Event> FakeMediaEngine::Events() {
  std::lock_guard<std::mutex> g(mu_);
  return events_;
}

bool TellPeer(const PartyPorts& ports) {
  const char sign = 1;
  return ::send(ports.link, &sign, 1, MSG_NOSIGNAL) == 1;
}

// Signs are bytes queued in a stream socket: one sent before the wait begins is not lost, and each
// call consumes one.
bool AwaitPeer(const PartyPorts& ports, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd p{ports.link, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    // An interrupted poll starts again with the time left to the fixed deadline, so signals do not
    // lengthen the wait.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char sign = 0;
    return ::recv(ports.link, &sign, 1, 0) == 1;  // 0: the other party ended
  }
}

std::vector<int> RunTwoParties(const std::function<int(PartyPorts)>& roleA,
                               const std::function<int(PartyPorts)>& roleB, int timeoutMs,
                               const std::function<void(int pidA, int pidB)>& forked) {
  // Two free loopback ports; each child binds its own.
  std::uint16_t ports[2];
  {
    // Both endpoints are open together, so the ports differ; leaving the block releases them for
    // the children.
    peer::UdpEndpoint a;
    peer::UdpEndpoint b;
    ports[0] = a.port();
    ports[1] = b.port();
  }
  // Each child keeps only its own end, so a party that ends closes it and the other's
  // AwaitPeer returns.
  int link[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0) return {-1, -1};
  const std::function<int(PartyPorts)>* roles[2] = {&roleA, &roleB};
  pid_t pids[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    pids[i] = fork();
    if (pids[i] == 0) {
      ::close(link[1 - i]);
      int code = (*roles[i])(PartyPorts{ports[i], ports[1 - i], link[i]});
      // _exit skips the leak checker's exit pass: run it here (a leak reads as 50).
#if VELM_TEST_LSAN
      if (code == 0 && __lsan_do_recoverable_leak_check() != 0) code = 50;
#endif
      // Ends the child without the exit handlers and stream buffers it inherited from the test
      // process.
      _exit(code);
    }
  }
  ::close(link[0]);
  ::close(link[1]);
  if (forked && pids[0] > 0 && pids[1] > 0) forked(pids[0], pids[1]);
  std::vector<int> codes(2, -1);
  // A failed fork counts as finished and keeps its code of -1.
  bool done[2] = {pids[0] < 0, pids[1] < 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while ((!done[0] || !done[1]) && std::chrono::steady_clock::now() < deadline) {
    for (int i = 0; i < 2; ++i) {
      if (done[i]) continue;
      int status = 0;
      // Polls without blocking, so a hanging role cannot hide the other's end or the deadline.
      if (waitpid(pids[i], &status, WNOHANG) == pids[i]) {
        done[i] = true;
        // Death by a signal reads as -1. An exit code keeps only its low 8 bits, so a role
        // returning -1 reads as 255.
        codes[i] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (int i = 0; i < 2; ++i) {
    if (!done[i] && pids[i] > 0) {
      kill(pids[i], SIGKILL);
      // Reaps the killed child, so no zombie remains.
      waitpid(pids[i], nullptr, 0);
    }
  }
  return codes;
}

}  // namespace velm_test
