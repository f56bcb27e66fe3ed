// The server-list request end to end over the signalling channel, the relay double (own thread)
// and the application peer, which records every send with the manual clock's time: the retry
// series of multi-request mode, the single mode's answers, and the redirect's resend.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "av/client/AppLogic/Multi/AVMultiAppLogicImpl.h"
#include "av/client/IMChannel/IMChannel.h"
#include "av/client/IMChannel/SorelORLETChannel.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/SorelAppChannelMgr.h"
#include "av/client/tests/support/FakeContextParts.h"
#include "avbase/common/AVWorkerThreadTaskSchedule.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/ComponentRegistry.h"
#include "tests/peer/avapp/AvAppPeer.h"

namespace {

using avbase_test::TestMainThread;
using morvane::av::AVMultiAppLogic;
using morvane::av::AVRoomMultiInfoImpl;
using peer::avapp::AvAppPeer;
using peer::avapp::AvAppServerList;

// Runs the server-list request from the application logic through the relay double to a scripted
// peer, and turns each answer into a line of text. The fixture builds the peer, the relay and the
// channel, Begin sets the script and sends the entry request, and Settle and Advance then move the
// relay, the worker, the main loop and the manual clock in step. Cases compare the callback's
// lines with the requests that the peer and the relay recorded. Table cases rebuild the fixture
// for each row, so no row sees the sends of another.
class SlCallback : public morvane::av::multi::app::EnterRoomCallback {
 public:
  // Writes the result, the count and then the ports: result 0 with servers 9000 and 9001 becomes
  // "ok 0 2 9000 9001". The buffer is left out.
  void OnSuccess(std::uint32_t result, const std::vector<std::uint8_t>& buffer,
                 const morvane::av::AVServerEntry* servers, std::uint32_t count) override {
    std::string line = "ok " + std::to_string(result) + " " + std::to_string(count);
    for (std::uint32_t i = 0; i < count; ++i) line += " " + std::to_string(servers[i].port);
    lines.push_back(line);
  }
  void OnError(std::int32_t result, const std::string& text) override {
    lines.push_back("err " + std::to_string(result) + " " + text);
  }
  // One line per callback, so the size also tells how often the logic answered.
  std::vector<std::string> lines;
};

class ServerList : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = &TestMainThread::get();
    app_ = std::make_shared<AvAppPeer>();
    fakes_ = avclient_test::InstallContextPartsFakes();
    relay_ = std::make_shared<avclient_test::FakeRelay>();
    relay_->tinyId = 424242;
    relay_->app = app_;
    avclient_test::UseRelayChannel(relay_);
    auto* clock = &main_->clock();
    app_->serverList().SetClock([clock] { return clock->nowMs(); });
    // The clock belongs to the shared test main thread and may have moved in earlier cases, so
    // send times are measured from here.
    start_ = clock->nowMs();
  }
  // The logic goes first, and the callback and the info only after the relay, the worker and the
  // main loop have run dry, so an answer still under way finds them alive. The second drain takes
  // what the worker handed over. The pointers are not reset, so Begin must assign them again
  // before the next TearDown.
  void TearDown() override {
    if (logic_ != nullptr) logic_->Release();
    relay_->Flush();
    main_->drain();
    avbase_test::WorkerSync();
    main_->drain();
    if (cb_ != nullptr) cb_->Release();
    if (info_ != nullptr) info_->Release();
  }

  void Begin(bool multi, AvAppServerList::Script script) {
    // The script has to be in place before EnterRoom, whose request may be answered at once on the
    // relay's thread.
    app_->serverList().SetScript(std::move(script));
    morvane::av::AVContext::EnterParam p;
    p.relation_id = 1234;
    p.buss_type = 7;
    p.relation_type = 6;
    // The redirect case looks for this buffer in the first request and for its replacement in the
    // second.
    p.auth_buffer = "old";
    p.enable_multi_request_iplist = multi;
    info_ = new AVRoomMultiInfoImpl(p);
    logic_ = AVMultiAppLogic::Create(info_);
    cb_ = new SlCallback;
    ASSERT_TRUE(logic_->EnterRoom(cb_));
  }
  // Lets the relay answer and the main loop take it.
  void Settle() {
    relay_->Flush();
    main_->drain();
  }
  // Moves the clock by `ms` after the worker armed what the main thread asked of it, then waits
  // for the send that falls due (none after the series' last).
  void Advance(std::int64_t ms, bool expectSend = true) {
    Settle();
    // A timer armed only after the clock had moved would fall due too late.
    avbase_test::WorkerSync();
    const std::size_t before = RelaySends();
    main_->advanceMs(ms);
    // The first send leaves in Begin, so the steps of 1000, 2000, 4000 and 8000 ms find 1 to 4
    // sends and wait for the next one. The 20000 ms step finds 5 and only syncs the worker.
    if (expectSend && before < 5) {
      ASSERT_TRUE(main_->runUntil([&] { return RelaySends() > before; }));
    } else {
      avbase_test::WorkerSync();
    }
    Settle();
  }
  std::vector<AvAppServerList::Record> Records() { return app_->serverList().records(); }
  std::size_t RelaySends() {
    // The relay runs on its own thread, so its list is read under its lock.
    std::lock_guard<std::mutex> g(relay_->mu);
    std::size_t sends = 0;
    for (const std::string& line : relay_->sent) sends += line.rfind("app ", 0) == 0 ? 1 : 0;
    return sends;
  }

  TestMainThread* main_ = nullptr;
  avclient_test::ContextPartsFakes fakes_;
  std::shared_ptr<AvAppPeer> app_;
  std::shared_ptr<avclient_test::FakeRelay> relay_;
  // These three stay null until Begin, which lets a table case call TearDown before its first row.
  AVRoomMultiInfoImpl* info_ = nullptr;
  AVMultiAppLogic* logic_ = nullptr;
  SlCallback* cb_ = nullptr;
  std::int64_t start_ = 0;
};

// Runs the series through 20 s of silence.
void SlRunSeries(ServerList& t, std::function<void(std::int64_t)> advance) {
  for (std::int64_t step : {1000, 2000, 4000, 8000, 20000}) advance(step);
}

TEST_F(ServerList, MultiModeSendsOnItsTimerWithOneSequenceAndFreshRequestNumbers) {
  AvAppServerList::Script silent;
  silent.silent = true;
  Begin(true, silent);
  SlRunSeries(*this, [this](std::int64_t ms) { Advance(ms); });
  auto records = Records();
  ASSERT_EQ(records.size(), 5u);  // no sixth send by the timer
  // Running sums of the steps: 1000, then 3000, 7000 and 15000. The last step ends at 35000
  // without a send.
  const std::int64_t at[] = {0, 1000, 3000, 7000, 15000};
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].atMs - start_, at[i]);
    EXPECT_EQ(records[i].packet.seq, records[0].packet.seq);
    // The numbers run from 1 to 5 here, while single mode sends 0.
    EXPECT_EQ(records[i].request.requestNumber, i + 1);
  }
  EXPECT_TRUE(cb_->lines.empty());
  // A newer request is refused while the series' last send is in flight.
  auto* other = new SlCallback;
  EXPECT_FALSE(logic_->EnterRoom(other));
  other->Release();
}

TEST_F(ServerList, MultiModeAnswersOnlyAfterTheFifthFailureAndRepeatsOnlyTheFifthSend) {
  struct Row {
    const char* name;
    bool timeouts;  // the relay's time-out on every send
    std::uint32_t result;
    const char* text;
    std::size_t sends;
    const char* line;
  };
  // With time-outs the relay sees five timed sends and two repeats of the fifth, 7 in all; the
  // relay's 6012 appears only in the text, beside result 1005. An error reply is not repeated.
  // Result 0 without servers still counts as a failure and gets a default text.
  const Row rows[] = {
      {"time-outs", true, 0, "", 7, "err 1005 tips(im_code=6012)"},
      {"error replies", false, 76, "nope", 5, "err 76 nope"},
      {"no servers, no text", false, 0, "", 5, "err 0 server response error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    // Set after SetUp, which makes a new relay for every row.
    relay_->errorCode = row.timeouts ? 6012 : 0;
    AvAppServerList::Script s;
    s.result = row.result;
    s.text = row.text;
    Begin(true, s);
    for (std::int64_t step : {1000, 2000, 4000}) Advance(step);
    EXPECT_EQ(cb_->lines.size(), 0u);  // four failed answers: no callback yet
    Advance(8000);  // the fifth send and its answer
    // Gives a further send or a second callback the time to show up before the counts are checked.
    Advance(20000);
    ASSERT_EQ(cb_->lines.size(), 1u);
    EXPECT_EQ(cb_->lines[0], row.line);
    EXPECT_EQ(RelaySends(), row.sends);
  }
}

TEST_F(ServerList, MultiModeFirstReplyWithServersEndsTheSeries) {
  AvAppServerList::Script s;
  // The first send stays unanswered and the second, at 1000 ms, gets the servers.
  s.onlyRequest = 2;
  s.servers = {{9000, 1}};
  Begin(true, s);
  Advance(1000);
  // No send is expected any more, and waiting for one would fail, as only 2 of 5 have gone out.
  for (std::int64_t step : {2000, 4000, 8000, 20000}) Advance(step, false);
  ASSERT_EQ(Records().size(), 2u);
  ASSERT_EQ(cb_->lines.size(), 1u);
  EXPECT_EQ(cb_->lines[0], "ok 0 1 9000");
}

TEST_F(ServerList, SingleModeAnswersTheFirstAnswer) {
  struct Row {
    const char* name;
    AvAppServerList::Script script;
    const char* line;
  };
  // Starts from a good answer with two servers and lets each row change it, so a row shows only
  // what differs.
  auto script = [](auto edit) {
    AvAppServerList::Script s;
    s.servers = {{9000, 1}, {9001, 0}};
    edit(s);
    return s;
  };
  const Row rows[] = {
      {"servers", script([](auto&) {}), "ok 0 2 9000 9001"},
      {"error with text", script([](auto& s) { s.result = 76, s.text = "nope", s.servers = {}; }),
       "err 76 nope"},
      {"zero servers, no text", script([](auto& s) { s.servers = {}; }),
       "err 0 server response error"},
      {"empty body", script([](auto& s) { s.result = 3, s.emptyBody = true; }),
       "err 1 ORLET decode fail"},
      {"truncated", script([](auto& s) { s.truncateReplyAt = 14; }), "err 1 ORLET decode fail"},
      {"text past the end", script([](auto& s) { s.textLengthPastEnd = true; }),
       "err 1 ORLET decode fail"},
      {"server count past the end", script([](auto& s) { s.serverCountPastEnd = true; }),
       "err 1 ORLET decode fail"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    Begin(false, row.script);
    Settle();
    ASSERT_EQ(cb_->lines.size(), 1u);
    // A reply that cannot be decoded gives error 1 whatever the script's result was: the empty
    // body carries 3.
    EXPECT_EQ(cb_->lines[0], row.line);
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_EQ(Records()[0].request.requestNumber, 0u);
  }
}

TEST_F(ServerList, RedirectResendsWithTheNewBufferAndWithoutTheAuthorityBits) {
  AvAppServerList::Script s;
  s.servers = {{9000, 1}};
  // A port of its own shows which of the two lists an answer came from.
  s.redirectServers = {{9100, 1}};
  Begin(false, s);
  Settle();
  ASSERT_EQ(cb_->lines.size(), 1u);
  auto* redirect = new SlCallback;
  EXPECT_FALSE(logic_->RedirectRoom({}, redirect));  // an empty buffer is refused
  ASSERT_TRUE(logic_->RedirectRoom({'n', 'e', 'w'}, redirect));
  EXPECT_FALSE(logic_->RedirectRoom({'x'}, redirect));  // in flight
  Settle();
  // One line in all: neither refused call reached the callback.
  ASSERT_EQ(redirect->lines.size(), 1u);
  EXPECT_EQ(redirect->lines[0], "ok 0 1 9100");
  auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].request.Element(12).value_or("").size(), 8u);
  // The length is given because a plain literal would end at its zero byte and compare as empty.
  EXPECT_EQ(records[0].request.Element(14), std::string("\x00", 1));
  EXPECT_EQ(records[0].request.Element(15), "old");
  EXPECT_FALSE(records[1].request.Element(12).has_value());
  EXPECT_EQ(records[1].request.Element(14), std::string("\x01", 1));
  EXPECT_EQ(records[1].request.Element(15), "new");
  // The redirect keeps the sequence number of the entry request.
  EXPECT_EQ(records[1].packet.seq, records[0].packet.seq);
  redirect->Release();
}

}  // namespace
