// The media engine's audio side against the audio engine stand-in of tests/support: bring-up by
// audio category, device selection, the audio parameter record, the processing switches, the
// data operations, the two sinks wired at bring-up and the audio branch of the receive path.
// Each case runs in its own process (the clock, the log writer and the module's values).

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MediaEngine/MediaEngine/CMultiMediaEngine.h"
#include "MediaEngine/MediaEngine/MEAudioEngineEntry.h"
#include "MediaEngine/tests/support/EngineFixture.h"
#include "MediaEngine/tests/support/FakeAudioEngine.h"

namespace {

using lantrel_test::FakeAudioEngine;

// Puts a fake pipeline factory and a fake audio engine into the component registry, so that the
// real CMultiMediaEngine of each case works against them. Cases steer the fake through its public
// fields, holding its mutex, and then read back its list of calls and the captured log.
class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& registry = platform::ComponentRegistry::instance();
    registry.put<IVideoPipelineFactory>(kVideoPipelineFactoryName, pipeline_);
    registry.put<IMEAudioEngineEntry>(kMEAudioEngineEntryName, audio_);
    {
      std::lock_guard<std::mutex> lock(audio_->mu);
      // The USB device has number 1 in both lists; the selection case relies on text and number
      // pointing at different entries.
      audio_->speakers = {{"Built-in", "spk-0"}, {"USB Headset", "spk-usb"}};
      audio_->mics = {{"Built-in Mic", "mic-0"}, {"USB Mic", "mic-usb"}};
    }
  }
  // The engines go first, while the sink they were given and the fake behind them still exist; the
  // registry's own references go last.
  void TearDown() override {
    for (CMultiMediaEngine* e : engines_) e->Release();
    audio_.reset();
    platform::ComponentRegistry::instance().clearForTesting();
  }
  // Returns an engine that has a sink and a user but no audio yet; cases call InitAudEngine
  // themselves. The fixture keeps the pointer and releases it in TearDown, so a case that releases
  // an engine itself must also take it out of engines_.
  CMultiMediaEngine* Create(std::uint32_t category = 0, bool subVideo = false) {
    morvane::av::IMultiMediaEngine* e = nullptr;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(::CreateMultiMediaEngine(u"", &e, category, false, subVideo, 0));
    auto* engine = static_cast<CMultiMediaEngine*>(e);
    engine->SetSink(&room_);
    // The upper 32 bits are 7 and the lower 1001, which the bring-up case finds again as SetUserID
    // 1001 7.
    engine->SetSelfUin((std::uint64_t{7} << 32) | 1001);
    engines_.push_back(engine);
    return engine;
  }
  // The arguments mostly differ from one another, so a swapped pair shows up in the expected
  // calls: 3 and 2 must arrive as SetRsFecParam 3 2, and 11 and 33 in two different calls. Only
  // dwDSP varies, so two records with the same dsp are equal.
  static morvane::av::MEAudioParam Param(std::uint32_t dsp) {
    morvane::av::MEAudioParam p;
    p.dwSampleRate = 48000;
    p.dwCodecType = 0x100A;
    p.dwChannels = 2;
    p.dwBitrate = 32000;
    p.dwDuration = 40;
    p.dwFecArg1 = 10;
    p.dwFecArg2 = 3;
    p.dwFecArg3 = 2;
    p.dwCodecArg1 = 11;
    p.dwCodecArg3 = 33;
    p.cAGC = 1;
    p.cNS = 1;
    p.cRS = 1;
    p.dwJitterMinMaxDelay = 200;
    p.dwJitterMaxMaxDelay = 800;
    p.dwJitterDropScale = 50;
    p.dwJitterMinDelay = 60;
    p.dwDSP = dsp;
    return p;
  }

  // Declared before audio_, whose initialiser takes the address of this object's clock. Advancing
  // that clock therefore moves the fake engine's time as well.
  lantrel_test::AvLogCapture log_;
  std::shared_ptr<lantrel_test::FakePipelineFactory> pipeline_ =
      std::make_shared<lantrel_test::FakePipelineFactory>();
  std::shared_ptr<FakeAudioEngine> audio_ = std::make_shared<FakeAudioEngine>(&log_.clock());
  lantrel_test::RecordingMediaSink room_;
  std::vector<CMultiMediaEngine*> engines_;
};

TEST_F(AudioTest, BringUpByAudioCategory) {
  // Categories 1 and 4 expect the same settings; category 5 expects none of the four calls.
  struct Row {
    std::uint32_t category;
    std::vector<std::string> settings;
  } rows[] = {
      {0,
       {"SetPreferredAudioFormat 16000 1", "SetBitRate 20000", "SetCodec 0x1006",
        "SetPacketSpan 20"}},
      {1,
       {"SetPreferredAudioFormat 48000 2", "SetBitRate 25000", "SetCodec 0x100A",
        "SetPacketSpan 40"}},
      {4,
       {"SetPreferredAudioFormat 48000 2", "SetBitRate 25000", "SetCodec 0x100A",
        "SetPacketSpan 40"}},
      {5, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.category);
    // The fake is shared by all rows, so the calls of the row before must go first.
    audio_->ClearCalls();
    CMultiMediaEngine* engine = Create(row.category);
    ASSERT_TRUE(engine->InitAudEngine());
    std::vector<std::string> settings;
    for (const std::string& c : audio_->Calls()) {
      // A position of 0 from rfind with start 0 means the text begins with the prefix. The filter
      // keeps the order of the calls, so the comparison below checks order as well as values.
      if (c.rfind("SetPreferred", 0) == 0 || c.rfind("SetBitRate", 0) == 0 ||
          c.rfind("SetCodec", 0) == 0 || c.rfind("SetPacketSpan", 0) == 0) {
        settings.push_back(c);
      }
    }
    EXPECT_EQ(settings, row.settings);
    // The log runs on over all rows; the count of 0 holds for the earlier ones only because
    // category 5 comes last.
    EXPECT_EQ(log_.Count("may be GameScene  gAudioCategory = 5"), row.category == 5 ? 1 : 0);
    // The order of the bring-up around the settings.
    const std::vector<std::string> calls = audio_->Calls();
    // Gives the position of the first matching call, or the list's size when there is none. A
    // missing call thus sorts after every real one.
    auto at = [&](const std::string& c) {
      return std::find(calls.begin(), calls.end(), c) - calls.begin();
    };
    EXPECT_LT(at("SetLogCallback"), at("InitEngine"));
    EXPECT_LT(at("InitEngine"), at("SetUserID 1001 7"));
    EXPECT_LT(at("SetNetworkSink"), at("StartEngine"));
    EXPECT_LT(at("SetSpeechNotify"), at("StartEngine"));
    EXPECT_LT(at("StartEngine"), at("EnableRecvStat 1"));
    // A missing right-hand call would satisfy the comparisons above, so the last link of the chain
    // is checked for presence; that also proves StartEngine and the two sink calls were made.
    EXPECT_NE(at("EnableRecvStat 1"), static_cast<long>(calls.size()));

    EXPECT_FALSE(engine->InitAudEngine()) << "already up";
    engine->UnInitAudEngine();
    EXPECT_EQ(audio_->CallsStartingWith("Reserved27").size(), 1u);
    const std::vector<std::string> down = audio_->Calls();
    // Reads the tail of the list, so nothing may follow these five calls. The engine stops before
    // its sinks are taken away, and they are gone before it is uninitialised.
    EXPECT_EQ(std::vector<std::string>(down.end() - 5, down.end()),
              (std::vector<std::string>{"Reserved27", "StopEngine", "SetNetworkSink null",
                                        "SetSpeechNotify null", "UninitEngine"}));
    // Released here so that the next row starts from nothing; clearing the list keeps TearDown
    // from releasing it twice.
    engine->Release();
    engines_.clear();
  }
  // Each row must have given its instance back.
  EXPECT_EQ(audio_->Refs(), 0);
}

TEST_F(AudioTest, WithoutAnAudioEngineNothingComesUp) {
  // SetUp has registered both fakes, so the registry is emptied and only the pipeline put back.
  // The media engine must still be created, with each audio call refusing by itself.
  platform::ComponentRegistry::instance().clearForTesting();
  platform::ComponentRegistry::instance().put<IVideoPipelineFactory>(kVideoPipelineFactoryName,
                                                                     pipeline_);
  CMultiMediaEngine* engine = Create();
  EXPECT_FALSE(engine->InitAudEngine());
  EXPECT_FALSE(engine->SetAudParam(Param(0)));
  // One line in total after the two refused calls above.
  EXPECT_EQ(log_.Count("m_pAudioEngine == null"), 1);
  EXPECT_EQ(engine->GetDynamicVolume(std::uint64_t{5}), 0) << "no instance: 0, not a log result";
  EXPECT_EQ(log_.Count("no pinst"), 1);
  EXPECT_FALSE(engine->EnableNS(true));
  EXPECT_EQ(log_.Count("EnableNS(1) pAudioEngine=NULL"), 1);
  std::int32_t count = 0;
  EXPECT_FALSE(engine->GetAudioDeviceCount(true, &count));
  EXPECT_EQ(engine->GetLoopbackStatus(), "");
}

TEST_F(AudioTest, DevicesAreSelectedByTheirTextBeforeTheirNumber) {
  CMultiMediaEngine* engine = Create();
  morvane::av::MEStreamSelect select;
  // Number 0 and the text disagree on purpose: mic-usb is number 1, and 1 must be selected.
  select.micIndex = 0;
  select.micId = u"mic-usb";
  select.speakerIndex = 1;  // no text: the number
  ASSERT_TRUE(engine->StartStream(3, &select));
  EXPECT_EQ(audio_->CallsStartingWith("SelCapDev"), std::vector<std::string>{"SelCapDev 1"});
  EXPECT_EQ(audio_->CallsStartingWith("SelOutDev"), std::vector<std::string>{"SelOutDev 1"});
  EXPECT_EQ(audio_->CallsStartingWith("EnableMic"), std::vector<std::string>{"EnableMic 1"});

  struct Row {
    std::u16string id;
    bool result;
    std::vector<std::string> selected;
  } rows[] = {
      {u"spk-usb", true, {"SelOutDev 1"}},
      {u"spk-gone", false, {}},
      {u"", true, {"SelOutDev -1"}},
  };
  for (const Row& row : rows) {
    audio_->ClearCalls();
    EXPECT_EQ(engine->SelectAudioDeviceById(true, row.id), row.result);
    EXPECT_EQ(audio_->CallsStartingWith("SelOutDev"), row.selected);
  }
  std::u16string name;
  std::u16string id;
  // With first argument 0 the answer comes from the microphone list; index 1 is its second entry.
  ASSERT_TRUE(engine->GetDeviceInfo(0, 1, &id, &name));
  EXPECT_EQ(name, u"USB Mic");
  EXPECT_EQ(id, u"mic-usb");
  EXPECT_EQ(engine->GetDeviceCount(1), 2u);
  engine->StopStream(3);
  // The loop above cleared the list, so this EnableMic comes from StopStream and not from the
  // start.
  EXPECT_EQ(audio_->CallsStartingWith("EnableMic").back(), "EnableMic 0");
}

TEST_F(AudioTest, TheParameterRecordAppliesOnceUntilTearDown) {
  CMultiMediaEngine* engine = Create();
  ASSERT_TRUE(engine->InitAudEngine());
  // Drops the settings made by bring-up itself, so the counts below belong to SetAudParam alone.
  audio_->ClearCalls();
  // 0x05030BB8 splits into the bytes 05 and 03 and the low half 0x0BB8, which is 3000. The
  // expected values 5.000, 3.000 and 3.000 fit these in order, the last one divided by 1000.
  ASSERT_TRUE(engine->SetAudParam(Param(0x05030BB8)));
  const std::vector<std::string> dsp = audio_->CallsStartingWith("SetDspParam");
  EXPECT_EQ(dsp, (std::vector<std::string>{"SetDspParam DSP1.0 preAGCdy 2 5.000",
                                           "SetDspParam DSP1.0 preVADkind 2 3.000",
                                           "SetDspParam DSP1.0 preAGCvvolmax 2 3.000"}));
  // Each call must appear exactly once, in whatever order.
  for (const char* call : {"SetPreferredAudioFormat 48000 2", "SetBitRate 32000", "SetCodec 0x100A",
                           "SetPacketLossPercentage 10", "SetRsFecParam 3 2", "Reserved14 11",
                           "SetPacketSpan 40", "Reserved13 33", "Reserved39 0", "EnableAGC 1",
                           "EnableNS 1", "EnableVAD 0", "EnableRecvStat 0", "EnableFecMerge 1",
                           "SetJitterMinDelay 60", "SetJitterParams 200 800 50"}) {
    EXPECT_EQ(audio_->CallsStartingWith(call).size(), 1u) << call;
  }
  EXPECT_EQ(log_.Count("has been set by server:dy[5.000000]vadkind[3.000000]fbmax[3.000000]"), 1);

  audio_->ClearCalls();
  // An equal record is refused before it reaches the audio engine: the answer is false, one line
  // is logged and no call is made.
  EXPECT_FALSE(engine->SetAudParam(Param(0x05030BB8)));
  EXPECT_EQ(log_.Count("[INFO] audio Param is same"), 1);
  EXPECT_TRUE(audio_->Calls().empty());
  // Runs into the same comparison with the stored record, so the running count of the line goes to
  // 2.
  engine->ReapplyAudParam();
  EXPECT_EQ(log_.Count("[INFO] audio Param is same"), 2);

  // Differs from the stored record only in its DSP value, which is enough for it to be applied.
  EXPECT_TRUE(engine->SetAudParam(Param(0)));
  EXPECT_TRUE(audio_->CallsStartingWith("SetDspParam").empty()) << "DSP 0 sets none";

  engine->UnInitAudEngine();
  ASSERT_TRUE(engine->InitAudEngine());
  // The same record as the last one accepted; it would be refused if the stored copy had outlived
  // the tear-down.
  EXPECT_TRUE(engine->SetAudParam(Param(0))) << "tear-down forgot the stored record";
}

TEST_F(AudioTest, SwitchesAndLoopback) {
  CMultiMediaEngine* engine = Create();
  ASSERT_TRUE(engine->InitAudEngine());
  EXPECT_TRUE(engine->EnableNS(true));
  EXPECT_TRUE(engine->IsNSEnabled());
  EXPECT_TRUE(engine->EnableVAD(true));
  EXPECT_TRUE(engine->IsVADEnable());
  EXPECT_TRUE(engine->EnableMicAGC(false));
  EXPECT_FALSE(engine->IsMicAGCEnabled());
  EXPECT_TRUE(engine->EnableAEC(true));
  // Expected to stay false although EnableAEC(true) has just answered true; the two results are
  // checked separately.
  EXPECT_FALSE(engine->IsAECEnabled());
  EXPECT_EQ(log_.Count("EnableNS(1) nRet[0]"), 1);
  EXPECT_TRUE(engine->EnableLoopback(true));
  EXPECT_EQ(engine->GetLoopbackStatus(),
            "{\"used_buffer_size\":\"320\", \"capacity_buffer_size\":\"9600\", "
            "\"time_iobuffer\":\"20\"}");
  {
    std::lock_guard<std::mutex> lock(audio_->mu);
    // The first EnableLoopback succeeded, so the next can fail only if the engine asks for the
    // interface again on each call.
    audio_->missingInterfaces.insert("velm_loopback");
  }
  EXPECT_FALSE(engine->EnableLoopback(true));
  EXPECT_EQ(log_.Count("GetEngineInterface failed "), 1);
}

// Counts its calls through userData, which must point to an int that lives as long as the
// registration.
int AudDataFn(int, unsigned char*, int*, VELM_AACLIB_SDK::CVELMDataInterface::audio_param*,
              VELM_AACLIB_SDK::CallbackContext* context) {
  ++*static_cast<int*>(context->userData);
  return 0;
}

TEST_F(AudioTest, DataOperationsKeepTheirSourceBounds) {
  CMultiMediaEngine* engine = Create();
  int calls = 0;
  struct Row {
    const char* what;
    // The three registration operations accept one source more than the others, 8 against 7.
    int accepted;  // the highest source passed on
    std::function<int(int)> op;
  } rows[] = {
      {"register", 8,
       [&](int s) { return engine->RegisterAudioDataCallback(s, AudDataFn, &calls); }},
      {"unregister", 8, [&](int s) { return engine->UnregisterAudioDataCallback(s, AudDataFn); }},
      {"unregister all", 8, [&](int s) { return engine->UnregisterAllAudioDataCallback(s); }},
      {"source", 7, [&](int s) { return engine->SetAudioDataSrc(s, true); }},
      {"format", 7,
       [&](int s) { return engine->SetAudioDataFormatOf(s, morvane::av::MEAudioFormat{}); }},
      {"gain", 7, [&](int s) { return engine->SetAudioDataVolumeOf(s, AudDataFn, 0.5F); }},
      {"dB gain", 7, [&](int s) { return engine->SetAudioDataDBVolumeOf(s, AudDataFn, 3); }},
  };
  // Tries each limit from both sides: the highest accepted source answers 0 and the one after it
  // -1. The register row comes first, so the unregister row finds the function on source 8.
  for (const Row& row : rows) {
    EXPECT_EQ(row.op(row.accepted), 0) << row.what;
    EXPECT_EQ(row.op(row.accepted + 1), -1) << row.what;
  }
  // The source is valid here, so it is the null function that is refused.
  EXPECT_EQ(engine->RegisterAudioDataCallback(2, nullptr, nullptr), -1);
  float volume = 0;
  EXPECT_EQ(engine->GetAudioDataVolumeOf(2, AudDataFn, nullptr), -1);
  EXPECT_EQ(engine->GetAudioDataVolumeOf(2, AudDataFn, &volume), 0);
  // The registered function is called from the engine's own thread.
  ASSERT_EQ(engine->RegisterAudioDataCallback(5, AudDataFn, &calls), 0);
  // One function is reached and the counter goes from 0 to 1, so the earlier registrations did not
  // call it by themselves.
  EXPECT_EQ(audio_->RunDataCallbacks(5), 1);
  EXPECT_EQ(calls, 1);
}

TEST_F(AudioTest, ExternalOperationsWithoutADataInterface) {
  {
    std::lock_guard<std::mutex> lock(audio_->mu);
    // Set before the engine is created, so the data interface is absent from the start.
    audio_->missingInterfaces.insert("velm_do");
  }
  CMultiMediaEngine* engine = Create();
  // 640 bytes are 20 ms of sound at 16000 Hz, one channel, 16 bits: 16000 × 0.02 × 2.
  std::uint8_t pcm[640] = {};
  EXPECT_EQ(engine->FillExternalAudioFrame(pcm, sizeof pcm, 16000, 1, 16), 0xFFFFFFFFu);
  EXPECT_EQ(engine->EnableExternalCap(true), 0xFFFFFFFFu);
  EXPECT_FALSE(engine->IsEnableExternalCap());
  EXPECT_EQ(engine->EnableExternalRnd(true), 0xFFFFFFFFu);
  EXPECT_FALSE(engine->IsEnableExternalRnd());
  EXPECT_EQ(engine->ExternalPullRndBuffer(pcm, sizeof pcm, 16000, 1, 16), 0xFFFFFFFFu);
  EXPECT_EQ(engine->RegisterAudioDataCallback(1, AudDataFn, nullptr), -1);
  EXPECT_EQ(log_.Count("CMultiMediaEngine::FillExternalAudioFrame NULL == m_pAudDataObserver"), 1);
  // Each operation logs once under its own name; the class prefix keeps EnableExternalCap apart
  // from IsEnableExternalCap.
  for (const char* op : {"EnableExternalCap", "IsEnableExternalCap", "EnableExternalRnd",
                         "IsEnableExternalRnd", "ExternalPullRndBuffer"}) {
    EXPECT_EQ(log_.Count(std::string("CMultiMediaEngine::") + op + " NULL == m_pAudDataObserver"),
              1)
        << op;
  }
}

TEST_F(AudioTest, TheSubVideoEngineMakesAnInstanceOnlyForTheEngineStatistics) {
  CMultiMediaEngine* engine = Create(0, true);
  EXPECT_EQ(audio_->Refs(), 0);
  // Creating the engine already logged the refusal once; InitAudEngine below adds the second line,
  // and neither takes an instance.
  const int refused = log_.Count("sub video do not need VELM_WinDLL_CreateInstanceConfigStr.");
  EXPECT_EQ(refused, 1) << "the ability blobs were not fetched";
  EXPECT_FALSE(engine->InitAudEngine());
  EXPECT_EQ(log_.Count("sub video do not need VELM_WinDLL_CreateInstanceConfigStr."), 2);
  EXPECT_EQ(audio_->Refs(), 0);
  char text[64] = {};
  // The statistics are the exception: this call creates the instance, which the engine then keeps,
  // as the count of 1 shows.
  EXPECT_TRUE(engine->GetEngineStat(text, static_cast<int>(sizeof text)));
  EXPECT_STREQ(text, "fake engine stat");
  EXPECT_EQ(audio_->Refs(), 1);
  EXPECT_EQ(audio_->CallsStartingWith("CreateInstance"),
            std::vector<std::string>{"CreateInstance"});
}

// The two sinks the bring-up registers: the engine's packets reach the room framed, at the
// packet span on the engine's clock; its events arrive as room events.
TEST_F(AudioTest, PacketsAndEventsReachTheRoom) {
  CMultiMediaEngine* engine = Create();
  ASSERT_TRUE(engine->InitAudEngine());
  // Category 0 uses a packet span of 20 ms, so three steps of 20 ms cover several spans.
  for (int i = 0; i < 3; ++i) log_.clock().advanceMs(20);
  // The packet may arrive on another thread, so the case polls, taking the sink's lock for each
  // look.
  ASSERT_TRUE(lantrel_test::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(room_.mu);
    return !room_.packets.empty();
  }));
  {
    std::lock_guard<std::mutex> lock(room_.mu);
    const std::vector<std::uint8_t>& p = room_.packets[0].bytes;
    // Six bytes of framing and 40 of payload: bytes 4 and 5 are both 1, and the payload starts at
    // byte 6 with 0x5A.
    ASSERT_EQ(p.size(), 46u);
    EXPECT_EQ(p[4], 1);
    EXPECT_EQ(p[5], 1);
    EXPECT_EQ(p[6], 0x5A);
  }
  EXPECT_EQ(audio_->Notify(2, 1001, 7), 0);
  EXPECT_EQ(audio_->Notify(3, 0, 0), 0);
  EXPECT_EQ(audio_->Notify(6, 120, 0), 0);
  {
    std::lock_guard<std::mutex> lock(room_.mu);
    // Three notifications lead to only two room events, in this order.
    EXPECT_EQ(room_.events, (std::vector<std::pair<int32_t, int32_t>>{{13, 0}, {18, 0}}));
    ASSERT_FALSE(room_.eventMembers.empty());
    // The member is put together from the notification's two words, 1001 as the lower and 7 as the
    // upper half.
    EXPECT_EQ(room_.eventMembers[0], (std::uint64_t{7} << 32) | 1001);
  }
  engine->UnInitAudEngine();
  // After the tear-down the fake has no sink to send to.
  EXPECT_EQ(audio_->SendPacketNow({1, 2, 3}, 0), -2) << "the engine let its sink go";
}

TEST_F(AudioTest, ReceivedAudioReachesTheEngineUnlessBringUpHoldsIt) {
  CMultiMediaEngine* engine = Create();
  // Four bytes of time stamp, lowest byte first, so 10 20 30 40 reads as 0x40302010; then two
  // framing bytes and the payload 9, 8, 7.
  std::vector<std::uint8_t> packet = {0x10, 0x20, 0x30, 0x40, 1, 1, 9, 8, 7};
  const std::uint64_t sender = (std::uint64_t{3} << 32) | 77;
  EXPECT_TRUE(engine->ReceiveNetData(0, sender, 1, packet.data(), 9, nullptr))
      << "taken also before bring-up";
  // The packet was answered as taken, yet nothing was passed on or stored: after bring-up only the
  // second packet turns up.
  EXPECT_TRUE(audio_->ReceivedPackets().empty());
  ASSERT_TRUE(engine->InitAudEngine());
  {
    std::lock_guard<std::mutex> lock(audio_->mu);
    // The play position is planted in the fake, under the same 64-bit sender number that the
    // packet carries.
    audio_->lastPlay[sender] = {1234, 5678};
  }
  EXPECT_TRUE(engine->ReceiveNetData(0, sender, 2, packet.data(), 9, nullptr));
  std::vector<FakeAudioEngine::Received> got = audio_->ReceivedPackets();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, (std::vector<std::uint8_t>{9, 8, 7}));
  EXPECT_EQ(got[0].uidLo, 77u);
  EXPECT_EQ(got[0].uidHi, 3u);
  EXPECT_EQ(got[0].capTimeStamp, 0x40302010u);
  std::int32_t cap = 0;
  std::int32_t sys = 0;
  engine->GetLastPlayTimeStamp(sender, &cap, &sys);
  EXPECT_EQ(cap, 1234);
  EXPECT_EQ(sys, 5678);

  // A packet that arrives while the tear-down holds the audio engine lock is dropped, and
  // answered as taken.
  std::atomic<int> answered{-1};
  {
    std::lock_guard<std::mutex> lock(audio_->mu);
    // The hook runs inside StopEngine, in the middle of UnInitAudEngine. It is set under the
    // fake's lock, which is let go again before the tear-down starts.
    audio_->onStopEngine = [&] {
      std::thread other([&] {
        // answered starts at -1, so a hook that never ran can be told from a packet that was
        // refused with 0.
        answered = engine->ReceiveNetData(0, sender, 3, packet.data(), 9, nullptr) ? 1 : 0;
      });
      // Joining inside the hook makes the case hang if ReceiveNetData waits for the tear-down, so
      // it also shows that the call returns at once.
      other.join();
    };
  }
  engine->UnInitAudEngine();
  EXPECT_EQ(answered.load(), 1);
  EXPECT_EQ(audio_->ReceivedPackets().size(), 1u) << "dropped, the engine never saw it";
}

// A sender's play position comes from the audio engine's decode channel for it: once the engine
// drops the channel (its sender fell silent or left the room) the sender has no figures, however
// many members came and went before.
TEST_F(AudioTest, ASenderWhoLeftHasNoPlayFigures) {
  CMultiMediaEngine* engine = Create();
  ASSERT_TRUE(engine->InitAudEngine());
  std::vector<std::uint8_t> packet = {0x10, 0x20, 0x30, 0x40, 1, 1, 9, 8, 7};
  const std::uint64_t stays = (std::uint64_t{3} << 32) | 77;
  // Differs from the other sender only in the lower word, so a mix-up of the two would show in the
  // figures.
  const std::uint64_t leaves = (std::uint64_t{3} << 32) | 78;
  {
    std::lock_guard<std::mutex> lock(audio_->mu);
    audio_->lastPlay[stays] = {100, 200};
    audio_->lastPlay[leaves] = {300, 400};
  }
  for (std::uint64_t sender : {stays, leaves}) {
    EXPECT_TRUE(engine->ReceiveNetData(0, sender, 1, packet.data(), 9, nullptr));
  }
  std::uint32_t first = 0, second = 0;
  ASSERT_TRUE(engine->GetUserFigures(leaves, &first, &second));
  EXPECT_EQ(first, 300u);
  EXPECT_EQ(second, 400u);

  {
    std::lock_guard<std::mutex> lock(audio_->mu);
    // Stands for the audio engine dropping this sender's decode channel; the media engine is not
    // told about it.
    audio_->lastPlay.erase(leaves);
  }
  EXPECT_FALSE(engine->GetUserFigures(leaves, &first, &second)) << "a member gone keeps figures";
  // Preset to -1, a value the fake never holds here, to show that the outputs are left untouched
  // when there are no figures.
  std::int32_t cap = -1, sys = -1;
  engine->GetLastPlayTimeStamp(leaves, &cap, &sys);
  EXPECT_EQ(cap, -1);
  EXPECT_EQ(sys, -1);
  // The other sender must keep its own figures after the first is gone.
  ASSERT_TRUE(engine->GetUserFigures(stays, &first, &second));
  EXPECT_EQ(first, 100u);
  EXPECT_EQ(second, 200u);

  // The figures' interface belongs to the instance: once the instance is gone there are none,
  // and a new instance (here at the same address) is asked again.
  engine->SetAudioCategory(0);
  // Setting the category has dropped the instance, although 0 is the category the engine was
  // created with.
  EXPECT_FALSE(engine->GetUserFigures(stays, &first, &second)) << "no instance";
  {
    std::lock_guard<std::mutex> lock(audio_->mu);
    // With the interface withheld, a pointer kept from the old instance would be the only way to
    // still get figures.
    audio_->missingInterfaces.insert("velm_engine_stat_interface_id");
  }
  char text[256] = {};
  engine->GetEngineStat(text, static_cast<int>(sizeof text));  // makes the instance again
  EXPECT_FALSE(engine->GetUserFigures(stays, &first, &second))
      << "the old instance's interface was kept";
  {
    std::lock_guard<std::mutex> lock(audio_->mu);
    // The refusal must not be remembered: once the interface is back, the next query finds it
    // without a new instance, and the fake still holds 100 and 200 for this sender.
    audio_->missingInterfaces.clear();
  }
  ASSERT_TRUE(engine->GetUserFigures(stays, &first, &second));
  EXPECT_EQ(first, 100u);
  engine->UnInitAudEngine();
}

}  // namespace
