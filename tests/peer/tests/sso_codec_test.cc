/*
 * Checks the request codec against exact bytes, then the account checks on keyed requests, then
 * the router's built-in and scripted answers. Requests are built as frames, encoded under a key
 * and passed to SsoPeerAccounts directly or through SsoCommandRouter, which uses the bound account
 * to decode them and encrypt replies. Replies are taken apart by offset in ReplyBody, not by the
 * codec, so an encoding error cannot cancel itself out. The router test is one sequence: scripts,
 * the key switch and the recorded requests carry over from step to step.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/peer/sso/ServerListPeer.h"
#include "tests/peer/sso/SsoCommandRouter.h"
#include "tests/peer/sso/SsoPeerAccounts.h"
#include "tests/peer/sso/SsoPeerCodec.h"

namespace peer::sso {
namespace {

std::string CodecBytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

const Key16 kKey = "0123456789abcdef";

TEST(SsoPeerCodecTest, GoldenBytes) {
  // The length words count their own 4 bytes. The empty ticket is therefore written as 4, the
  // account "0" as 5, and the total is 4 + 4 + 1 + 4 + 1 + 5 = 19, or 0x13.
  EXPECT_EQ(EncodeRequestEnvelope(0, "", 0, "0", ""),
            CodecBytes({0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x07, 0xD0, 0x00, 0x00, 0x00, 0x00, 0x04,
                   0x00, 0x00, 0x00, 0x00, 0x05, 0x30}));
  SsoRequestFrame empty;
  std::string frame = EncodeRequest(empty, "");
  auto envelope = DecodeRequestEnvelope(frame);
  ASSERT_TRUE(envelope);
  ASSERT_EQ(envelope->block.size(), 50u);
  EXPECT_EQ(envelope->block.substr(0, 4), CodecBytes({0, 0, 0, 50}));
  EXPECT_EQ(envelope->block.substr(17, 11), std::string(11, '\0'));
}

// A valid keyed request that matches the binding for account 10001; the cases below spoil one
// thing at a time. The body is a lone length word of 4, which counts itself and so means an empty
// payload.
SsoRequestFrame Keyed(const std::string& command) {
  SsoRequestFrame f;
  f.encryptType = 1;
  f.ticket = "D2";
  f.accountType = 20;
  f.account = "10001";
  f.seq = 77;
  f.a2 = "A2";
  f.command = command;
  f.body = BE32(4);
  return f;
}

TEST(SsoPeerCodecTest, AccountsCheckKeyedRequests) {
  SsoPeerAccounts accounts;
  accounts.Bind("10001", {"A2", "D2", kKey, "", false});
  struct Case {
    const char* name;
    SsoRequestFrame frame;
    Key16 key;
    bool ok;
  };
  // Each case edits its own fresh copy, so no change leaks into the next one.
  auto edit = [](auto fn) {
    SsoRequestFrame f = Keyed("im_open_msg.x");
    fn(f);
    return f;
  };
  const Case cases[] = {
      {"good", Keyed("im_open_msg.x"), kKey, true},
      {"wrong key", Keyed("im_open_msg.x"), Key16(16, 'w'), false},
      {"wrong D2", edit([](auto& f) { f.ticket = "D2x"; }), kKey, false},
      {"wrong A2", edit([](auto& f) { f.a2 = "A2x"; }), kKey, false},
      {"unbound account", edit([](auto& f) { f.account = "20002"; }), kKey, false},
      {"ticket on a zero-key request", edit([](auto& f) {
         // The A2 is cleared as in the accepted case below, which leaves the D2 ticket as the one
         // reason for refusal.
         f.encryptType = 2;
         f.a2.clear();
       }),
       kKey, false},
      {"zero-key request", edit([](auto& f) {
         f.encryptType = 2;
         f.a2.clear();
         f.ticket.clear();
       }),
       kKey, true},
  };
  for (const auto& c : cases) {
    std::string error;
    auto decoded = accounts.Decode(EncodeRequest(c.frame, c.key), &error);
    EXPECT_EQ(decoded.has_value(), c.ok) << c.name << ": " << error;
    if (decoded) {
      EXPECT_EQ(decoded->seq, 77u);
      EXPECT_EQ(decoded->command, "im_open_msg.x");
    }
  }
  // A frame whose length word disagrees with its size is refused.
  std::string frame = EncodeRequest(Keyed("im_open_msg.x"), kKey);
  // Byte 3 is the low byte of the big-endian total, so the frame now announces a size it does not
  // have.
  frame[3] = static_cast<char>(frame[3] + 1);
  EXPECT_FALSE(accounts.Decode(frame));
}

// Reads a response block the way a server-side test would check it.
std::string ReplyBody(const std::string& frame, const Key16& key, std::string* command) {
  // total(4) version(4) enc(1) type(1) account(net)
  std::uint32_t accountLen = static_cast<std::uint8_t>(frame[13]);
  // The account's length includes its own 4 bytes: for "10001" it is 9, so the block starts at
  // offset 19.
  std::string block = frame.substr(10 + accountLen);
  auto plain = Decipher(block, key);
  if (!plain) return "undecipherable";
  std::uint32_t head = static_cast<std::uint8_t>((*plain)[3]);
  // head length, seq, code, then the error text and the command as net strings (short here)
  std::uint32_t errLen = static_cast<std::uint8_t>((*plain)[15]);
  // With no error text errLen is 4, so the command's length byte is at 19 and its text starts at
  // 20. Reading just the low byte of each length limits this helper to fields under 256 bytes.
  std::uint32_t cmdLen = static_cast<std::uint8_t>((*plain)[12 + errLen + 3]);
  *command = plain->substr(12 + errLen + 4, cmdLen - 4);
  return plain->substr(head);
}

TEST(SsoPeerCodecTest, RouterBuiltInsAndScripts) {
  SsoPeerAccounts accounts;
  // The fourth value is the previous key, which the last reply below must be encrypted with.
  accounts.Bind("10001", {"A2", "D2", kKey, "old-key-16-bytes", false});
  // The clock gives milliseconds, while the time answer carries seconds: 1'700'000'123'000 becomes
  // 1'700'000'123.
  std::int64_t wall = 1'700'000'123'000;
  SsoCommandRouter router(accounts, [&] { return wall; });
  std::string command;

  SsoAnswer heartbeat = router.Handle(EncodeRequest(Keyed("Heartbeat.Alive"), kKey));
  ASSERT_EQ(heartbeat.frames.size(), 1u);
  EXPECT_EQ(ReplyBody(heartbeat.frames[0], kKey, &command), BE32(4));
  EXPECT_EQ(command, "Heartbeat.Alive");

  SsoAnswer time = router.Handle(EncodeRequest(Keyed("Client.CorrectTime"), kKey));
  EXPECT_EQ(ReplyBody(time.frames[0], kKey, &command), CorrectTimeAnswer(1'700'000'123));

  SsoRequestFrame echo = Keyed("SSO.HelloPush");
  echo.body = BE32(6) + "hi";
  EXPECT_TRUE(router.Handle(EncodeRequest(echo, kKey)).frames.empty());
  ASSERT_EQ(router.helloEchoes().size(), 1u);
  EXPECT_EQ(router.helloEchoes()[0], BE32(6) + "hi");

  // The delay is returned in the answer beside the frames. The second frame is the one deciphered,
  // to show that the duplicate is a complete reply too.
  router.Script("im_open_msg.x", {.body = BE32(5) + "z", .delayMs = 300, .duplicate = true});
  SsoAnswer scripted = router.Handle(EncodeRequest(Keyed("im_open_msg.x"), kKey));
  EXPECT_EQ(scripted.delayMs, 300);
  ASSERT_EQ(scripted.frames.size(), 2u);
  EXPECT_EQ(ReplyBody(scripted.frames[1], kKey, &command), BE32(5) + "z");
  router.Script("im_open_msg.x", {.drop = true});
  EXPECT_TRUE(router.Handle(EncodeRequest(Keyed("im_open_msg.x"), kKey)).frames.empty());

  // After a switch with replies under the previous key.
  accounts.ReplyWithPreviousKey("10001", true);
  // The drop script would otherwise still swallow this request. Without a script the command gets
  // the default empty body, BE32(4).
  router.Unscript("im_open_msg.x");
  SsoAnswer old = router.Handle(EncodeRequest(Keyed("im_open_msg.x"), kKey));
  EXPECT_EQ(ReplyBody(old.frames[0], "old-key-16-bytes", &command), BE32(4));

  // Undecodable input adds an error but no request. The six requests are the heartbeat, the time,
  // the echo and three im_open_msg.x, the dropped one included.
  EXPECT_TRUE(router.Handle("garbage").frames.empty());
  EXPECT_EQ(router.errors().size(), 1u);
  EXPECT_EQ(router.requests().size(), 6u);
}

}  // namespace
}  // namespace peer::sso
