// Embedded commands: the golden 0x73 bodies of the typed commands and the raw send, the length
// limits, every refusal answered once on the main thread, and against a loopback interface server
// the 0x74 outcomes (reply values, a short reply, a time-out on the manual clock, two commands each
// reporting to its own callback) and the 0x64 pushes with their acknowledgements.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/RoomLogic/AVGRoomLogic.h"
#include "av/engine/RoomLogic/EmbedCmd.h"
#include "av/engine/tests/support/FakeCsProcessor.h"
#include "av/engine/tests/support/InRoomTest.h"
#include "av/engine/tests/support/LogCapture.h"
#include "av/engine/tests/support/RoomLogicTestSupport.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/tests/support/TestMainThread.h"
#include "tests/peer/room/RoomBodies.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using namespace morvane::av;
using avbase_test::TestMainThread;
using peer::room::RoomServer;

constexpr std::uint64_t kEmbedOwnUin = 0x0000000700000031ull;
constexpr std::uint32_t kEmbedRoom = 71;

// Big-endian fields (value, width in bytes) and raw bytes, as one string.
struct EmbedField {
  std::uint64_t value;
  int width;
};
std::string EmbedBe(std::initializer_list<EmbedField> fields) {
  std::string out;
  for (const EmbedField& f : fields) {
    for (int i = f.width - 1; i >= 0; --i) out.push_back(static_cast<char>(f.value >> (8 * i)));
  }
  return out;
}

class EmbedOutcomes final : public IAVEmbedCmdCallback {
 public:
  void OnCallback(std::int32_t result, std::uint16_t type, const std::uint8_t* body,
                  std::uint32_t length, const AVEmbedCmdReply* reply) override {
    std::lock_guard<std::mutex> lock(mu);
    if (!IsOnMainThread()) ++offMain;
    std::string row = std::to_string(result) + " " + std::to_string(type) + " [" +
                      std::string(reinterpret_cast<const char*>(body), length) + "]";
    if (reply != nullptr) {
      row += " reply " + std::to_string(reply->retCode) + " " + std::to_string(reply->value1) +
             " " + std::to_string(reply->value2);
    }
    rows.push_back(row);
  }
  std::vector<std::string> Rows() {
    std::lock_guard<std::mutex> lock(mu);
    return rows;
  }
  // Answers that came off the main thread (once a main loop exists).
  int OffMain() {
    std::lock_guard<std::mutex> lock(mu);
    return offMain;
  }

 private:
  std::mutex mu;
  std::vector<std::string> rows;
  int offMain = 0;
};

class EmbedPushes final : public IEmbedCmdSink {
 public:
  void OnNotify(std::uint16_t type, const std::uint8_t* body, std::uint32_t length,
                const std::uint8_t* xml, std::uint32_t xmlLength) override {
    std::lock_guard<std::mutex> lock(mu);
    rows.push_back(std::to_string(type) + " [" +
                   std::string(reinterpret_cast<const char*>(body), body ? length : 0) + "] " +
                   std::to_string(length) + " [" +
                   std::string(reinterpret_cast<const char*>(xml), xml ? xmlLength : 0) + "] " +
                   std::to_string(xmlLength));
  }
  std::vector<std::string> Rows() {
    std::lock_guard<std::mutex> lock(mu);
    return rows;
  }

 private:
  std::mutex mu;
  std::vector<std::string> rows;
};

// The 0x73 body of the `i`th recorded send.
std::string EmbedSentBody(avengine_test::FakeCsProcessor* processor, size_t i) {
  CBIBuffer body;
  EXPECT_TRUE(processor->sent.at(i).codec->EncodeRecord(processor->sent.at(i).send, &body));
  return std::string(reinterpret_cast<const char*>(body.GetNativeBuf()), body.GetSize());
}

TEST(EmbedCmd, TypedCommandsTravelAsTheirGoldenBodies) {
  AVGAPI_SetSDKEnv(kEmbedOwnUin, 7, 1, xp::strutf16(), 1);
  const std::uint64_t own = kEmbedOwnUin;
  const std::uint8_t named[] = {'a', '.', 'p', 'p', 't', 0, 'z', 'z'};
  struct Row {
    const char* name;
    std::function<void(CEmbedCmdHandler&)> call;
    std::uint16_t type;
    std::string body;
  };
  const Row rows[] = {
      {"SetMicMode", [](CEmbedCmdHandler& h) { h.SetMicMode(0x0102030405060708ull, 5); }, 6,
       EmbedBe({{0x0102030405060708ull, 8}, {5, 1}})},
      {"SetHotKeySpeakType sends own id, 1, 1, target",
       [](CEmbedCmdHandler& h) { h.SetHotKeySpeakType(42, 7, 99); }, 1,
       EmbedBe({{own, 8}, {1, 1}, {1, 4}, {42, 8}})},
      {"SetBanSpeak carries the own id", [](CEmbedCmdHandler& h) { h.SetBanSpeak(42, 1, 300); }, 4,
       EmbedBe({{own, 8}, {1, 1}, {300, 4}})},
      {"SetBanOpenvideo", [](CEmbedCmdHandler& h) { h.SetBanOpenvideo(42, 0, 7); }, 3,
       EmbedBe({{42, 8}, {0, 1}, {7, 4}})},
      {"PlayMediaNotify empty", [](CEmbedCmdHandler& h) { h.PlayMediaNotify(42, ""); }, 2,
       EmbedBe({{42, 8}, {0, 1}})},
      {"PlayMediaNotify text", [](CEmbedCmdHandler& h) { h.PlayMediaNotify(42, "hi"); }, 2,
       EmbedBe({{42, 8}, {2, 1}}) + "hi"},
      {"PlayMediaNotify 255 bytes",
       [](CEmbedCmdHandler& h) { h.PlayMediaNotify(42, std::string(255, 'x')); }, 2,
       EmbedBe({{42, 8}, {255, 1}}) + std::string(255, 'x')},
      {"SynPPTUpload", [](CEmbedCmdHandler& h) { h.SynPPTUpload(42, 5); }, 9,
       EmbedBe({{42, 8}, {1, 1}, {0, 2}, {5, 4}})},
      {"SynUploadComplete without name",
       [](CEmbedCmdHandler& h) { h.SynUploadComplete(42, nullptr, 0, 5); }, 9,
       EmbedBe({{42, 8}, {2, 1}, {0, 2}, {5, 4}, {1, 1}})},
      {"SynUploadComplete name ends at its zero",
       [&](CEmbedCmdHandler& h) { h.SynUploadComplete(42, named, sizeof named, 5); }, 9,
       EmbedBe({{42, 8}, {2, 1}, {5, 2}}) + "a.ppt" + EmbedBe({{5, 4}, {1, 1}})},
      {"SynUploadError", [&](CEmbedCmdHandler& h) { h.SynUploadError(42, named, 2, 5); }, 9,
       EmbedBe({{42, 8}, {3, 1}, {2, 2}}) + "a." + EmbedBe({{5, 4}})},
      {"SynStopPPTShare", [](CEmbedCmdHandler& h) { h.SynStopPPTShare(42, 5); }, 9,
       EmbedBe({{42, 8}, {4, 1}, {0, 2}, {5, 4}})},
      {"EduModeTabSwitch", [](CEmbedCmdHandler& h) { h.EduModeTabSwitch(42, 2, 5); }, 8,
       EmbedBe({{42, 8}, {2, 1}, {5, 4}})},
      {"ChangeEduClassState", [](CEmbedCmdHandler& h) { h.ChangeEduClassState(42, 1, 5); }, 7,
       EmbedBe({{42, 8}, {1, 1}, {5, 4}})},
      {"SendPIPState on", [](CEmbedCmdHandler& h) { h.SendPIPState(42, true, 5); }, 11,
       EmbedBe({{42, 8}, {1, 1}, {0, 2}, {5, 4}})},
      {"SendPIPState off", [](CEmbedCmdHandler& h) { h.SendPIPState(42, false, 5); }, 11,
       EmbedBe({{42, 8}, {0, 1}, {0, 2}, {5, 4}})},
      {"SetTeacherQuality ends in four zero bytes",
       [](CEmbedCmdHandler& h) { h.SetTeacherQuality(42, 1, 2, 0x0304); }, 13,
       EmbedBe({{42, 8}, {1, 1}, {2, 1}, {0x0304, 2}, {0, 4}})},
      {"raw type 6 with 9 bytes",
       [](CEmbedCmdHandler& h) {
         const std::uint8_t body[] = {0, 0, 0, 0, 0, 0, 0, 0x2A, 1};
         h.SendEmbedCmd(6, body, sizeof body, nullptr);
       },
       6, EmbedBe({{0x2A, 8}, {1, 1}})},
      {"raw empty", [](CEmbedCmdHandler& h) { h.SendEmbedCmd(5, nullptr, 0, nullptr); }, 5, ""},
  };
  auto* processor = new avengine_test::FakeCsProcessor;
  auto* outcomes = new EmbedOutcomes;
  {
    CEmbedCmdHandler handler;
    handler.SetCsProcessor(processor);
    handler.SetEmbedCmdCallback(outcomes);
    for (const Row& row : rows) {
      row.call(handler);
      ASSERT_EQ(processor->sent.size(), 1u) << row.name;
      EXPECT_EQ(processor->sent[0].send->wSubCmdSend, 0x73) << row.name;
      EXPECT_TRUE(processor->sent[0].mainThread) << row.name;
      EXPECT_EQ(EmbedSentBody(processor, 0),
                EmbedBe({{row.type, 2}, {row.body.size(), 2}}) + row.body)
          << row.name;
      processor->Complete(0, EAVGCALLBACK_TIMEOUT, nullptr);
    }
    // The typed commands report to the handler's callback, the raw ones to theirs (none).
    EXPECT_EQ(outcomes->Rows().size(), std::size(rows) - 2);
  }
  outcomes->Release();
  processor->Release();
}

TEST(EmbedCmd, TooLongTextsAndBodiesAreRefusedAndLogged) {
  avengine_test::LogCapture log;
  auto* processor = new avengine_test::FakeCsProcessor;
  {
    CEmbedCmdHandler handler;
    handler.SetCsProcessor(processor);
    handler.PlayMediaNotify(42, std::string(256, 'x'));
    EXPECT_TRUE(processor->sent.empty());
    EXPECT_EQ(log.Count("PlayMediaNotify: text of 256 bytes is longer than 255, not sent"), 1);

    std::vector<std::uint8_t> body(65536, 1);
    handler.SendEmbedCmd(6, body.data(), 65536, nullptr);
    EXPECT_TRUE(processor->sent.empty());
    EXPECT_EQ(log.Count("body of 65536 bytes is longer than 65535, not sent"), 1);
    handler.SendEmbedCmd(6, body.data(), 65535, nullptr);
    ASSERT_EQ(processor->sent.size(), 1u);
    EXPECT_EQ(EmbedSentBody(processor, 0).substr(0, 4), EmbedBe({{6, 2}, {0xFFFF, 2}}));
    processor->Complete(0, EAVGCALLBACK_TIMEOUT, nullptr);
  }
  processor->Release();
}

// Every way a command is refused before it leaves: nothing reaches the processor, and the
// requester hears -1 once, on the main thread, after the refusing call has returned.
TEST(EmbedCmd, RefusedCommandsAreAnsweredOnceOnTheMainThread) {
  TestMainThread& tmt = TestMainThread::get();
  AVGAPI_SetSDKEnv(kEmbedOwnUin, 7, 1, xp::strutf16(), 1);
  const std::vector<std::uint8_t> huge(65536, 'h');
  const std::vector<std::uint8_t> longName(65536, 'n');
  enum class Link { kProcessor, kNone, kRefusing, kAborted };
  struct Row {
    const char* name;
    Link link;
    std::function<void(CEmbedCmdHandler&, EmbedOutcomes*)> call;
    std::string answer;
  };
  const Row rows[] = {
      {"raw body of 65,536 bytes", Link::kProcessor,
       [&](CEmbedCmdHandler& h, EmbedOutcomes* cb) {
         h.SendEmbedCmd(6, huge.data(), static_cast<std::uint32_t>(huge.size()), cb);
       },
       "-1 6 [" + std::string(huge.begin(), huge.end()) + "]"},
      {"text of 256 bytes", Link::kProcessor,
       [](CEmbedCmdHandler& h, EmbedOutcomes*) { h.PlayMediaNotify(42, std::string(256, 'x')); },
       "-1 2 []"},
      {"upload name of 65,536 bytes", Link::kProcessor,
       [&](CEmbedCmdHandler& h, EmbedOutcomes*) {
         h.SynUploadComplete(42, longName.data(), static_cast<std::uint32_t>(longName.size()), 5);
       },
       "-1 9 []"},
      {"typed without processor", Link::kNone,
       [](CEmbedCmdHandler& h, EmbedOutcomes*) { h.SetMicMode(0x2A, 1); },
       "-1 6 [" + EmbedBe({{0x2A, 8}, {1, 1}}) + "]"},
      {"raw without processor", Link::kNone,
       [](CEmbedCmdHandler& h, EmbedOutcomes* cb) {
         h.SendEmbedCmd(5, reinterpret_cast<const std::uint8_t*>("xy"), 2, cb);
       },
       "-1 5 [xy]"},
      {"channel not connected", Link::kRefusing,
       [](CEmbedCmdHandler& h, EmbedOutcomes*) { h.SendPIPState(42, true, 5); },
       "-1 11 [" + EmbedBe({{42, 8}, {1, 1}, {0, 2}, {5, 4}}) + "]"},
      {"after the room logic's abort", Link::kAborted,
       [](CEmbedCmdHandler& h, EmbedOutcomes* cb) { h.SendEmbedCmd(8, nullptr, 0, cb); },
       "-1 8 []"},
  };
  for (const Row& row : rows) {
    auto* processor = new avengine_test::FakeCsProcessor;
    processor->connected = row.link != Link::kRefusing;
    auto* outcomes = new EmbedOutcomes;
    {
      CEmbedCmdHandler handler;
      if (row.link != Link::kNone) handler.SetCsProcessor(processor);
      if (row.link == Link::kAborted) handler.AbortPending(EAVGCALLBACK_FAIL);
      handler.SetEmbedCmdCallback(outcomes);
      row.call(handler, outcomes);
      EXPECT_TRUE(outcomes->Rows().empty()) << row.name << ": answered inside the call";
      tmt.drain();
      EXPECT_TRUE(processor->sent.empty()) << row.name;
      EXPECT_EQ(outcomes->Rows(), std::vector<std::string>{row.answer}) << row.name;
      EXPECT_EQ(outcomes->OffMain(), 0) << row.name;
      handler.SetEmbedCmdCallback(nullptr);
    }
    tmt.drain();
    EXPECT_EQ(outcomes->Rows().size(), 1u) << row.name;
    outcomes->Release();
    processor->Release();
  }
}

class EmbedRoomTest : public avengine_test::InRoomTest {
 protected:
  EmbedRoomTest() : InRoomTest(kEmbedOwnUin, kEmbedRoom) {}
  size_t RequestsOf(std::uint16_t sub) { return BodiesOf(sub).size(); }
  bool Rows(EmbedOutcomes* o, size_t n) {
    return tmt_->runUntil([&] { return o->Rows().size() >= n; });
  }
};

TEST_F(EmbedRoomTest, RepliesReachTheCallbackOfTheirOwnCommand) {
  const std::string body = EmbedBe({{0x2A, 8}, {1, 1}});
  auto send = [&](std::uint16_t type, const std::string& b, EmbedOutcomes* cb) {
    logic_->SendEmbedCmd(type, reinterpret_cast<const std::uint8_t*>(b.data()),
                         static_cast<std::uint32_t>(b.size()), cb);
  };
  struct Row {
    const char* name;
    std::string replyBody;
    std::uint32_t result;
    std::string outcome;
  };
  const Row rows[] = {
      {"values 1 and 2", peer::room::EmbedReplyBody(1, 2), 0, "0 6 [" + body + "] reply 0 1 2"},
      {"refused", peer::room::EmbedReplyBody(3, 4), 9, "-1 6 [" + body + "] reply 9 3 4"},
      {"6-byte reply", std::string(6, '\0'), 0, "-1 6 [" + body + "] reply 1 0 0"},
  };
  for (const Row& row : rows) {
    RoomServer::Script script;
    script.body = row.replyBody;
    script.result = row.result;
    server_.setScript(0x73, script);
    auto* cb = new EmbedOutcomes;
    send(6, body, cb);
    ASSERT_TRUE(Rows(cb, 1)) << row.name;
    EXPECT_EQ(cb->Rows(), std::vector<std::string>{row.outcome}) << row.name;
    cb->Release();
  }
  EXPECT_EQ(BodiesOf(0x73).at(0), EmbedBe({{6, 2}, {9, 2}}) + body);

  // Back to back with different callbacks, both out at once: each hears its own command only.
  RoomServer::Script held;
  held.body = peer::room::EmbedReplyBody(1, 2);
  held.late = true;
  server_.setScript(0x73, held);
  auto* first = new EmbedOutcomes;
  auto* second = new EmbedOutcomes;
  send(8, "A", first);
  send(9, "B", second);
  ASSERT_TRUE(tmt_->runUntil([&] { return RequestsOf(0x73) == std::size(rows) + 2; }));
  EXPECT_EQ(server_.releaseLate(), 2u);
  ASSERT_TRUE(Rows(first, 1));
  ASSERT_TRUE(Rows(second, 1));
  tmt_->drain();
  EXPECT_EQ(first->Rows(), std::vector<std::string>{"0 8 [A] reply 0 1 2"});
  EXPECT_EQ(second->Rows(), std::vector<std::string>{"0 9 [B] reply 0 1 2"});
  first->Release();
  second->Release();
}

TEST_F(EmbedRoomTest, AnUnansweredCommandTimesOutOnce) {
  RoomServer::Script silent;
  silent.neverAnswer = true;
  server_.setScript(0x73, silent);
  auto* cb = new EmbedOutcomes;
  logic_->GetEmbedCmdSender()->SetEmbedCmdCallback(cb);
  logic_->GetEmbedCmdSender()->SetMicMode(3, 1);
  ASSERT_TRUE(server_.waitForRequests(2));
  // Ten transmissions 1000 ms apart, then a further 1000 ms.
  for (int i = 0; i < 12 && cb->Rows().empty(); ++i) {
    const size_t before = RequestsOf(0x73);
    tmt_->advanceMs(1000);
    tmt_->runUntil([&] { return !cb->Rows().empty() || RequestsOf(0x73) > before; });
  }
  ASSERT_TRUE(Rows(cb, 1));
  EXPECT_EQ(RequestsOf(0x73), 10u);
  EXPECT_EQ(cb->Rows(), std::vector<std::string>{"-2 6 [" + EmbedBe({{3, 8}, {1, 1}}) + "]"});
  logic_->GetEmbedCmdSender()->SetEmbedCmdCallback(nullptr);
  cb->Release();
}

TEST_F(EmbedRoomTest, PushesReachTheSinkAndAreAcknowledged) {
  auto* pushes = new EmbedPushes;
  auto acksOf = [&](std::uint16_t sub) {
    std::vector<RoomServer::Ack> out;
    for (const auto& a : server_.acks())
      if (a.sub == sub) out.push_back(a);
    return out;
  };
  // Without a sink the push is still acknowledged.
  server_.sendPush(0x64, peer::room::EmbedPushBody(1, "x", ""));
  ASSERT_TRUE(server_.waitForAcks(1));

  logic_->GetEmbedCmdSender()->SetEmbedCmdSink(pushes);
  const std::uint32_t seq = server_.sendPush(0x64, peer::room::EmbedPushBody(3, "ab", ""));
  ASSERT_TRUE(tmt_->runUntil([&] { return pushes->Rows().size() == 1; }));
  EXPECT_EQ(pushes->Rows()[0], "3 [ab] 2 [] 0");
  ASSERT_TRUE(server_.waitForAcks(2));
  const auto acks = acksOf(0x65);
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[1].seq, seq);
  EXPECT_EQ(acks[1].result, 1u);
  EXPECT_EQ(acks[1].body, *peer::room::PeripheryAckBody(0x64));
  EXPECT_EQ(acks[1].body, std::string(4, '\0'));

  // A push whose second length is missing is neither reported nor acknowledged; the probe
  // after it is.
  server_.sendPush(0x64, peer::room::EmbedPushBody(4, "cd", "").substr(0, 6));
  server_.sendPush(0x64, peer::room::EmbedPushBody(5, "", "<x/>"));
  ASSERT_TRUE(tmt_->runUntil([&] { return pushes->Rows().size() == 2; }));
  EXPECT_EQ(pushes->Rows()[1], "5 [] 0 [<x/>] 4");
  ASSERT_TRUE(server_.waitForAcks(3));
  tmt_->drain();
  EXPECT_EQ(acksOf(0x65).size(), 3u);
  logic_->GetEmbedCmdSender()->SetEmbedCmdSink(nullptr);
  pushes->Release();
}

}  // namespace
