#pragma once
// The media engine's side of the audio engine, for tests that run engines against each other:
// `FakeMediaEngine` is the engine's `CNetworkSink` and `CSpeechNotify`. Each packet it is handed
// is framed as the room carries media (the 6-byte media header: the sender's 32-bit time stamp
// word in its own byte order, type 1 audio, sub-type 1) and wrapped in the relay envelope (the
// sender's 64-bit user id, big-endian) on a loopback UDP endpoint with seeded faults; its
// endpoint's thread is the receiver thread, which strips both and hands the packet to the
// attached engine's six-argument `ReceiveNetPacket` with the sender's id. Without a room channel
// it refuses packets and answers -1 to every event, as the media engine does.
//
// `RunTwoParties` runs two roles in two child processes (one engine per process), each with its
// own loopback port and the other's, and returns their exit codes.
//
// Thread safety: the sink and notify operations from the engine's threads; the rest from the
// test's thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libSpeechEngine/include/SpeechEngine.h"
#include "tests/peer/UdpEndpoint.h"

namespace velm_test {

class FakeMediaEngine final : public VELM_AACLIB_SDK::CNetworkSink,
                              public VELM_AACLIB_SDK::CSpeechNotify {
 public:
  struct Event {
    int event, a, b;
    bool operator==(const Event&) const = default;
  };
  static constexpr int kMediaHeaderBytes = 6;
  static constexpr int kEnvelopeBytes = 8;
  static constexpr int kMaxMediaPacket = 2048;

  // Binds 127.0.0.1:`port` (0: any).
  FakeMediaEngine(std::uint64_t ownUid, std::uint16_t port = 0);
  ~FakeMediaEngine() override;

  bool ok() const { return endpoint_.ok(); }
  std::uint16_t port() const { return endpoint_.port(); }
  void SetPeer(std::uint16_t port) { peerPort_ = port; }
  void SetFaults(const peer::UdpFaults& faults) { endpoint_.setFaults(faults); }
  // Received packets go to `engine` (null: dropped).
  void Attach(VELM_AACLIB_SDK::CSpeechEngine* engine) { engine_.store(engine); }
  void SetRoomChannel(bool on) { roomChannel_ = on; }
  // Talk packets (kind 0) whose running count makes this true are lost on the way (set before
  // traffic starts).
  void SetTalkLoss(std::function<bool(int count)> lose) { talkLoss_ = std::move(lose); }

  int SendAudioPacket(const std::uint8_t* data, int length, std::uint32_t sequence,
                      std::uint32_t tick) override;
  int SinkReserved() override { return 0; }
  int Notify(int event, int a, int b) override;

  std::vector<Event> Events();
  // The first talk packet (kind 0) the engine handed over, as it came.
  std::string FirstTalkPacket();
  int SentCount() const { return sent_.load(); }
  int RefusedCount() const { return refused_.load(); }
  int ReceivedCount() const { return received_.load(); }

 private:
  void OnDatagram(const peer::Datagram& datagram);

  std::uint64_t ownUid_;
  std::atomic<std::uint16_t> peerPort_{0};
  std::atomic<VELM_AACLIB_SDK::CSpeechEngine*> engine_{nullptr};
  std::atomic<bool> roomChannel_{true};
  std::atomic<int> sent_{0};
  std::atomic<int> refused_{0};
  std::atomic<int> received_{0};
  std::function<bool(int)> talkLoss_;
  int talkCount_ = 0;  // the engine's send thread only
  std::mutex mu_;
  std::vector<Event> events_;  // guarded by mu_
  std::string firstTalk_;      // guarded by mu_
  // Last: its thread calls OnDatagram, which uses the members above, as soon as it is built, so
  // it is built after them and stopped before they go.
  peer::UdpEndpoint endpoint_;
};

struct PartyPorts {
  std::uint16_t own = 0;
  std::uint16_t peer = 0;
  int link = -1;  // this party's end of a socket pair with the other, for TellPeer and AwaitPeer
};

// A sign to the other party (it is up, it has sent everything): a party that starts its steps
// by the other's signs, not by the time it expects the other to take, keeps its checks true on
// a machine that delays either. AwaitPeer waits for the other party's next sign: false after
// `timeoutMs`, or at once when the other party has ended without giving it.
bool TellPeer(const PartyPorts& ports);
bool AwaitPeer(const PartyPorts& ports, int timeoutMs);

// Forks a child per role (call it before the test process starts threads); a role's result is
// its exit code (50 when it succeeded but leaked, under the address sanitizer). A role still
// running after `timeoutMs` is killed and reads as -1. `forked`, when given, is called in this
// process with the two children's pids once both run (to watch them while they do).
std::vector<int> RunTwoParties(const std::function<int(PartyPorts)>& roleA,
                               const std::function<int(PartyPorts)>& roleB, int timeoutMs = 60000,
                               const std::function<void(int pidA, int pidB)>& forked = nullptr);

}  // namespace velm_test
