// The messaging service on its loopback SSO link, as lantrel-peer serves it, seen from a raw
// connection: a one-to-one send's reply held for the reply delay while the text is relayed at
// once and the link's other answers go out meanwhile.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/peer/detail/Net.h"
#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/sso/LoopbackSsoService.h"
#include "tests/peer/sso/SsoLinkServer.h"
#include "tests/peer/sso/SsoPeerCodec.h"

namespace peer::sso {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using detail::BytesField;
using detail::VarintField;

std::uint32_t BE32At(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// A net string (BE32 length counting itself, then the bytes) at `*at`, which moves past it.
std::optional<std::string> NetStringAt(const std::string& s, std::size_t* at) {
  if (*at + 4 > s.size()) return std::nullopt;
  const std::uint32_t length = BE32At(s, *at);
  if (length < 4 || *at + length > s.size()) return std::nullopt;
  std::string value = s.substr(*at + 4, length - 4);
  *at += length;
  return value;
}

struct Reply {
  std::uint32_t seq = 0;
  std::string command;
};

// The sequence number and command of a type-2 response frame (SsoPeerCodec.h has its layout).
std::optional<Reply> ReplyOf(const std::string& frame) {
  std::size_t at = 10;
  if (frame.size() < at || !NetStringAt(frame, &at)) return std::nullopt;
  const auto block = Decipher(frame.substr(at), kZeroKey);
  std::size_t field = 12;
  if (!block || block->size() < field) return std::nullopt;
  Reply reply;
  reply.seq = BE32At(*block, 4);
  const auto error = NetStringAt(*block, &field);
  const auto command = NetStringAt(*block, &field);
  if (!error || !command) return std::nullopt;
  reply.command = *command;
  return reply;
}

std::string Request(const std::string& account, std::uint32_t seq, const std::string& command,
                    const std::string& body) {
  SsoRequestFrame f;
  f.encryptType = 2;
  f.accountType = 20;
  f.account = account;
  f.seq = seq;
  f.command = command;
  f.body = body;
  return EncodeRequest(f, kZeroKey);
}

// The body of a one-to-one send of `text` to tiny id `to`: msg {1 head {2 routine {2 {2 to}}},
// 2 body {1 rich {2 elem {1 text {1 text}}}}}.
std::string C2CSendBody(std::uint64_t to, const std::string& text) {
  const std::string head = BytesField(2, BytesField(2, VarintField(2, to)));
  const std::string rich = BytesField(2, BytesField(1, BytesField(1, text)));
  return detail::Frame(BytesField(1, BytesField(1, head) + BytesField(2, BytesField(1, rich))));
}

// Frames from `fd` until `count` came or `limit` passed; each with when it came.
std::vector<std::pair<std::string, Clock::time_point>> ReadFrames(int fd, std::size_t count,
                                                                  std::chrono::milliseconds limit) {
  std::vector<std::pair<std::string, Clock::time_point>> frames;
  std::string buffered;
  const auto end = Clock::now() + limit;
  while (frames.size() < count && Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buffered.append(chunk, static_cast<std::size_t>(n));
    for (long length; (length = LinkFrameLength(buffered)) > 0;) {
      frames.emplace_back(buffered.substr(0, static_cast<std::size_t>(length)), Clock::now());
      buffered.erase(0, static_cast<std::size_t>(length));
    }
  }
  return frames;
}

TEST(LoopbackSsoService, HoldsTheOneToOneReplyForItsDelayAndAnswersTheRestMeanwhile) {
  struct Row {
    const char* what;
    std::chrono::milliseconds delay;
    std::vector<std::uint32_t> order;  // the replies' sequence numbers as they come
  };
  const Row rows[] = {
      {"no delay (the default): in order", 0ms, {1, 2}},
      {"600 ms: the heartbeat's reply first", 600ms, {2, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LoopbackSsoService service;
    service.groups().AddUser("t1", 5550001);
    service.groups().AddUser("stu", 1001);
    if (row.delay.count() > 0) service.messaging().SetC2CReplyDelay(row.delay);
    // A connection each for the teacher, who gets the text, and the student, who sends it.
    const auto connect = [&](std::uint32_t tinyId) {
      const int fd = detail::connectLoopback(service.port());
      const std::string ping = BE32(21) + BE32(0x01335239) + BE32(tinyId) + "\x04HRL\x05" + BE32(1);
      if (fd >= 0 && (!detail::writeAll(fd, ping) || ReadFrames(fd, 1, 10s).size() != 1)) {
        ::close(fd);
        return -1;
      }
      return fd;
    };
    const int teacher = connect(5550001);
    const int student = connect(1001);
    ASSERT_GE(teacher, 0);
    ASSERT_GE(student, 0);
    // The teacher speaks first, so that its pushes come on its own connection.
    ASSERT_TRUE(detail::writeAll(teacher, Request("5550001", 1, "Heartbeat.Alive", BE32(4))));
    ASSERT_EQ(ReadFrames(teacher, 1, 10s).size(), 1u);
    const auto sent = Clock::now();
    ASSERT_TRUE(detail::writeAll(
        student, Request("1001", 1, "im_open_msg.msg_send", C2CSendBody(5550001, "hi")) +
                     Request("1001", 2, "Heartbeat.Alive", BE32(4))));
    const auto pushed = ReadFrames(teacher, 1, 10s);
    const auto answers = ReadFrames(student, 2, 10s);
    ::close(teacher);
    ::close(student);
    ASSERT_EQ(pushed.size(), 1u);
    const auto push = ReplyOf(pushed[0].first);
    ASSERT_TRUE(push);
    EXPECT_EQ(push->command, "im_open_push.msg_push");
    ASSERT_EQ(answers.size(), 2u);
    std::vector<std::uint32_t> order;
    Clock::time_point answered;
    for (const auto& [frame, at] : answers) {
      const auto reply = ReplyOf(frame);
      ASSERT_TRUE(reply);
      order.push_back(reply->seq);
      if (reply->seq == 1) {
        EXPECT_EQ(reply->command, "im_open_msg.msg_send");
        answered = at;
      }
    }
    EXPECT_EQ(order, row.order);
    EXPECT_GE(answered - sent, row.delay);
    // The text reached the teacher at once, long before its reply.
    EXPECT_GE(answered - pushed[0].second, row.delay / 2);
  }
}

}  // namespace
}  // namespace peer::sso
