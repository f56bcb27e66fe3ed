// The change of authority: app command 0xE0 and its reply 0xE1 (codec against a committed
// fixture and the app peer's own decoder), and the room's road over the relay double and the
// application peer, with the IP redirect the server may ask for.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "av/client/AppLogic/Multi/AVMultiAppCsCmd0xE0_0xE1.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/SorelLog.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "av/client/tests/support/EngineLogLines.h"
#include "av/client/tests/support/RoomFixture.h"
#include "platform/ComponentRegistry.h"
#include "tests/peer/avapp/AvAppAuthority.h"

namespace {

namespace e0 = morvane::av::multi::app::CsCmd0xE0_0xE1;
using avclient_test::RoomFixture;
using peer::avapp::AvAppAuthority;
using peer::avapp::AvAppServerList;

// Writes each byte as two lower-case digits, high half first, so the encoded body can be compared
// with the fixture as text.
std::string CaHex(const std::uint8_t* p, std::uint32_t n) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (std::uint32_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

// Keeps each completion as one line, the code and then the message if there is one, so a plain
// success reads "0". The thread check goes to the same position in onMain. It is reference
// counted: tests make it with new and end with Release.
class CaDone : public morvane::av::AVCallback {
 public:
  void OnComplete(std::int32_t code, const std::string& message) override {
    lines.push_back(std::to_string(code) + (message.empty() ? "" : " " + message));
    onMain.push_back(morvane::av::IsOnMainThread());
  }
  std::vector<std::string> lines;
  std::vector<bool> onMain;
};

// ---- codec ----

TEST(ChangeAuthorityCodec, RequestBodyMatchesTheFixtureAndThePeersDecoder) {
  // The id is wider than 32 bits on purpose: head field 6 must carry all of it, while field 23
  // carries only the low half, 0x203.
  morvane::av::SetSelfTinyId(0x0000000100000203ULL);
  morvane::av::AVContext::EnterParam p;
  p.relation_id = 1234;
  p.buss_type = 5;
  p.relation_type = 6;
  auto* info = new morvane::av::AVRoomMultiInfoImpl(p);
  info->SetRoomId(5678);
  auto* request = new e0::Request;
  request->BindRoomInfo(info);
  request->seq = 9;
  request->authBits = 0xAB;
  request->authBuffer = "key";
  e0::Codec codec;
  morvane::av::CBIBuffer out;
  ASSERT_TRUE(codec.EncodeRequest(request, &out));
  // "(" H=21 B=15, head {1:2 2:9 3:5 4:6 5:1234 6:0x100000203 23:0x203},
  // ReqBody {2: {1:5678 2:0xAB 3:4 5:"key"}}, ")"; business type 5: no fields 10 and 24.
  const std::string hex = CaHex(out.GetNativeBuf(), out.GetSize());
  // After the "(" byte come two big-endian lengths, 0x15 = 21 for the head and 0x0f = 15 for the
  // body. The body is tag 12, length 0d and 13 bytes: ae2c is 5678, ab01 is 0xAB, then 4 and the
  // three bytes of "key". The closing 29 is ")". The whole is 1 + 4 + 4 + 21 + 15 + 1 = 46 bytes.
  EXPECT_EQ(hex,
            "28000000150000000f080210091805200628d209308384808010b8018304120d08ae2c10ab0118042a03"
            "6b657929");
  AvAppAuthority::Record record;
  ASSERT_TRUE(AvAppAuthority::ParseRequestBody(
      std::string(reinterpret_cast<const char*>(out.GetNativeBuf()), out.GetSize()), &record));
  // The peer decodes the same bytes on its own and notes the order in which the fields arrive, so
  // a changed order fails here with a readable list.
  EXPECT_EQ(record.headOrder, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 23}));
  EXPECT_EQ(record.reqBodyFields, std::vector<std::uint32_t>{2});
  // An empty buffer still sets field 5.
  request->authBuffer.clear();
  ASSERT_TRUE(codec.EncodeRequest(request, &out));
  AvAppAuthority::Record empty;
  ASSERT_TRUE(AvAppAuthority::ParseRequestBody(
      std::string(reinterpret_cast<const char*>(out.GetNativeBuf()), out.GetSize()), &empty));
  // The optional tells a field that was sent empty from one that was not sent at all.
  ASSERT_TRUE(empty.authBuffer.has_value());
  EXPECT_EQ(*empty.authBuffer, "");
  request->Release();
  info->Release();
}

TEST(ChangeAuthorityCodec, ReplyBodies) {
  using Shape = AvAppAuthority::Shape;
  // The value is what the peer is told to send, and expect is what the codec must give back. The
  // latter is read only when decodes is true.
  struct Row {
    const char* name;
    Shape shape;
    std::uint32_t value;
    bool decodes;
    std::uint32_t expect;
  };
  // 4294967196 is 2^32 - 100, the unsigned form of -100. A reply without field 2 still decodes,
  // and its value reads 0 although the script held 7. A missing parenthesis, a length past the end
  // or an unparsable RspBody fails the decode as a whole.
  const Row rows[] = {
      {"value 0", Shape::kValue, 0, true, 0},
      {"value -100", Shape::kValue, 4294967196u, true, 4294967196u},
      {"value 7", Shape::kValue, 7, true, 7},
      {"RspBody without field 2", Shape::kNoField2, 7, true, 0},
      {"no (", Shape::kNoParen, 7, false, 0},
      {"head length past the end", Shape::kHeadPastEnd, 7, false, 0},
      {"body length past the end", Shape::kBodyPastEnd, 7, false, 0},
      {"RspBody does not parse", Shape::kBadRspBody, 7, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AvAppAuthority::Script script;
    script.shape = row.shape;
    script.value = row.value;
    script.text = "t";
    const std::string body = AvAppAuthority::ReplyBody(script);
    e0::Codec codec;
    e0::Response* response = nullptr;
    const bool ok = codec.DecodeNew(reinterpret_cast<const std::uint8_t*>(body.data()),
                                    static_cast<std::uint32_t>(body.size()), &response);
    EXPECT_EQ(ok, row.decodes);
    if (ok) {
      EXPECT_EQ(response->value, row.expect);
      // Of these values only 4294967196 may turn into -100 when it is cast to signed, which is how
      // the room's special answer is told from the rest.
      EXPECT_EQ(static_cast<std::int32_t>(response->value) == -100, row.value == 4294967196u);
      // A successful decode hands over a new response, which the caller has to release.
      response->Release();
    }
  }
  e0::Codec codec;
  e0::Response* response = nullptr;
  // Null with length 0 is refused like any other body that is too short.
  EXPECT_FALSE(codec.DecodeNew(nullptr, 0, &response));
}

// ---- the room's road ----

class ChangeAuthority : public RoomFixture {
 protected:
  void SetUp() override {
    // The log writer is registered before the base set-up runs, so lines written while the engine
    // starts and enters the room can be collected as well.
    platform::ComponentRegistry::instance().put<morvane::av::AVEngineLogWriter>(
        morvane::av::kAVEngineLogWriterName, log_);
    RoomFixture::SetUp();
    AvAppServerList::Script script = app_->serverList().script();
    // The server list offers one redirect server. Its port, 9100, is what the redirect test later
    // looks for in the session.
    script.redirectServers = {{9100, 0}};
    app_->serverList().SetScript(script);
    ASSERT_EQ(Enter(Param()), "enter 0");
    room_ = ctx_->GetRoomMultiForTesting();
    done_ = new CaDone;
  }
  void TearDown() override {
    done_->Release();
    RoomFixture::TearDown();
    // The registry belongs to the process, so the entry is taken out again, or a later test would
    // still find this test's log.
    platform::ComponentRegistry::instance().remove(morvane::av::kAVEngineLogWriterName);
  }
  // Sets what the peer answers to the next request. The value sits inside the reply body and the
  // result stands beside it; a result other than 0 fails the change even when the value is 0.
  void Script(std::uint32_t value, std::uint32_t result = 0,
              AvAppAuthority::Shape shape = AvAppAuthority::Shape::kValue) {
    AvAppAuthority::Script s;
    s.value = value;
    s.result = result;
    s.shape = shape;
    app_->authority().SetScript(s);
  }
  // Raises the push through the session and then drains the main loop, so the state change it
  // causes is visible on return. The default text is two char16_t, which is four bytes of storage.
  void Push(std::uint32_t type, const std::u16string& bytes = u"\x0102\x0304") {
    engine_.sessions->last->RaiseOnThread([&](morvane::av::IAVGSessionSink* sink) {
      sink->RoomLogic_OnRecvIpRedirectScPush(bytes, type, 0);
    });
    main_->drain();
  }
  // Unlike Push, this calls the sink directly on the calling thread. The drain then lets whatever
  // was posted to the main loop run.
  void Status(std::uint32_t error) {
    engine_.sessions->last->sink()->RoomLogic_OnIpRedirectStatus(error, 0);
    main_->drain();
  }
  // Each turn flushes the relay, so answers still on their way can arrive while the loop waits. A
  // failed ASSERT here leaves only this helper; the test itself runs on to its next check.
  void WaitDone(std::size_t n = 1) {
    ASSERT_TRUE(main_->runUntil([&] {
      relay_->Flush();
      return done_->lines.size() >= n;
    }));
  }
  // The tests show the steps as numbers: 0 nothing pending, 1 request sent, 2 answered with -100
  // and waiting for the push, 3 push received and the server list asked for, 4 redirect started
  // and waiting for its status. Each outcome, good or bad, ends at 0.
  std::int32_t State() const { return room_->GetChangeAuthorityStateForTesting(); }
  std::vector<AvAppServerList::Record> ListRecords() { return app_->serverList().records(); }

  std::shared_ptr<avclient_test::EngineLogLines> log_ =
      std::make_shared<avclient_test::EngineLogLines>();
  morvane::av::AVRoomMultiImpl* room_ = nullptr;
  CaDone* done_ = nullptr;
};

TEST_F(ChangeAuthority, TheRedirectRoadCompletesOnceOnTheMainLoop) {
  Script(4294967196u);
  room_->ChangeAuthority(0xAB, "secret-buffer", done_);
  EXPECT_EQ(State(), 1);
  // The buffer is a credential: the log carries only the bits and its length.
  EXPECT_EQ(log_->Count("secret-buffer"), 0);
  EXPECT_EQ(log_->Count("buffer length = 13"), 1);
  // Settling lets the request reach the peer and the answer come back, so the peer's record and
  // state 2 can both be checked below.
  Settle();
  const auto records = app_->authority().records();
  ASSERT_EQ(records.size(), 1u);
  const AvAppAuthority::Record& r = records[0];
  ASSERT_TRUE(r.framed);
  EXPECT_EQ(r.packet.cmd, 0xE0);
  // Business type 7: head fields 1-6, 10, 23 and 24, in field order.
  EXPECT_EQ(r.headOrder, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 10, 23, 24}));
  EXPECT_EQ(r.head.at(1), 2u);
  // The sequence number in the head has to equal the one of the packet around it.
  EXPECT_EQ(r.head.at(2), r.packet.seq);
  EXPECT_EQ(r.head.at(3), 7u);
  EXPECT_EQ(r.head.at(4), 6u);
  EXPECT_EQ(r.head.at(5), 1234u);
  EXPECT_EQ(r.head.at(6), 424242u);
  EXPECT_EQ(r.head.at(10), 1400012345u);
  // Equal to field 6 here because 424242 fits into 32 bits; the codec test above has an id where
  // the two differ.
  EXPECT_EQ(r.head.at(23), 424242u);
  EXPECT_FALSE(r.headBytes.at(24).empty());
  EXPECT_EQ(r.sub.at(1), 5678u);
  EXPECT_EQ(r.sub.at(2), 0xABu);
  EXPECT_EQ(r.sub.at(3), 4u);
  EXPECT_EQ(r.authBuffer.value_or("?"), "secret-buffer");
  // -100: wait for the push, timer armed.
  EXPECT_EQ(State(), 2);
  EXPECT_TRUE(room_->HasRedirectTimerForTesting());
  // Entering the room may already have asked for server lists, so the count is taken here and the
  // push must add exactly one.
  const std::size_t listsBefore = ListRecords().size();
  Push(1);
  // 3 (the server-list answer may already have moved it on to 4).
  EXPECT_EQ(log_->Count("CHANGE_AUTHORITY_STATE_REQUEST_REDIRECT_ROOM ok"), 1);
  EXPECT_FALSE(room_->HasRedirectTimerForTesting());
  Settle();
  const auto lists = ListRecords();
  ASSERT_EQ(lists.size(), listsBefore + 1);
  const auto& again = lists.back().request;
  EXPECT_EQ(again.Element(14).value_or("?"), std::string("\x01", 1));
  // The first two bytes of the push string's storage (its length counts bytes).
  EXPECT_EQ(again.Element(15).value_or("?"), std::string("\x02\x01", 2));
  EXPECT_FALSE(again.Element(12).has_value());
  EXPECT_EQ(State(), 4);
  avclient_test::FakeCoreSession* session = engine_.sessions->last;
  ASSERT_EQ(session->redirectServers.size(), 1u);
  EXPECT_EQ(session->redirectServers[0].port, 9100);
  EXPECT_EQ(session->redirectAuth, std::string("\x01\x02\x03\x04\x05", 5));
  // 5678 is the room id, and the 1 and the last 5 match the one server and the five bytes of
  // authority checked just above.
  EXPECT_EQ(engine_.log->Starting("redirect ").back(), "redirect 5678 1 0x1000 5");
  // A started redirect is not yet a finished change: the callback waits until the session reports
  // the redirect's status.
  EXPECT_TRUE(done_->lines.empty());
  Status(0);
  WaitDone();
  // Settling once more after the first completion gives a second one the chance to show up, which
  // the comparison with a single line would catch.
  Settle();
  EXPECT_EQ(done_->lines, std::vector<std::string>{"0"});
  EXPECT_EQ(done_->onMain, std::vector<bool>{true});
  EXPECT_EQ(State(), 0);
  // The change and the redirect keep separate states, and both must be back at 0 before either can
  // start again.
  EXPECT_EQ(room_->GetRedirectStateForTesting(), 0);
}

TEST_F(ChangeAuthority, ARedirectStatusWithAnErrorFails) {
  Script(4294967196u);
  room_->ChangeAuthority(0xAB, "b", done_);
  Settle();
  Push(1);
  Settle();
  ASSERT_EQ(State(), 4);
  // The status is 3, yet the callback gets 1: the session's own error number is not passed on.
  Status(3);
  WaitDone();
  EXPECT_EQ(done_->lines, std::vector<std::string>{"1 unknown error"});
  EXPECT_EQ(State(), 0);
  EXPECT_EQ(room_->GetRedirectStateForTesting(), 0);
}

TEST_F(ChangeAuthority, AChangePendingAtTheExitIsAnswered) {
  // The peer takes the request and never replies, so the change is still pending when the room is
  // left. The callback must then be answered by the exit, and only once.
  Script(0, 0, AvAppAuthority::Shape::kSilent);
  room_->ChangeAuthority(0xAB, "b", done_);
  Settle();
  ctx_->ExitRoom();
  Settle();
  EXPECT_EQ(done_->lines, std::vector<std::string>{"1201 room not exist"});
}

TEST_F(ChangeAuthority, NoPushWithinTwoSecondsFails) {
  Script(4294967196u);
  room_->ChangeAuthority(0xAB, "b", done_);
  Settle();
  ASSERT_EQ(State(), 2);
  // The worker is synced before the clock moves and after each step, and the main loop is drained
  // next. Without that, the empty check at 1999 ms could pass merely because work was still
  // queued. One more millisecond makes 2000, and the change fails.
  avbase_test::WorkerSync();
  main_->advanceMs(1999);
  avbase_test::WorkerSync();
  main_->drain();
  EXPECT_TRUE(done_->lines.empty());
  main_->advanceMs(1);
  avbase_test::WorkerSync();
  main_->drain();
  WaitDone();
  EXPECT_EQ(done_->lines, std::vector<std::string>{"1 unknown error"});
  EXPECT_EQ(State(), 0);
}

TEST_F(ChangeAuthority, APushBeforeTheAnswerKeepsState3) {
  AvAppServerList::Script silent = app_->serverList().script();
  silent.silent = true;  // the redirect's server list never answers: the state stays put
  app_->serverList().SetScript(silent);
  Script(4294967196u);
  room_->ChangeAuthority(0xAB, "b", done_);
  // The push takes the state from 1 straight to 3. When the -100 answer arrives afterwards, it
  // must neither set the state back to 2 nor arm the timer, since the push it would wait for has
  // already come.
  Push(1);  // before the relay answered
  EXPECT_EQ(State(), 3);
  Settle();
  // One record shows that the request did reach the peer, so state 3 below is not just the result
  // of a request that was never sent.
  EXPECT_EQ(app_->authority().records().size(), 1u);
  EXPECT_EQ(State(), 3);
  EXPECT_FALSE(room_->HasRedirectTimerForTesting());
  EXPECT_TRUE(done_->lines.empty());
}

TEST_F(ChangeAuthority, AnswersOtherThanARedirect) {
  using Shape = AvAppAuthority::Shape;
  struct Row {
    const char* name;
    std::uint32_t value;
    std::uint32_t result;
    Shape shape;
    const char* line;
  };
  const Row rows[] = {
      {"value 0", 0, 0, Shape::kValue, "0"},
      {"another value", 7, 0, Shape::kValue, "1 unknown error"},
      {"result not 0", 0, 3, Shape::kValue, "1 unknown error"},
      {"no ( (decode failure)", 0, 0, Shape::kNoParen, "1 unknown error"},
      {"head past the end", 0, 0, Shape::kHeadPastEnd, "1 unknown error"},
  };
  // All rows use the same room and callback, so each row must end at state 0 or the next call
  // would be refused as repetitive.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    done_->lines.clear();
    Script(row.value, row.result, row.shape);
    room_->ChangeAuthority(0xFF, "b", done_);
    WaitDone();
    Settle();
    EXPECT_EQ(done_->lines, std::vector<std::string>{row.line});
    EXPECT_EQ(State(), 0);
  }
  // Two rows cannot be decoded, the missing parenthesis and the head length past the end. The rows
  // with a wrong value or result decode well and fail without this line.
  EXPECT_EQ(log_->Count("CsCmd0xE0_0xE1 HandleError result = 1, text = ORLET decode fail"), 2);
}

TEST_F(ChangeAuthority, ASecondCallWhilePendingIsRepetitive) {
  Script(4294967196u);
  room_->ChangeAuthority(0xAB, "b", done_);
  auto* second = new CaDone;
  room_->ChangeAuthority(0xAB, "b", second);
  Settle();
  room_->ChangeAuthority(0xAB, "b", second);  // state 2 now, the first still pending
  // The refusals are read without settling after the last call, so they are given inside the call
  // itself. They go to the refused caller's callback, and the pending one stays untouched.
  EXPECT_EQ(second->lines,
            (std::vector<std::string>{"1001 repetitive operation", "1001 repetitive operation"}));
  second->Release();
  EXPECT_TRUE(done_->lines.empty());
}

TEST_F(ChangeAuthority, ExclusiveWithoutPendingCallback) {
  Script(4294967196u);
  room_->ChangeAuthority(0xAB, "b", nullptr);  // no callback of its own
  Settle();
  ASSERT_EQ(State(), 2);
  // A pending change without a callback gives 1002, where one with a callback gives 1001.
  room_->ChangeAuthority(0xAB, "b", done_);
  EXPECT_EQ(done_->lines, std::vector<std::string>{"1002 exclusive operation"});
}

TEST_F(ChangeAuthority, ARedirectThatCannotStartFreesTheNextOne) {
  // RoomRedirect refused, no status will come: the redirect state is back at 0 and the
  // change fails; a later push is accepted.
  engine_.sessions->last->redirectAnswer = false;
  Script(4294967196u);
  room_->ChangeAuthority(0xAB, "b", done_);
  Settle();
  Push(1);
  // The server list has to answer first; only then is the redirect tried and refused by the
  // session.
  Settle();
  WaitDone();
  EXPECT_EQ(done_->lines, std::vector<std::string>{"1 unknown error"});
  EXPECT_EQ(room_->GetRedirectStateForTesting(), 0);
  EXPECT_EQ(State(), 0);
  engine_.sessions->last->redirectAnswer = true;
  const std::size_t redirects = engine_.log->Starting("redirect ").size();
  // No change is pending any more, yet the push starts a redirect of its own. Had the redirect
  // state been left set, this push would have been dropped.
  Push(0);
  Settle();
  EXPECT_EQ(engine_.log->Starting("redirect ").size(), redirects + 1);
}

// The count is in bytes, not in characters: two char16_t hold 4 bytes, so 3 gives 3, 4 gives 4,
// and 1000 is cut to 4. An empty string gives nothing, whatever the count.
TEST(ChangeAuthorityRedirectBytes, CopyNeverPassesTheStorage) {
  const std::u16string two = u"\x0102\x0304";
  EXPECT_EQ(morvane::av::AVRoomMultiImpl::CopyRedirectBytes(two, 3).size(), 3u);
  EXPECT_EQ(morvane::av::AVRoomMultiImpl::CopyRedirectBytes(two, 4).size(), 4u);
  EXPECT_EQ(morvane::av::AVRoomMultiImpl::CopyRedirectBytes(two, 1000).size(), 4u);
  EXPECT_TRUE(morvane::av::AVRoomMultiImpl::CopyRedirectBytes(u"", 8).empty());
}

}  // namespace
