#include "tests/peer/room/RoomEndpoint.h"

#include <condition_variable>
#include <mutex>

#include "tests/peer/TcpServer.h"
#include "tests/peer/UdpEndpoint.h"

namespace peer::room {

struct RoomEndpoint::Impl {
  Options options;
  mutable std::mutex mu;
  mutable std::condition_variable tcpRecorded;
  std::vector<Arrival> tcp;  // guarded by mu
  std::vector<Arrival> udp;  // guarded by mu
  std::unique_ptr<TcpServer> server;
  std::unique_ptr<UdpEndpoint> other;  // the other source port of kOtherPort
  std::unique_ptr<UdpEndpoint> endpoint;

  void recordTcp(const std::string& frame) {
    std::lock_guard<std::mutex> g(mu);
    tcp.push_back({std::chrono::steady_clock::now(), frame});
    tcpRecorded.notify_all();
  }
};

RoomEndpoint::RoomEndpoint() : RoomEndpoint(Options()) {}

RoomEndpoint::RoomEndpoint(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  Impl* impl = impl_.get();
  const bool u32 = options.tcp == TcpMode::kU32Head;
  TcpServer::Framer framer = lengthFieldFramer(0, 2, 0, 5120);
  if (u32) framer = lengthFieldFramer(0, 4, 0, 1 << 21);
  if (options.tcp == TcpMode::kNineByteHead) {
    // The u16 length counts the whole frame, whose head is 9 bytes: less is malformed.
    framer = [](std::string_view buffered) -> long {
      if (buffered.size() < 2) return 0;
      long total =
          (static_cast<unsigned char>(buffered[0]) << 8) | static_cast<unsigned char>(buffered[1]);
      if (total < 9 || total > 5120) return -1;
      return buffered.size() >= static_cast<size_t>(total) ? total : 0;
    };
  }
  impl_->server = std::make_unique<TcpServer>(framer, [impl](size_t) {
    auto count = std::make_shared<size_t>(0);
    auto held = std::make_shared<std::string>();
    return [impl, count, held](TcpServer::Connection&, const std::string& frame) {
      impl->recordTcp(frame);
      ++*count;
      switch (impl->options.tcp) {
        case TcpMode::kEcho:
        case TcpMode::kU32Head:
        case TcpMode::kNineByteHead:
          return TcpServer::Action{frame};
        case TcpMode::kSilent:
          return TcpServer::Action{};
        case TcpMode::kCloseAfter:
          return TcpServer::Action{frame, *count >= impl->options.closeAfter};
        case TcpMode::kTwoFramesPerWrite:
          if (held->empty()) {
            *held = frame;
            return TcpServer::Action{};
          } else {
            std::string both = *held + frame;
            held->clear();
            return TcpServer::Action{both};
          }
        case TcpMode::kBadLength: {
          std::uint16_t bad = impl->options.badLength;
          return TcpServer::Action{
              std::string{static_cast<char>(bad >> 8), static_cast<char>(bad & 0xFF)}};
        }
      }
      return TcpServer::Action{};
    };
  });
  TcpServer::Faults faults;
  faults.splitWrites = options.splitWrites;
  impl_->server->setFaults(faults);
  if (u32) {
    impl_->server->setOnAccept([](TcpServer::Connection& c) {
      std::string frame(300000, 'r');
      frame[0] = 0;
      frame[1] = static_cast<char>(300000 >> 16);
      frame[2] = static_cast<char>((300000 >> 8) & 0xFF);
      frame[3] = static_cast<char>(300000 & 0xFF);
      c.send(frame);
    });
  }
  impl_->other = std::make_unique<UdpEndpoint>();
  impl_->endpoint = std::make_unique<UdpEndpoint>([impl](UdpEndpoint& e, const Datagram& d) {
    {
      std::lock_guard<std::mutex> g(impl->mu);
      impl->udp.push_back({std::chrono::steady_clock::now(), d.data});
    }
    switch (impl->options.udp) {
      case UdpMode::kEcho:
        e.sendTo(d.from, d.data);
        return;
      case UdpMode::kSilent:
        return;
      case UdpMode::kZeroLength:
        e.sendTo(d.from, "");
        e.sendTo(d.from, d.data);
        return;
      case UdpMode::kOtherPort:
        impl->other->sendTo(d.from, d.data);
        return;
    }
  });
  impl_->endpoint->setFaults(options.udpFaults);
}

RoomEndpoint::~RoomEndpoint() {
  impl_->server->stop();
  impl_->endpoint->stop();
  impl_->other->stop();
}

std::uint16_t RoomEndpoint::tcpPort() const { return impl_->server->port(); }
std::uint16_t RoomEndpoint::udpPort() const { return impl_->endpoint->port(); }
size_t RoomEndpoint::tcpAccepted() const { return impl_->server->acceptedCount(); }
std::vector<RoomEndpoint::Arrival> RoomEndpoint::tcpArrivals() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->tcp;
}
std::vector<RoomEndpoint::Arrival> RoomEndpoint::udpArrivals() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->udp;
}
bool RoomEndpoint::waitForTcpFrames(size_t count, std::chrono::milliseconds timeout) const {
  // The arrivals themselves: the server counts a frame before this endpoint records it.
  std::unique_lock<std::mutex> g(impl_->mu);
  return impl_->tcpRecorded.wait_for(g, timeout, [&] { return impl_->tcp.size() >= count; });
}

}  // namespace peer::room
