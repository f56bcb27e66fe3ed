// The education extension over the real context and a room-engine double: class-control
// commands through the room logic's embedded channel, pushes and outcomes hopping to the main
// loop, the microphone switches, the server list, the QoS hook, the context's overrides and the
// log callback.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/AVContextImpl.h"
#include "av/client/AVExtendForEduImpl.h"
#include "av/client/AVGSessionSink.h"
#include "av/client/Proxy/AVContextProxyImpl.h"
#include "av/client/SorelLog.h"
#include "av/client/room_multi/AVRoomMultiInfoImpl.h"
#include "av/client/tests/support/EduEngineDouble.h"
#include "av/client/tests/support/EngineLogLines.h"
#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/tests/support/EmbedWireRoom.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/ComponentRegistry.h"

namespace {

using morvane::av::AVContextExtendForEduImpl;
using morvane::av::AVContextImpl;
using morvane::av::AVEndpointExtendForEduImpl;
using morvane::av::AVRoomMultiExtendForEduImpl;

// Turns each callback into one line of text, so that a test can compare content, order and number
// of calls in one go. The vector has no lock: the tests read it on the main thread, where the
// extension is expected to deliver.
class EduDelegate : public morvane::av::AVRoomMultiExtendForEdu::Delegate {
 public:
  void OnServerNotify(std::uint16_t cmd, const std::uint8_t* buf, std::uint32_t len,
                      const std::uint8_t* xml, std::uint32_t xmlLen) override {
    calls.push_back("notify " + std::to_string(cmd) + " [" + S(buf, len) + "] [" + S(xml, xmlLen) +
                    "]");
  }
  void OnCmdResult(std::int32_t result, std::uint16_t cmd, const std::uint8_t* buf,
                   std::uint32_t len) override {
    calls.push_back("result " + std::to_string(result) + " " + std::to_string(cmd) + " [" +
                    S(buf, len) + "]");
  }
  std::vector<std::string> calls;

 private:
  // The length decides, not a terminator, so zero bytes inside a body survive. A null pointer
  // counts as empty text.
  static std::string S(const std::uint8_t* p, std::uint32_t n) {
    return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p), n);
  }
};

class EduExtensionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = &avbase_test::TestMainThread::get();
    // The log writer is registered before the engine double and the extension objects are set up,
    // so that lines written during that setup can land in lines_ too.
    platform::ComponentRegistry::instance().put<morvane::av::AVEngineLogWriter>(
        morvane::av::kAVEngineLogWriterName, lines_);
    double_ = std::make_unique<avclient_test::EduEngineDouble>();
    // The extension objects are handed out by GetInstance, and the fixture keeps plain pointers
    // that it never releases.
    AVContextExtendForEduImpl::GetInstance(&ctx_);
    AVRoomMultiExtendForEduImpl::GetInstance(&room_);
    AVEndpointExtendForEduImpl::GetInstance(&endpoint_);
  }
  // Tasks still waiting on the main loop run here, while the double and the log lines exist; the
  // fixture's members are destroyed only after TearDown.
  void TearDown() override { main_->drain(); }

  avclient_test::RecordingEmbedSender& Sender() { return double_->session->roomLogic->sender; }
  std::vector<std::string> Sent() { return Sender().Calls(); }

  avbase_test::TestMainThread* main_ = nullptr;
  std::shared_ptr<avclient_test::EngineLogLines> lines_ =
      std::make_shared<avclient_test::EngineLogLines>();
  std::unique_ptr<avclient_test::EduEngineDouble> double_;
  AVContextExtendForEduImpl* ctx_ = nullptr;
  AVRoomMultiExtendForEduImpl* room_ = nullptr;
  AVEndpointExtendForEduImpl* endpoint_ = nullptr;
};

// Six bytes without a terminator, so only the length argument limits the name: SynUploadError
// passes 5 and must send "slide".
const std::uint8_t kName[] = {'s', 'l', 'i', 'd', 'e', 's'};

// One row serves three tests: the recorded call, the bytes on the wire and the refusal. `what` is
// also the key into EduWireBodies, so a new row needs an entry there as well. The calls are
// lambdas without captures, which is why they convert to plain function pointers and get the room
// as an argument.
struct EduOp {
  const char* what;
  void (*call)(AVRoomMultiExtendForEduImpl*);
  // The line the recording sender keeps: an operation's name followed by the arguments as they
  // arrived.
  const char* sent;
  // What the delegate hears when the command never reaches the room engine (null: not an
  // embedded command, nothing).
  const char* refused;
};

// In the refusals the second number is the command's wire type, so the four kinds of Syn calls all
// answer with 9. Only SendEmbedChn gets its payload back; the others hear an empty body.
// SetTeacherQuality is given 0x1FF (511) and must hand on 255, the most its one-byte field can
// hold.
const EduOp kEduOps[] = {
    {"SendEmbedChn",
     [](AVRoomMultiExtendForEduImpl* r) {
       r->SendEmbedChn(77, reinterpret_cast<const std::uint8_t*>("raw"), 3);
     },
     "SendEmbedCmd 77 [raw] 3 callback", "result -1 77 [raw]"},
    {"SetMicMode", [](AVRoomMultiExtendForEduImpl* r) { r->SetMicMode(42, 3); }, "SetMicMode 42 3",
     "result -1 6 []"},
    {"SetHotKeySpeakType", [](AVRoomMultiExtendForEduImpl* r) { r->SetHotKeySpeakType(42, 9, 8); },
     "SetHotKeySpeakType 42 9 8", "result -1 1 []"},
    {"SetBanSpeak", [](AVRoomMultiExtendForEduImpl* r) { r->SetBanSpeak(42, 1, 700); },
     "SetBanSpeak 42 1 700", "result -1 4 []"},
    {"SetBanOpenvideo", [](AVRoomMultiExtendForEduImpl* r) { r->SetBanOpenvideo(43, 0, 701); },
     "SetBanOpenvideo 43 0 701", "result -1 3 []"},
    {"PlayMediaNotify", [](AVRoomMultiExtendForEduImpl* r) { r->PlayMediaNotify(44, "song"); },
     "PlayMediaNotify 44 [song]", "result -1 2 []"},
    {"PlayMediaNotify empty", [](AVRoomMultiExtendForEduImpl* r) { r->PlayMediaNotify(44, ""); },
     "PlayMediaNotify 44 []", "result -1 2 []"},
    {"SynPPTUpload", [](AVRoomMultiExtendForEduImpl* r) { r->SynPPTUpload(45, 5); },
     "SynPPTUpload 45 5", "result -1 9 []"},
    {"SynUploadComplete",
     [](AVRoomMultiExtendForEduImpl* r) { r->SynUploadComplete(46, kName, 6, 6); },
     "SynUploadComplete 46 [slides] 6 6", "result -1 9 []"},
    {"SynUploadComplete nameless",
     [](AVRoomMultiExtendForEduImpl* r) { r->SynUploadComplete(46, nullptr, 0, 6); },
     "SynUploadComplete 46 [] 0 6", "result -1 9 []"},
    {"SynUploadError", [](AVRoomMultiExtendForEduImpl* r) { r->SynUploadError(47, kName, 5, 7); },
     "SynUploadError 47 [slide] 5 7", "result -1 9 []"},
    {"SynStopPPTShare", [](AVRoomMultiExtendForEduImpl* r) { r->SynStopPPTShare(48, 8); },
     "SynStopPPTShare 48 8", "result -1 9 []"},
    {"EduModeTabSwitch", [](AVRoomMultiExtendForEduImpl* r) { r->EduModeTabSwitch(49, 2, 9); },
     "EduModeTabSwitch 49 2 9", "result -1 8 []"},
    {"ChangeEduClassState",
     [](AVRoomMultiExtendForEduImpl* r) { r->ChangeEduClassState(50, 3, 10); },
     "ChangeEduClassState 50 3 10", "result -1 7 []"},
    {"SendPIPState", [](AVRoomMultiExtendForEduImpl* r) { r->SendPIPState(51, true, 4); },
     "SendPIPState 51 1 4", "result -1 11 []"},
    {"SetTeacherQuality",
     [](AVRoomMultiExtendForEduImpl* r) { r->SetTeacherQuality(52, 0x1FF, 6, 513); },
     "SetTeacherQuality 52 255 6 513", "result -1 13 []"},
    {"DisableUDTV3", [](AVRoomMultiExtendForEduImpl* r) { r->DisableUDTV3(); },
     "SetUDTV3Disabled 1", nullptr},
};

TEST_F(EduExtensionTest, EachOperationReachesTheRoomLogicWithItsArguments) {
  // Binding installs both the outcome callback and the push sink in the room logic's sender.
  room_->Bind(-1);
  EXPECT_TRUE(Sender().HasCallback());
  EXPECT_TRUE(Sender().HasSink());
  for (const EduOp& op : kEduOps) {
    const size_t before = Sent().size();
    op.call(room_);
    std::vector<std::string> sent = Sent();
    // Exactly one more call than before: an operation that sends twice fails here just like one
    // that sends nothing.
    ASSERT_EQ(sent.size(), before + 1) << op.what;
    EXPECT_EQ(sent.back(), op.sent) << op.what;
  }
  // One byte too many for the text's one-byte length: refused with a line, nothing sent, and
  // the delegate hears -1 once on the main loop.
  EduDelegate delegate;
  room_->SetDelegate(&delegate);
  const size_t before = Sent().size();
  // A one-byte length goes up to 255, so 256 is the first size that does not fit and 255, tried
  // below, is the last that does.
  room_->PlayMediaNotify(44, std::string(256, 'x'));
  EXPECT_EQ(Sent().size(), before);
  EXPECT_EQ(lines_->Count("PlayMediaNotify text of 256 bytes"), 1);
  // The refusal is posted, not delivered inside the call, so a caller is not re-entered by its own
  // delegate.
  EXPECT_TRUE(delegate.calls.empty());
  main_->drain();
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"result -1 2 []"});
  room_->PlayMediaNotify(44, std::string(255, 'x'));
  EXPECT_EQ(Sent().size(), before + 1);
  main_->drain();
  // Still the single refusal: the recording sender raises no outcome by itself, so the accepted
  // command adds nothing.
  EXPECT_EQ(delegate.calls.size(), 1u);
  // The delegate is a local and the room keeps only its address, so it has to be taken back before
  // the test returns.
  room_->SetDelegate(nullptr);
}

// Both 32-bit halves are non-zero, so a value cut to four bytes anywhere on the way would show in
// the wire bodies.
constexpr std::uint64_t kEduOwnUin = 0x0000000500000077ull;

// One 0x73 body: type, length, then the fields big-endian (value, width) and a tail of bytes.
std::string EduWire(std::uint16_t type, std::initializer_list<std::pair<std::uint64_t, int>> fields,
                    const std::string& text = {},
                    std::initializer_list<std::pair<std::uint64_t, int>> after = {}) {
  std::string body;
  auto put = [&](std::uint64_t v, int width) {
    // Highest byte first: put(700, 4) appends 00 00 02 BC, since 700 is 0x2BC.
    for (int i = width - 1; i >= 0; --i) body.push_back(static_cast<char>(v >> (8 * i)));
  };
  for (const auto& [v, w] : fields) put(v, w);
  // The text sits between two groups of fields because SynUploadComplete has numbers both before
  // and after the file name.
  body += text;
  for (const auto& [v, w] : after) put(v, w);
  std::string head;
  // The head is two bytes of type and two of length, and the length leaves out the head itself.
  // For PlayMediaNotify with "song" the body is 8 + 1 + 4 = 13 bytes, so the head reads 00 02 00
  // 0D.
  head.push_back(static_cast<char>(type >> 8));
  head.push_back(static_cast<char>(type));
  head.push_back(static_cast<char>(body.size() >> 8));
  head.push_back(static_cast<char>(body.size()));
  return head + body;
}

// What each row of the table puts on the wire as a 0x73 body; empty: no 0x73 at all.
const std::map<std::string, std::string>& EduWireBodies() {
  // Not every argument goes out as it was given. SetBanSpeak sends the own uin where the caller
  // passed 42. SetHotKeySpeakType leads with the own uin, puts 42 last and sends neither 9 nor 8.
  // The type 9 commands share a layout whose second field tells them apart: 1 upload, 2 complete,
  // 3 error, 4 stop. Those without a name send a two-byte length of zero.
  static const std::map<std::string, std::string> bodies = {
      {"SendEmbedChn", EduWire(77, {}, "raw")},
      {"SetMicMode", EduWire(6, {{42, 8}, {3, 1}})},
      {"SetHotKeySpeakType", EduWire(1, {{kEduOwnUin, 8}, {1, 1}, {1, 4}, {42, 8}})},
      {"SetBanSpeak", EduWire(4, {{kEduOwnUin, 8}, {1, 1}, {700, 4}})},
      {"SetBanOpenvideo", EduWire(3, {{43, 8}, {0, 1}, {701, 4}})},
      {"PlayMediaNotify", EduWire(2, {{44, 8}, {4, 1}}, "song")},
      {"PlayMediaNotify empty", EduWire(2, {{44, 8}, {0, 1}})},
      {"SynPPTUpload", EduWire(9, {{45, 8}, {1, 1}, {0, 2}, {5, 4}})},
      {"SynUploadComplete", EduWire(9, {{46, 8}, {2, 1}, {6, 2}}, "slides", {{6, 4}, {1, 1}})},
      {"SynUploadComplete nameless", EduWire(9, {{46, 8}, {2, 1}, {0, 2}, {6, 4}, {1, 1}})},
      {"SynUploadError", EduWire(9, {{47, 8}, {3, 1}, {5, 2}}, "slide", {{7, 4}})},
      {"SynStopPPTShare", EduWire(9, {{48, 8}, {4, 1}, {0, 2}, {8, 4}})},
      {"EduModeTabSwitch", EduWire(8, {{49, 8}, {2, 1}, {9, 4}})},
      {"ChangeEduClassState", EduWire(7, {{50, 8}, {3, 1}, {10, 4}})},
      {"SendPIPState", EduWire(11, {{51, 8}, {1, 1}, {0, 2}, {4, 4}})},
      {"SetTeacherQuality", EduWire(13, {{52, 8}, {255, 1}, {6, 1}, {513, 2}, {0, 4}})},
      {"DisableUDTV3", ""},
  };
  return bodies;
}

// The same table against a real room logic in a loopback server's room: each operation's bytes
// as the server receives them.
TEST_F(EduExtensionTest, EachOperationsBytesReachTheRoomServer) {
  avengine_test::EmbedWireRoom wire(kEduOwnUin, 5150);
  ASSERT_TRUE(wire.ok());
  auto& logic = *double_->session->roomLogic;
  // From here the double passes its calls on to the real sender. Raw embedded commands take a
  // separate path, through the function set next.
  logic.wireSender = wire.sender();
  // The lambda holds `wire` by reference, and the double outlives this test's locals, so both
  // hooks must be cleared at the end of the test.
  logic.wireEmbed = [&wire](std::uint16_t type, const std::uint8_t* data, std::uint32_t length,
                            morvane::av::IAVEmbedCmdCallback* callback) {
    wire.SendEmbedCmd(type, data, length, callback);
  };
  EduDelegate delegate;
  room_->SetDelegate(&delegate);
  room_->Bind(-1);
  size_t count = 0;
  for (const EduOp& op : kEduOps) {
    auto it = EduWireBodies().find(op.what);
    // Fails when a row was added to the table without its expected bytes.
    ASSERT_NE(it, EduWireBodies().end()) << op.what;
    op.call(room_);
    // DisableUDTV3 puts no 0x73 body on the wire. It is still called, but not counted, so 16 of
    // the 17 rows are compared.
    if (it->second.empty()) continue;
    // The server's running total is compared after each row, so a missing or doubled body is
    // reported against the operation that caused it.
    const std::vector<std::string> bodies = wire.EmbedBodies(++count);
    ASSERT_EQ(bodies.size(), count) << op.what;
    EXPECT_EQ(bodies.back(), it->second) << op.what;
  }
  // Every command's answer reaches the delegate, once: the server's.
  ASSERT_TRUE(main_->runUntil([&] { return delegate.calls.size() == count; }));
  // The wait above ends as soon as the count is reached; draining once more gives a surplus answer
  // the chance to show up before the size is checked again.
  main_->drain();
  ASSERT_EQ(delegate.calls.size(), count);
  EXPECT_EQ(delegate.calls.front(), "result 0 77 [raw]");
  // rfind with position 0 tests for a prefix: each outcome must start with "result 0 ".
  for (const std::string& call : delegate.calls) EXPECT_EQ(call.rfind("result 0 ", 0), 0u) << call;
  room_->SetDelegate(nullptr);
  room_->Bind(0);
  // `wire` is destroyed when the test returns, while the double lives until the fixture goes, so
  // neither hook may keep pointing at it.
  logic.wireSender = nullptr;
  logic.wireEmbed = nullptr;
}

// A command that cannot reach the room engine's channel sends and logs nothing, and the delegate
// hears -1 for each embedded command once, on the main loop after the call.
TEST_F(EduExtensionTest, UnboundOrStoppedSendsNothingAndRefusesEachCommandOnce) {
  std::optional<std::vector<morvane::av::AVIntServerEntry>> list;
  EXPECT_EQ(room_->GetIntServerInfoList(&list), 1201);  // never bound
  std::string json = "kept";
  // A failed getter must leave the caller's string untouched, which the preset text shows.
  EXPECT_EQ(room_->GetQualityJsonString(&json), 1201);
  EXPECT_EQ(json, "kept");

  EduDelegate delegate;
  room_->SetDelegate(&delegate);
  // The expected answers in table order. DisableUDTV3 has none, because it is not an embedded
  // command.
  std::vector<std::string> refused;
  for (const EduOp& op : kEduOps) {
    if (op.refused != nullptr) refused.push_back(op.refused);
  }
  // The stages build on each other: the last one keeps the binding and the missing channel of the
  // second and adds a context in state 0.
  struct Stage {
    const char* name;
    std::function<void()> enter;
  };
  const Stage stages[] = {
      {"never bound", [] {}},
      {"room logic without a channel",
       [&] {
         room_->Bind(-1);
         double_->session->roomLogic->noChannel = true;
       }},
      {"context stopped", [] { AVContextImpl::Peek()->SetState(0); }},
  };
  for (const Stage& stage : stages) {
    stage.enter();
    // Entering a stage may log something. Those lines are taken away here, so the check below
    // covers only the commands.
    lines_->Take();
    delegate.calls.clear();
    for (const EduOp& op : kEduOps) {
      if (op.refused != nullptr) op.call(room_);
    }
    EXPECT_TRUE(Sent().empty()) << stage.name;
    EXPECT_TRUE(lines_->Take().empty()) << stage.name;
    // Nothing may arrive before the drain: a refusal has to be as asynchronous as a real answer.
    EXPECT_TRUE(delegate.calls.empty()) << stage.name << ": answered inside the call";
    main_->drain();
    // Comparing the whole list checks three things at once: each command is answered, only once,
    // and in the order of the calls.
    EXPECT_EQ(delegate.calls, refused) << stage.name;
  }
  room_->SetDelegate(nullptr);
}

TEST_F(EduExtensionTest, BindingWithoutRoomLogicLogsAndStaysUnbound) {
  double_->session->DropRoomLogic();
  room_->Bind(-1);
  EXPECT_EQ(lines_->Count("AVRoomMultiExtendForEduImpl::avgRoomLogic is null"), 1);
  // Room 0 is the unbound state. A failed Bind must not record the -1 it was given, or later calls
  // would take the room for a bound one.
  EXPECT_EQ(room_->GetRoom(), 0);
  std::optional<std::vector<morvane::av::AVIntServerEntry>> list;
  EXPECT_EQ(room_->GetIntServerInfoList(&list), 1201);
}

TEST_F(EduExtensionTest, UnbindingTakesTheSinksBack) {
  room_->Bind(-1);
  ASSERT_TRUE(Sender().HasSink());
  // Setting the room to 0 unbinds. Both the sink and the callback have to leave the sender, or the
  // engine could go on calling into an unbound extension.
  room_->SetMultiRoom(0);
  EXPECT_FALSE(Sender().HasSink());
  EXPECT_FALSE(Sender().HasCallback());
  room_->SetMicMode(1, 1);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(EduExtensionTest, PushesAndOutcomesReachTheDelegateOnTheMainLoop) {
  EduDelegate delegate;
  room_->SetDelegate(&delegate);
  room_->Bind(-1);
  // The explicit length of 4 keeps the zero byte; built from the literal alone, the string would
  // end after "b".
  const std::string body("b\0dy", 4);
  const std::string xml = "<x/>";
  // Raised from a worker thread, so delivery has to hop to the main loop. 0x21 appears as 33 in
  // the delegate's text.
  Sender().RaisePush(0x21, body, xml, /*onWorker=*/true);
  Sender().RaiseResult(1005, 6, "sent", /*onWorker=*/true);
  EXPECT_TRUE(delegate.calls.empty());  // nothing inside the worker's call
  main_->drain();
  // The push was raised before the outcome, and the hop must keep that order.
  ASSERT_EQ(delegate.calls.size(), 2u);
  EXPECT_EQ(delegate.calls[0], "notify 33 [" + body + "] [<x/>]");
  EXPECT_EQ(delegate.calls[1], "result 1005 6 [sent]");

  // On the main thread the delegate hears at once; without one the push is logged and dropped.
  Sender().RaiseResult(0, 2, "", false);
  // No drain in between: an outcome raised on the main thread is delivered directly.
  EXPECT_EQ(delegate.calls.back(), "result 0 2 []");
  room_->SetDelegate(nullptr);
  Sender().RaisePush(1, "x", "", true);
  main_->drain();
  EXPECT_EQ(lines_->Count("delegate_ is null"), 1);
  // Two calls from the worker and one from the main thread; the push raised after the delegate was
  // taken back reached nobody.
  EXPECT_EQ(delegate.calls.size(), 3u);
}

class FakeAudioSwitches : public avclient_test::FakeEduAudioLogic {};

TEST_F(EduExtensionTest, MicrophoneSwitches) {
  auto* audio = double_->session->audioLogic;
  room_->EnableMic3A(7, true);
  // Mask 7 switches all three, in the fixed order aec, ns, agc.
  EXPECT_EQ(audio->calls, (std::vector<std::string>{"aec on", "ns on", "agc on"}));
  // With several bits in the mask the answer is not "all on" or "any on". Mask 7 follows aec
  // alone: true with only aec on, false with ns and agc on. Mask 5 with ns on and agc off is true.
  // Alone, 1 reads ns and 4 reads agc. Mask 8 names no switch, so it is false even with everything
  // on.
  const struct {
    std::uint32_t mask;
    bool aec, ns, agc;
    bool answer;
  } kRows[] = {
      {7, true, false, false, true}, {7, false, true, true, false}, {1, false, true, false, true},
      {5, false, true, false, true}, {4, false, false, true, true}, {8, true, true, true, false},
  };
  for (const auto& row : kRows) {
    audio->aec = row.aec;
    audio->ns = row.ns;
    audio->agc = row.agc;
    EXPECT_EQ(room_->IsEnableMic3A(row.mask), row.answer) << row.mask;
  }
  audio->calls.clear();
  room_->EnableMic3A(4, false);
  // Only the switch named by the mask is touched; the other two get no call at all.
  EXPECT_EQ(audio->calls, std::vector<std::string>{"agc off"});

  double_->session->DropAudioLogic();
  room_->EnableMic3A(7, true);
  EXPECT_FALSE(room_->IsEnableMic3A(2));
  // One line from switching and one from asking: without the audio logic both give up, and the
  // question answers false.
  EXPECT_EQ(lines_->Count("ERROR. AV_ERR_ROOM_NOT_EXIST. logic == NULL."), 2);
}

TEST_F(EduExtensionTest, InterfaceServerList) {
  room_->Bind(-1);
  std::optional<std::vector<morvane::av::AVIntServerEntry>> list;
  // Being bound is not enough: as long as the context has no room information the answer is the
  // same 1201 as when unbound.
  EXPECT_EQ(room_->GetIntServerInfoList(&list), 1201);  // no room information yet

  // The test holds its own reference until the Release at the end, because it changes the object
  // again after handing it to the context.
  auto* info = new morvane::av::AVRoomMultiInfoImpl(morvane::av::AVContext::EnterParam());
  const morvane::av::AVServerEntry servers[] = {{0x7F000001, 8000, 1}, {0x0A000002, 443, 0}};
  info->SetServerInfoList(servers, 2);
  AVContextImpl::Peek()->SetRoomInfo(info);
  // A null output is accepted and answered with 0, although two servers are known by now.
  EXPECT_EQ(room_->GetIntServerInfoList(nullptr), 0);
  // With an output the answer is the number of entries.
  ASSERT_EQ(room_->GetIntServerInfoList(&list), 2);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ((*list)[0].ip, 0x7F000001u);
  EXPECT_EQ((*list)[0].port, 8000);
  EXPECT_EQ((*list)[0].tcp, 1);
  EXPECT_EQ((*list)[1].tcp, 0);

  // Changing the object after SetRoomInfo is visible through the getter, so the context works with
  // this very object and not with a copy.
  info->SetServerInfoList(nullptr, 0);
  EXPECT_EQ(room_->GetIntServerInfoList(&list), 0);
  // An empty list resets the optional, so the two entries from the previous call do not linger in
  // the caller's variable.
  EXPECT_FALSE(list.has_value());
  info->Release();
}

// Notes each call before changing anything. The two edits, bitrate to 24000 and the width of place
// 1 to 320, show that the pointers lead to the engine's own values.
class RecordingQos : public morvane::av::AVEduQosDelegate {
 public:
  void OnAudioQos(std::uint8_t* v0, std::uint8_t*, std::uint8_t*, std::uint8_t*, std::uint8_t* v4,
                  std::uint32_t* codec, std::uint32_t* bitrate) override {
    // Only the first and last of the five byte pointers are read, which is enough to see that they
    // arrive in order.
    order.push_back("audio " + std::to_string(*v0) + " " + std::to_string(*v4) + " " +
                    std::to_string(*codec) + " " + std::to_string(*bitrate));
    *bitrate = 24000;
  }
  void OnStreamQos3(std::uint32_t* f, std::uint32_t* w, std::uint32_t* h,
                    std::uint32_t* fps) override {
    Note(3, f, w, h, fps);
  }
  void OnStreamQos1(std::uint32_t* f, std::uint32_t* w, std::uint32_t* h,
                    std::uint32_t* fps) override {
    Note(1, f, w, h, fps);
    *w = 320;
  }
  void OnStreamQos2(std::uint32_t* f, std::uint32_t* w, std::uint32_t* h,
                    std::uint32_t* fps) override {
    Note(2, f, w, h, fps);
  }
  std::vector<std::string> order;

 private:
  // `place` is the index in the push's entries. A typical line is "place 3 100 160x120@10", with
  // the value behind `f` ahead of the picture size.
  void Note(int place, std::uint32_t* f, std::uint32_t* w, std::uint32_t* h, std::uint32_t* fps) {
    order.push_back("place " + std::to_string(place) + " " + std::to_string(*f) + " " +
                    std::to_string(*w) + "x" + std::to_string(*h) + "@" + std::to_string(*fps));
  }
};

// A room's session-sink host: counts the room-state changes it hears.
class EduLateRoom : public morvane::av::AVObject {
 public:
  // The sink adapter template finds this method by its name, so the name has to stay as it is.
  void RoomLogic_OnStateChanged(std::uint32_t, std::uint32_t) { ++states; }
  int states = 0;
};

TEST_F(EduExtensionTest, QosHookOrderAndChanges) {
  RecordingQos qos;
  ::AudioQosParam audio;
  // Distinct values at both ends of the array, to match the two bytes that the delegate notes.
  audio.further3[0] = 1;
  audio.further3[4] = 5;
  audio.codec_type = 4106;
  audio.bitrate = 32000;
  morvane::av::AVGQosStreamEntry main{0, 1, 640, 480, 15, 900};
  morvane::av::AVGQosStreamEntry third{0, 1, 160, 120, 10, 100};
  morvane::av::AVGVideoQosPush video;
  // The delegate hears place 3 before place 1, so the expected order is not the order of the
  // indexes.
  video.entries[1] = &main;
  video.entries[3] = &third;  // place 2 empty: skipped

  ctx_->Hook_RoomLogic_OnRecvQosPush(nullptr, &audio, &video);  // no delegate yet: nothing
  ctx_->SetQosDelegate(&qos);
  ctx_->Hook_RoomLogic_OnRecvQosPush(nullptr, &audio, &video);
  // The text shows 32000 and 640 because the delegate writes it before making its edits; the next
  // two checks see the edited values.
  EXPECT_EQ(qos.order, (std::vector<std::string>{"audio 1 5 4106 32000", "place 3 100 160x120@10",
                                                 "place 1 900 640x480@15"}));
  EXPECT_EQ(audio.bitrate, 24000u);
  EXPECT_EQ(main.width, 320u);
  qos.order.clear();
  // Neither an audio nor a video part: the delegate is set but must not be called with null
  // values.
  ctx_->Hook_RoomLogic_OnRecvQosPush(nullptr, nullptr, nullptr);
  EXPECT_TRUE(qos.order.empty());

  // The API's context, made as an application makes it, registers the hook: the QoS pushes the
  // engine raises on the context's sinks reach the delegate, and a room made afterwards still
  // gets its place and its events.
  AVContextImpl* context = AVContextImpl::Peek();
  ASSERT_NE(context, nullptr);
  morvane::av::CAVGSessionSinkAdapterMgr* sinks = context->GetSessionSinkMgrForTesting();
  // The same push, now raised on the context's sinks. The hook is not registered there until a
  // context has been made through the factory, so the delegate hears nothing yet.
  sinks->RoomLogic_OnRecvQosPush(nullptr, &audio, &video);
  EXPECT_TRUE(qos.order.empty()) << "no context made yet";
  morvane::av::AVContextProxy* proxy = morvane::av::AVContextProxyImplFactory().Create();
  auto* room = new EduLateRoom;
  auto* roomSink = new morvane::av::CAVGSessionSinkAdapter<EduLateRoom>(room);
  // Added after the hook, to show that the hook does not use up the place a room's sink needs.
  context->AddSessionSink(roomSink);
  sinks->RoomLogic_OnRecvQosPush(nullptr, &audio, &video);
  // The push reuses the same structures, so it starts from the values changed earlier: 24000
  // instead of 32000 and 320 instead of 640.
  EXPECT_EQ(qos.order, (std::vector<std::string>{"audio 1 5 4106 24000", "place 3 100 160x120@10",
                                                 "place 1 900 320x480@15"}));
  sinks->RoomLogic_OnStateChanged(1, 3);
  EXPECT_EQ(room->states, 1);
  // The sink leaves the context before it is released, and the room goes after the sink that was
  // built around it.
  context->RemoveSessionSink(roomSink);
  roomSink->Release();
  room->Release();
  proxy->Release();
  qos.order.clear();
  // `qos` is a local, so the extension has to let go of it before the test ends.
  ctx_->SetQosDelegate(nullptr);
  sinks->RoomLogic_OnRecvQosPush(nullptr, &audio, &video);
  EXPECT_TRUE(qos.order.empty());
}

TEST_F(EduExtensionTest, ContextOperations) {
  AVContextImpl* context = AVContextImpl::Peek();
  std::string path = "kept";
  EXPECT_EQ(ctx_->GetLogPath(&path), 1101);  // unbound
  EXPECT_EQ(ctx_->GetLastEnterServerErrorCode(), 1101);
  std::string message = "stale";
  ctx_->GetLastEnterServerRetMessage(&message);
  // Unlike the code getters, this one has no result to report through, so when unbound it clears
  // the caller's old text.
  EXPECT_EQ(message, "");
  ctx_->SetBussType(9);
  // A setter called while unbound is dropped, not stored for later: after binding, the value seen
  // below is 5 and never 9.
  EXPECT_EQ(context->GetBussTypeOverride(), 0u);

  ctx_->Bind(-1);
  EXPECT_EQ(ctx_->GetLogPath(&path), 0);
  EXPECT_EQ(path, LogWriter::GetInstance()->GetLogDir());
  context->SetLastEnterServerResult(75, "no servers");
  EXPECT_EQ(ctx_->GetLastEnterServerErrorCode(), 75);
  ctx_->GetLastEnterServerRetMessage(&message);
  EXPECT_EQ(message, "no servers");
  ctx_->SetAuthType(6);
  ctx_->SetBussType(5);
  ctx_->SetExtraData("edu");
  EXPECT_EQ(context->GetAuthTypeOverride(), 6);
  EXPECT_EQ(context->GetBussTypeOverride(), 5u);
  EXPECT_EQ(context->GetExtraDataOverride(), "edu");

  morvane::av::AVContextEnterRoomImpl check;
  std::string text;
  // State 2 passes and leaves the text empty; state 1 is refused with a message.
  EXPECT_EQ(check.CheckState(2, &text), 0);
  EXPECT_EQ(text, "");
  EXPECT_EQ(check.CheckState(1, &text), 1101);
  EXPECT_EQ(text, "AVContext did not start");
}

class CountingLogCallback : public morvane::av::AVLogCallback {
 public:
  void OnLog(const char* text, std::uint32_t length) override {
    // Four writer threads log at the same time, so the count needs the lock.
    std::lock_guard<std::mutex> g(mu);
    // Other code may log as well; only this test's own lines are counted.
    if (std::string(text, length).find("edu-line") != std::string::npos) ++lines;
  }
  std::mutex mu;
  int lines = 0;
};

TEST_F(EduExtensionTest, LogCallbackTakesLinesFromEveryThread) {
  auto callback = std::make_shared<CountingLogCallback>();
  EXPECT_EQ(ctx_->SetLogCallback(1, callback), 1101);  // unbound
  ctx_->Bind(-1);
  ASSERT_EQ(ctx_->SetLogCallback(1, callback), 0);
  // The first callback opens the writer, and these are the arguments it was opened with. 0x3200000
  // bytes is 50 MiB.
  LogWriter::OpenArgs args = LogWriter::GetInstance()->LastOpenForTesting();
  EXPECT_TRUE(args.enable);
  EXPECT_TRUE(args.console);
  EXPECT_EQ(args.directory, "");
  EXPECT_FALSE(args.report);
  EXPECT_EQ(args.maxFileSize, 0x3200000);
  EXPECT_TRUE(args.application);

  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([] {
      for (int i = 0; i < 50; ++i) AVLOG(1, "ZERIZA", "edu-line %d", i);
    });
  }
  // A second callback replaces the first while lines are written; the writer is not reopened.
  auto second = std::make_shared<CountingLogCallback>();
  // Swapped while the writers may still be running. The 0 passed here must not close the writer,
  // which the `enable` check further down confirms.
  EXPECT_EQ(ctx_->SetLogCallback(0, second), 0);
  // The counters are read without their lock below, which is sound only after every writer has
  // been joined.
  for (std::thread& t : writers) t.join();
  // Which callback gets a given line depends on timing, but the sum does not: 4 threads times 50
  // lines make 200, so no line was lost or counted twice.
  EXPECT_EQ(callback->lines + second->lines, 200);
  EXPECT_TRUE(LogWriter::GetInstance()->LastOpenForTesting().enable);
  // The writer is shared by the whole process. Opening it again with logging off and no
  // application callback detaches it from this test's objects.
  LogWriter::GetInstance()->Open(false, false, "", nullptr, LogWriter::kDefaultMaxFileSize,
                                 nullptr);
}

TEST_F(EduExtensionTest, EndpointMediaVideo) {
  // Without an endpoint the answer is false, and the log line tells this case apart from a member
  // that simply has no media video.
  EXPECT_FALSE(endpoint_->HasMediaVideo());
  EXPECT_EQ(lines_->Count("HasMediaVideo endpoint_impl is null"), 1);
  avclient_test::FakeEduEndpoint member("m", 7);
  member.media = true;
  endpoint_->Bind(&member);
  EXPECT_TRUE(endpoint_->HasMediaVideo());
  EXPECT_EQ(lines_->Count("HasMediaVideo 1"), 1);
  // The member lives on the stack and the extension keeps its address, so it is unbound before it
  // goes out of scope.
  endpoint_->Bind(nullptr);
}

}  // namespace
