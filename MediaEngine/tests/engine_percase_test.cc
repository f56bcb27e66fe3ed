// The media engine object: creation and ordered teardown, ability detection from the probes,
// streams, commands, the decode sessions' answers, and weak holders racing the last release.
// Each case runs in its own process (the module's audio category, degree flag, the registry).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "MediaEngine/MediaEngine/CMultiMediaEngine.h"
#include "MediaEngine/MediaEngine/MEAudioEngineEntry.h"
#include "MediaEngine/MediaEngine/MediaEngineModule.h"
#include "MediaEngine/VideoCtrl/CVideoEncSession.h"
#include "MediaEngine/VideoCtrl/CVideoSession.h"
#include "MediaEngine/tests/support/AvLogCapture.h"
#include "MediaEngine/tests/support/FakeAudioEngine.h"
#include "MediaEngine/tests/support/FakeVideoPipeline.h"
#include "MediaEngine/tests/support/RecordingMediaSinks.h"
#include "avbase/common/AVObjectPtr.h"
#include "platform/ComponentRegistry.h"

namespace {

// The macroblock rate is width times height over 256, times 15 frames. For 320 x 240 that is 76800
// / 256 = 300, then 300 * 15 = 4500. The integer division comes first, so a size that is not a
// multiple of 256 pixels rounds down, and a zero width or height gives a rate of 0.
CodecAbility EnAbility(int w, int h, int profile) {
  CodecAbility a;
  a.maxWidth = w;
  a.maxHeight = h;
  a.maxMbPerSecond = w * h / 256 * 15;
  a.maxFrameRate = 15;
  a.maxCodecType = profile;
  return a;
}

// The engine finds its video pipeline and audio engine through the process-wide registry, so the
// fakes go in before a test creates an engine. Tests keep the shared pointers to change the probes
// or read the fakes' counters afterwards.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    factory_ = std::make_shared<lantrel_test::FakePipelineFactory>();
    factory_->probes[kProbeSoftwareEncoder] = EnAbility(320, 240, 5);
    factory_->probes[kProbeSoftwareDecoder] = EnAbility(320, 240, 5);
    // A hardware probe of size zero leaves the hardware entries of the ability table unsupported,
    // so tests start without hardware decoding unless they replace this value.
    factory_->probes[kProbeHardwareDecoder] = EnAbility(0, 0, 5);
    auto& registry = platform::ComponentRegistry::instance();
    registry.put<IVideoPipelineFactory>(kVideoPipelineFactoryName, factory_);
    audio_ = std::make_shared<lantrel_test::FakeAudioEngine>();
    // These three bytes come back as the first ability blob. No second blob is set, which is why
    // the ability test expects its size to be 0.
    audio_->blobs[0] = {1, 2, 3};
    registry.put<IMEAudioEngineEntry>(kMEAudioEngineEntryName, audio_);
  }
  void TearDown() override { platform::ComponentRegistry::instance().clearForTesting(); }
  // The caller owns the one reference on the returned engine and must end with Release. The
  // arguments fix audio category 3 and degree-fixed true, which the creation test reads back. The
  // check is an EXPECT because gtest's ASSERT macros need a void function, so a failed creation is
  // recorded and a null pointer can come back.
  CMultiMediaEngine* Create(bool subVideo = false) {
    morvane::av::IMultiMediaEngine* engine = nullptr;
    EXPECT_TRUE(::CreateMultiMediaEngine(u"/tmp/cfg", &engine, 3, true, subVideo, 0));
    return static_cast<CMultiMediaEngine*>(engine);
  }

  // As the first member, the capture is constructed before SetUp runs and destroyed after the two
  // fakes below it.
  lantrel_test::AvLogCapture log_;
  std::shared_ptr<lantrel_test::FakePipelineFactory> factory_;
  std::shared_ptr<lantrel_test::FakeAudioEngine> audio_;
};

// Reads the single digit after the key in each captured line, in log order, so '3' becomes 3. A
// step number of two digits would be cut to its first digit.
std::vector<int> EnTeardownOrder(lantrel_test::AvLogCapture& log) {
  std::vector<int> order;
  for (const std::string& line : log.Lines()) {
    const std::string key = "~CMultiMediaEngine for exitroom anr ";
    auto at = line.find(key);
    if (at != std::string::npos) order.push_back(line[at + key.size()] - '0');
  }
  return order;
}

TEST_F(EngineTest, CreateAndDestroyLogTheEightStepsInOrder) {
  for (bool withStreams : {false, true}) {
    SCOPED_TRACE(withStreams);
    // The capture keeps its lines across both rounds. The second round starts with the first
    // round's 8 steps already logged and erases that many from the front before comparing.
    const int before = static_cast<int>(EnTeardownOrder(log_).size());
    CMultiMediaEngine* engine = Create();
    EXPECT_EQ(GetMEAudioCategory(), 3u);
    EXPECT_TRUE(GetIsDegreeFixed());
    EXPECT_EQ(audio_->Refs(), 1) << "the ability blobs reference the audio engine";
    if (withStreams) {
      EXPECT_TRUE(engine->StartStream(1, nullptr));
      EXPECT_TRUE(engine->StartStream(2, nullptr));
      auto session = std::make_unique<CVideoSession>(1, 0, 0);
      ASSERT_EQ(session->Init(0, nullptr, engine), 1);
      // With a decode session still in the map, teardown itself has to stop it. Only the second
      // round adds one, hence the single decoder stop line expected at the end.
      engine->AddDecodeSessionForTesting(0, std::move(session));
    }
    // This is the only reference, so the destructor has run by the time the call returns and its
    // log lines can be read at once.
    EXPECT_TRUE(engine->Release());
    std::vector<int> order = EnTeardownOrder(log_);
    order.erase(order.begin(), order.begin() + before);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(audio_->Refs(), 0) << "the destructor drops the audio engine";
  }
  EXPECT_EQ(log_.Count("CreateMultiMediaEngine audioCategory[3] isDegreeFixed[1]"), 2);
  EXPECT_EQ(log_.Count("CODEC_CONTROL. Video Decoder. Stop."), 1);
}

TEST_F(EngineTest, AbilityTablesFollowTheProbes) {
  struct Row {
    const char* name;
    CodecAbility enc, dec, hw;
    // Indexes into the ability table for one probe, with one entry per profile from the probe's
    // highest down to 3. Encoder profile 4 therefore gives {4, 2}, for profiles 4 and 3.
    std::vector<int> encEntries, decEntries, hwEntries;  // highest profile first
  } rows[] = {
      {"software profile 5, no hardware",
       EnAbility(320, 240, 5),
       EnAbility(320, 240, 5),
       EnAbility(0, 0, 5),
       {6, 4, 2},
       {7, 5, 3},
       {}},
      {"encoder profile 4",
       EnAbility(320, 240, 4),
       EnAbility(320, 240, 3),
       EnAbility(0, 1200, 5),
       {4, 2},
       {3},
       {}},
      {"hardware 1920 x 1200",
       EnAbility(320, 240, 5),
       EnAbility(320, 240, 5),
       EnAbility(1920, 1200, 5),
       {6, 4, 2},
       {7, 5, 3},
       {12, 11, 10}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The probes must be set before Create, because each new engine builds its table from the
    // values it finds then.
    factory_->probes[kProbeSoftwareEncoder] = r.enc;
    factory_->probes[kProbeSoftwareDecoder] = r.dec;
    factory_->probes[kProbeHardwareDecoder] = r.hw;
    CMultiMediaEngine* engine = Create();
    EngineAbility a;
    EXPECT_FALSE(engine->GetEngineAbility(nullptr));
    ASSERT_TRUE(engine->GetEngineAbility(&a));
    // Marks the entries a row accounts for, so that the remaining ones can be checked as
    // unsupported below.
    std::vector<bool> filled(EngineAbility::kAbilities, false);
    auto check = [&](const std::vector<int>& entries, const CodecAbility& probe, int direction,
                     int hardware) {
      for (size_t i = 0; i < entries.size(); ++i) {
        const stVideoAbility& e = a.abilities[entries[i]];
        SCOPED_TRACE(entries[i]);
        filled[entries[i]] = true;
        // Derives the profile from the position: with three entries, i = 0, 1, 2 gives 5, 4, 3,
        // and with two entries it gives 4, 3.
        EXPECT_EQ(e.profile, static_cast<int>(3 + entries.size() - 1 - i));
        EXPECT_EQ(e.direction, direction);
        EXPECT_EQ(e.maxWidth, probe.maxWidth);
        EXPECT_EQ(e.maxHeight, probe.maxHeight);
        EXPECT_EQ(e.maxFrameRate, probe.maxFrameRate);
        EXPECT_EQ(e.maxMbRate, probe.maxMbPerSecond);
        EXPECT_EQ(e.maxBitRate, 5120);
        EXPECT_EQ(e.supported, 1);
        EXPECT_EQ(e.hardware, hardware);
      }
    };
    check(r.encEntries, r.enc, 1, 0);
    check(r.decEntries, r.dec, 2, 0);
    check(r.hwEntries, r.hw, 2, 1);
    // Entries 0 and 1 do not depend on the probes: they stay at profile 2 and 640 x 480 in all
    // three rows, once for each direction. Their rate is 640 * 480 / 256 = 1200 macroblocks at 20
    // frames, or 24000.
    for (int i = 0; i < 2; ++i) {
      const stVideoAbility& e = a.abilities[i];
      filled[i] = true;
      EXPECT_EQ(e.profile, 2);
      EXPECT_EQ(e.direction, i + 1);
      EXPECT_EQ(e.maxHeight, 480);
      EXPECT_EQ(e.maxWidth, 640);
      EXPECT_EQ(e.maxFrameRate, 20);
      EXPECT_EQ(e.maxBitRate, 1024);
      EXPECT_EQ(e.maxMbRate, 24000);
      EXPECT_EQ(e.supported, 1);
    }
    // In the second row this covers the encoder and decoder entries above the probed profiles, and
    // the hardware entries too, since a height of 1200 with a width of 0 does not count as
    // hardware support.
    for (int i = 0; i < EngineAbility::kAbilities; ++i) {
      if (!filled[i]) EXPECT_EQ(a.abilities[i].supported, 0) << "entry " << i;
    }
    const std::string texts[] = {"apple", "oxs", "", "oxs", ""};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a.clientInfo.texts[i + 1], texts[i]);
    ASSERT_EQ(a.blob1Size, 3u);
    EXPECT_EQ(a.blob1[2], 3);
    EXPECT_EQ(a.blob2Size, 0u);
    engine->Release();
  }
  // Counted over the three rows together, so the two without a usable hardware size must not write
  // this line.
  EXPECT_EQ(log_.Count("m_pHd264Dec stVideoAbility[enHd264DecHp].maxsize [1920x1200]"), 1);
}

TEST_F(EngineTest, TheSubVideoEngineLeavesTheAudioEngineAlone) {
  CMultiMediaEngine* engine = Create(true);
  // A sub-video engine takes no reference on the audio engine, so the blob the fixture prepared
  // does not reach the ability data either.
  EXPECT_EQ(audio_->Refs(), 0);
  EngineAbility a;
  ASSERT_TRUE(engine->GetEngineAbility(&a));
  EXPECT_EQ(a.blob1Size, 0u);
  EXPECT_EQ(engine->GetVelmInstance(), nullptr);
  engine->Release();
  EXPECT_EQ(log_.Count("sub video do not need VELM_WinDLL_CreateInstanceConfigStr."), 1);
}

TEST_F(EngineTest, StreamsStartOnceAndStopByKind) {
  CMultiMediaEngine* engine = Create();
  morvane::av::MEStreamSelect first;
  first.micIndex = 4;
  first.speakerIndex = 5;
  first.micId = u"mic-a";
  morvane::av::MEStreamSelect second = first;
  second.micIndex = 9;
  // Both the index and the id differ from the first selection, so a second start that overwrote
  // the stored arguments would show.
  second.micId = u"mic-b";
  EXPECT_TRUE(engine->StartStream(3, &first));
  // Starting a running stream succeeds but changes nothing: the first arguments stay and the start
  // is logged once.
  EXPECT_TRUE(engine->StartStream(3, &second));
  EXPECT_EQ(engine->AudioArgsForTesting().micIndex, 4);
  EXPECT_EQ(engine->AudioArgsForTesting().micId, u"mic-a");
  EXPECT_EQ(log_.Count("StartStream(3, "), 1);
  EXPECT_TRUE(engine->IsStreamStarted(3));

  EXPECT_FALSE(engine->StartStream(5, nullptr));
  EXPECT_FALSE(engine->IsStreamStarted(5));
  // An unknown kind is refused, while stopping a known kind that is not running, as on the next
  // line, counts as success.
  EXPECT_FALSE(engine->StopStreamKind(5));
  EXPECT_TRUE(engine->StopStreamKind(2)) << "not started: nothing to do";
  EXPECT_TRUE(engine->StartStream(2, nullptr));
  EXPECT_TRUE(engine->StopStreamKind(2)) << "started, no decode session";
  EXPECT_FALSE(engine->IsStreamStarted(2));
  EXPECT_TRUE(engine->StopStreamKind(3));
  EXPECT_FALSE(engine->IsStreamStarted(3));
  engine->Release();
}

TEST_F(EngineTest, StoppingDecodingUninitialisesSessionsOutsideTheDecodeLock) {
  CMultiMediaEngine* engine = Create();
  ASSERT_TRUE(engine->StartStream(2, nullptr));
  std::atomic<int> entered{0};
  std::atomic<bool> release{false};
  // Each session's decoder close waits until the test has looked at the engine's map.
  factory_->decoderHook = [&](lantrel_test::FakeDecoder* d) {
    // Holds the decoder inside its close until the release flag is set, which gives the test a
    // moment when a session is certainly being closed.
    d->unInitHook = [&] {
      ++entered;
      while (!release) std::this_thread::yield();
    };
  };
  lantrel_test::RecordingReport report;
  for (uint32_t i = 0; i < 2; ++i) {
    auto session = std::make_unique<CVideoSession>(1, 0, 0);
    ASSERT_EQ(session->Init(static_cast<int>(i), nullptr, engine), 1);
    session->SetReportCallback(&report);
    engine->AddDecodeSessionForTesting(i, std::move(session));
  }
  // Stopping needs its own thread because it blocks in the close hook, and only the test thread
  // sets the flag that lets it go on.
  std::thread stopper([&] { engine->StopStream(2); });
  while (entered.load() == 0) std::this_thread::yield();
  // A session is closing: the map is already empty and its lock free.
  EXPECT_EQ(engine->DecodeSessionCountForTesting(), 0u);
  // Must come before the join, or the stopper would never finish. Once set, a later close passes
  // through the hook without waiting.
  release = true;
  stopper.join();
  EXPECT_EQ(entered.load(), 2);
  EXPECT_EQ(log_.Count("CODEC_CONTROL. Video Decoder. Stop. pSession = "), 2);
  EXPECT_EQ(log_.Count("StopStream(GVStream_VideoDec)"), 1);
  engine->Release();
}

TEST_F(EngineTest, CallMethodAndScenes) {
  CMultiMediaEngine* engine = Create();
  struct Row {
    uint32_t command, value;
    bool answer;
    // The skip value expected after the call. Command 4 stores 7, command 9 is accepted but leaves
    // it at 7, and commands 5 and 0 are refused without touching it.
    uint32_t skip;
  } rows[] = {{4, 7, true, 7}, {9, 8, true, 7}, {5, 9, false, 7}, {0, 1, false, 7}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.command);
    EXPECT_EQ(engine->CallMethod(r.command, r.value), r.answer);
    EXPECT_EQ(engine->SkipFrameForTesting(), r.skip);
  }
  EXPECT_EQ(log_.Count("MECmd_SkipFrame[7]"), 1);
  EXPECT_EQ(engine->GetScene(), 1);
  engine->SetTorvelScene(4);
  engine->SetTorvelRoleType(2);
  EXPECT_EQ(engine->GetScene(), 4);
  EXPECT_EQ(log_.Count("SetTorvelScene = 4"), 1);
  EXPECT_EQ(log_.Count("SetTorvelRoleType = 2"), 1);
  // The number needs more than 32 bits, so storing it in a 32-bit field would cut it to 0x22334455
  // and fail the next check.
  EXPECT_TRUE(engine->SetSelfUin(0x1122334455ull));
  EXPECT_EQ(engine->GetSelfUin(), 0x1122334455ull);
  EXPECT_EQ(engine->SetOption(6, 3), 1);
  EXPECT_TRUE(engine->GetOption6Flag());
  EXPECT_EQ(engine->ChangeAudioCategory(1), 0xFFFFFFFFu);
  EXPECT_EQ(engine->ReservedVideoOp1(), 1);
  EXPECT_EQ(engine->ReservedAudioOp2(), -1);
  std::u16string lists[] = {u"a", u"b"};
  // The two counts are separate: the first list takes two strings, and the second, a null pointer
  // with count 0, must come out empty.
  engine->SetEngineStringLists(2, lists, 0, nullptr);
  EXPECT_EQ(engine->UinListForTesting(0), (std::vector<std::u16string>{u"a", u"b"}));
  EXPECT_TRUE(engine->UinListForTesting(1).empty());
  engine->Release();
}

TEST_F(EngineTest, DecodeFrameInfoAndKeyFrameRequestsReachBothEncoders) {
  CMultiMediaEngine* engine = Create();
  lantrel_test::RecordingMediaSink sink;
  auto session = std::make_unique<CVideoEncSession>(1, &sink);
  ASSERT_EQ(session->Init(1), 1);
  // The raw pointer is taken before ownership moves to the engine. It is valid only until
  // StopStream(1) destroys the session, so nothing may use it after that call.
  CVideoEncSession* s = session.get();
  engine->SetEncodeSessionForTesting(std::move(session));
  engine->StartStream(1, nullptr);
  // The second argument is the value handed on to the main and mini encoders. The later request
  // with 5 must replace 777 in both.
  EXPECT_EQ(engine->OnDecFrameInfo(1, 777, nullptr), 1);
  EXPECT_EQ(s->MainEncoderForTesting()->KeyFrameRequestValueForTesting(), 777);
  EXPECT_EQ(s->MiniEncoderForTesting()->KeyFrameRequestValueForTesting(), 777);
  EXPECT_EQ(engine->SetKeyFrameRequest(5), 1);
  EXPECT_EQ(s->MainEncoderForTesting()->KeyFrameRequestValueForTesting(), 5);
  EXPECT_EQ(s->MiniEncoderForTesting()->KeyFrameRequestValueForTesting(), 5);
  EXPECT_EQ(engine->OnDecEvent(3), 1);
  EXPECT_EQ(engine->OnRequireKeyFrame(3, 1), 1);
  engine->StopStream(1);  // uninitialises and drops the session
  EXPECT_EQ(engine->EncodeSessionForTesting(), nullptr);
  EXPECT_EQ(engine->SetKeyFrameRequest(6), 1) << "no session: still 1";
  engine->Release();
}

TEST_F(EngineTest, TheRoomEngineFindsTheRealEngineAfterStartUp) {
  RegisterMediaEngineModule();
  // The room engine's road: the factory registered under its name.
  auto factory = platform::ComponentRegistry::instance().get<morvane::av::IMultiMediaEngineFactory>(
      morvane::av::kMultiMediaEngineFactoryName);
  ASSERT_TRUE(factory);
  // These arguments differ from the fixture's: audio category 2, degree-fixed false, not
  // sub-video, and background music mode 1, which is read back below.
  morvane::av::IMultiMediaEngine* engine = factory->Create(u"/tmp", 2, false, false, 1);
  ASSERT_NE(dynamic_cast<CMultiMediaEngine*>(engine), nullptr);
  EXPECT_EQ(GetMEBackgroundMusicMode(), 1);
  EXPECT_EQ(audio_->CallsStartingWith("CreateInstance"),
            std::vector<std::string>{"CreateInstanceConfigStr NotMixWithOthers 2"});
  engine->Release();
}

// Promoters race the releases of the last references; two of the releases start from a count
// of 2 at the same time. No promoter may reach a deleted engine (AddressSanitizer).
TEST_F(EngineTest, WeakHoldersNeverPromoteADeletedEngine) {
  // The race depends on thread timing, so it is repeated with a fresh engine to meet more
  // interleavings.
  for (int round = 0; round < 40; ++round) {
    CMultiMediaEngine* engine = Create();
    engine->AddRef();  // count 2: two owners
    morvane::av::AVWeakPtr<morvane::av::IMultiMediaEngine> weak(engine);
    // Holds the promoters and releasers back until the threads exist, so that they start close
    // together.
    std::atomic<bool> go{false};
    std::atomic<int> promoted{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < 3; ++p) {
      threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        // Ends when a promotion fails, which must happen once both owners have released and no
        // promoter still holds a strong pointer. A promoter may hold the last reference, so the
        // engine can be destroyed on any of these threads.
        for (;;) {
          morvane::av::AVObjectPtr<morvane::av::IMultiMediaEngine> strong = weak.Lock();
          if (!strong) break;
          // Calling into the engine makes a wrong promotion touch freed memory, which the
          // sanitizer reports. The scene is still 1 because nothing here sets it.
          if (static_cast<CMultiMediaEngine*>(strong.Get())->GetScene() == 1) ++promoted;
        }
      });
    }
    for (int r = 0; r < 2; ++r) {
      threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        engine->Release();
      });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(weak.Lock()) << "after the last release nothing promotes";
  }
  // Each engine took a reference on the audio engine and gives it back in its destructor, so one
  // leaked engine in the 40 rounds would leave this above 0.
  EXPECT_EQ(audio_->Refs(), 0) << "every engine was destroyed";
}

}  // namespace
