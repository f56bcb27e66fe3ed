// The talk topology over fake nodes: creation failures, the graph it builds and rebuilds, the
// demultiplexer's channels into the mixer's inputs, the by-name methods, lifecycle repeats, the
// microphone's delayed stop, the device format and the paused packet path. One process per case:
// the node factories, the data observer port, the Core Audio unit and the clock are process-wide.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/AudioUnitCapture.h"
#include "libSpeechEngine/AudioUnitGenericImpl.h"
#include "libSpeechEngine/AudioUnitRender.h"
#include "libStreamFramework/Tee.h"
#include "libStreamFramework/Topo.h"
#include "libVELM/FECDecParser.h"
#include "libVELM/FECEnc.h"
#include "libVELM/PNDec.h"
#include "libVELM/PNEnc.h"
#include "libVELM/PNTopo.h"
#include "libVELM/dmx.h"
#include "libVELM/tests/support/TopoFakes.h"
#include "libVELM/tests/support/VelmFakes.h"
#include "platform/Clock.h"
#include "tests/peer/velm/TalkCodec.h"
#include "tests/peer/velm/TalkLink.h"

using namespace VELM_AACLIB_SDK;
using namespace velm_test;

namespace {

std::mutex gTopoLinesMu;
std::vector<std::string> gTopoLines;
void TopoCapture(const char* line) {
  std::lock_guard<std::mutex> g(gTopoLinesMu);
  gTopoLines.emplace_back(line);
}
int TopoLogged(const std::string& text) {
  std::lock_guard<std::mutex> g(gTopoLinesMu);
  int n = 0;
  for (const auto& l : gTopoLines) n += l.find(text) != std::string::npos;
  return n;
}

CAudCapBase* NoCapture() { return nullptr; }
CAudRndBase* NoRender() { return nullptr; }

class TopologyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CVELMExtLog::SetCallback(&TopoCapture);
    platform::audio::Config config;
    config.backend = platform::audio::BackendKind::kNull;
    AudioUnitGenericImpl::GetInstance()->SetDeviceConfig(config);
    InstallTopoFakes(&fakes, &observer);
  }
  void TearDown() override {
    RemoveTopoFakes();
    CVELMExtLog::SetCallback(nullptr);
  }
  TopoFakes fakes;
  TopoObserver observer;
};

// The graph node wrapping `node` (its notify target).
CTopoNode* GraphNode(CParserBase* node) {
  return node != nullptr ? dynamic_cast<CTopoNode*>(node->GetNotify()) : nullptr;
}

using LinkKind = std::tuple<std::string, std::string, std::string, std::string>;

// Every link from the receive and send chains, channel pins folded into "i".
std::set<LinkKind> LinkKinds(CPnTopo& topo, std::vector<CParserBase*>* channelNodes) {
  std::vector<CParserBase*> nodes;
  nodes.push_back(topo.NetSrc()->Node());
  nodes.push_back(topo.Dmx());
  nodes.push_back(topo.Mix()->Node());
  nodes.push_back(topo.Tee());
  nodes.push_back(topo.RenderNode());
  nodes.push_back(topo.CaptureNode());
  nodes.push_back(topo.Prep()->Node());
  nodes.push_back(topo.AuxInMix()->Node());
  nodes.push_back(topo.AutoEnc()->Node());
  nodes.push_back(topo.PnEnc());
  nodes.push_back(topo.NetSink()->Node());
  nodes.push_back(topo.FecEnc());
  nodes.push_back(topo.Aec()->Node());
  for (int i = 0; i < CPnTopo::kChannels; ++i) {
    const CPnTopo::Channel& ch = topo.ChannelAt(i);
    for (CParserBase* n :
         {static_cast<CParserBase*>(ch.fecDec), static_cast<CParserBase*>(ch.pnDec),
          ch.jitter->Node(), ch.autoDec->Node()}) {
      nodes.push_back(n);
      channelNodes->push_back(n);
    }
  }
  std::set<LinkKind> kinds;
  for (CParserBase* n : nodes) {
    CTopoNode* g = GraphNode(n);
    if (g == nullptr) continue;
    for (int pin = 0; pin < g->GetOutputCount(); ++pin) {
      const CTopoNode::Pin& p = g->OutputPinForTesting(pin);
      if (p.peer == nullptr) continue;
      const bool channelPin = std::string(n->GetName()) == "dmx" ||
                              std::string(p.peer->GetParser()->GetName()) == "mix";
      kinds.insert({n->GetName(), channelPin ? "i" : std::to_string(pin),
                    p.peer->GetParser()->GetName(), channelPin ? "i" : std::to_string(p.peerPin)});
    }
  }
  return kinds;
}

TEST_F(TopologyTest, MissingDeviceNodesSurfaceAtInit) {
  struct Case {
    bool noCapture;
    int expected;
  };
  for (const Case c :
       {Case{true, static_cast<int>(0x80010000u)}, Case{false, static_cast<int>(0x80010003u)}}) {
    if (c.noCapture) {
      SetCaptureCreatorsForTesting({&NoCapture});
    } else {
      SetRenderCreatorsForTesting({&NoRender});
    }
    CPnTopo topo;
    EXPECT_EQ(topo.CreateResult(), c.expected);
    EXPECT_EQ(topo.Init(), c.expected);
    EXPECT_EQ(GraphNode(topo.NetSrc()->Node()), nullptr) << "nothing is built";
    EXPECT_EQ(topo.Init(), c.expected) << "every Init returns the stored code";
    if (c.noCapture) {
      // The pass-through operations answer without their node instead of reaching it.
      EXPECT_EQ(topo.SetCapProcFlag(1), static_cast<int>(0x80000001u));
      EXPECT_EQ(topo.SetCapProcGain(65535), static_cast<int>(0x80000001u));
      EXPECT_EQ(topo.SetAGCFactor(2), static_cast<int>(0x80000001u)) << "no prep was made";
      EXPECT_EQ(topo.SetPlayVolume(50), 0.5f) << "the mixer was made before the capture node";
    }
    InstallTopoFakes(&fakes, &observer);
  }
}

TEST_F(TopologyTest, UninitAndInitRebuildTheSameGraph) {
  CPnTopo topo;
  ASSERT_EQ(topo.Init(), 0);
  std::vector<CParserBase*> first;
  const auto kinds = LinkKinds(topo, &first);
  EXPECT_EQ(kinds.size(), 16u);
  EXPECT_TRUE(kinds.count({"tee", "1", "CAecmAec", "1"}));
  EXPECT_TRUE(kinds.count({"AudioUnitCapture", "0", "CAecmAec", "0"}));
  EXPECT_TRUE(kinds.count({"AutoDec", "i", "mix", "i"}));
  // Channel i's decoder feeds mixer input i and demultiplexer output i feeds channel i.
  for (int i = 0; i < CPnTopo::kChannels; ++i) {
    const CPnTopo::Channel& ch = topo.ChannelAt(i);
    EXPECT_EQ(GraphNode(ch.autoDec->Node())->OutputPinForTesting(0).peerPin, i);
    EXPECT_EQ(GraphNode(topo.Dmx())->OutputPinForTesting(i).peer, GraphNode(ch.fecDec));
  }
  EXPECT_EQ(GraphNode(topo.Dmx())->GetOutputCount(), 6) << "no channel 6";

  ASSERT_EQ(topo.Uninit(), 0);
  ASSERT_EQ(topo.Init(), 0);
  std::vector<CParserBase*> second;
  EXPECT_EQ(LinkKinds(topo, &second), kinds);
  EXPECT_EQ(second, first) << "the channel nodes are the same objects";
}

TEST_F(TopologyTest, PacketOfTheSixthTalkerReachesMixerInputFive) {
  CPnTopo topo;
  ASSERT_EQ(topo.Init(), 0);
  ASSERT_EQ(topo.Start(), 0);
  for (std::uint32_t user = 1; user <= 6; ++user) {
    for (const auto& p : peer::velm::talkStream(1000 + user, 0, 3, 0)) {
      ASSERT_EQ(fakes.netSrc->Push(p.bytes, p.uid), 0);
    }
  }
  const auto& channels = topo.Dmx()->Channels();
  int channelOfLast = -1;
  for (size_t i = 0; i < channels.size(); ++i) {
    if (channels[i].uid == 1006) channelOfLast = static_cast<int>(i);
  }
  ASSERT_EQ(channelOfLast, 5);
  std::vector<int> pins;
  {
    std::lock_guard<std::mutex> g(fakes.mix->mu);
    pins = fakes.mix->inputPins;
  }
  EXPECT_NE(std::find(pins.begin(), pins.end(), 5), pins.end());
  {
    std::lock_guard<std::mutex> g(fakes.decoders[5]->mu);
    EXPECT_FALSE(fakes.decoders[5]->inputPins.empty()) << "channel 5's decoder carried it";
  }
  EXPECT_EQ(topo.Stop(), 0);
}

TEST_F(TopologyTest, ByNameMethods) {
  CPnTopo topo;
  std::int16_t two = 3;
  EXPECT_EQ(call_method_index(topo.GetContext(), get_method_index(topo.GetContext(), "SetScene"),
                              &two, 2),
            -1);
  EXPECT_EQ(TopoLogged("[ERROR] SetScene("), 1);
  EXPECT_EQ(TopoLogged("Mac  Support SetScene"), 0) << "the unit is not reached";
  std::int32_t scene = 0;
  EXPECT_EQ(call_method_index(topo.GetContext(), get_method_index(topo.GetContext(), "SetScene"),
                              &scene, 4),
            0);
  EXPECT_EQ(TopoLogged("Mac  Support SetScene"), 1);
  const char* names[] = {"PauseEngine",        "SetScene",           "GetScene",
                         "AcquireAudioDevice", "ReleaseAudioDevice", "ClearAudioRecvState",
                         "GetBufSizeToPlay"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(get_method_index(topo.GetContext(), names[i]), i);
}

TEST_F(TopologyTest, SecondInitAndStartOnlyLog) {
  CPnTopo topo;
  ASSERT_EQ(topo.Init(), 0);
  EXPECT_EQ(topo.Init(), 0);
  EXPECT_EQ(TopoLogged(" PNTopo -- Already Initialized.\n"), 1);
  ASSERT_EQ(topo.Start(), 0);
  EXPECT_EQ(topo.Start(), 0);
  EXPECT_EQ(TopoLogged(" PNTopo -- Already Started.\n"), 1);
  EXPECT_EQ(observer.workerStarts, 1);
  EXPECT_EQ(topo.Stop(), 0);
  EXPECT_EQ(observer.workerStops, 1);
}

TEST_F(TopologyTest, MicOffSetsTheDelayedStopOnlyAfter2001Ms) {
  platform::ManualClock clock;
  platform::Clock::setProcessClockForTesting(&clock);
  {
    CPnTopo topo;
    ASSERT_EQ(topo.Init(), 0);
    ASSERT_EQ(topo.Start(), 0);
    clock.advanceMs(2000);
    EXPECT_EQ(topo.EnableMic(false), 0);
    EXPECT_EQ(observer.delayedStops, 0);
    EXPECT_FALSE(fakes.prep->sendSwitch);
    clock.advanceMs(1);
    EXPECT_EQ(topo.EnableMic(false), 0);
    EXPECT_EQ(observer.delayedStops, 1);
    EXPECT_EQ(topo.EnableMic(true), 0);
    EXPECT_TRUE(fakes.prep->sendSwitch);
    EXPECT_TRUE(fakes.aux->micOpen);
    // External capture data keeps the send switch on with the microphone off.
    observer.captureData = true;
    EXPECT_EQ(topo.EnableMic(false), 0);
    EXPECT_TRUE(fakes.prep->sendSwitch);
    // The destructor stops the started topology (its thread is joined before the nodes go).
  }
  platform::Clock::setProcessClockForTesting(nullptr);
}

CAudCapBase* DeviceCapture() { return CAudioUnitCapture::Create(); }
CAudRndBase* DeviceRender() { return CAudioUnitRender::Create(); }

// Waits (at most 10 s of real time) for `done`, advancing the manual clock by one 20-ms device
// period and running the device's due periods before each look.
bool RunPeriodsUntil(platform::ManualClock& clock, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    clock.advanceMs(20);
    AudioUnitGenericImpl::GetInstance()->FlushDevicesForTesting();
    std::this_thread::yield();
  }
  return done();
}

// The capture side with the sound device layer's silent device on the manual clock: it starts
// with the topology (engine readiness needs a capture start), is parked while nobody uses the
// microphone, so no capture frame reaches the send chain's first node (where the echo canceller
// and pre-processing run) while playout goes on, and runs again as soon as the microphone opens
// or the data observer feeds external capture data.
TEST_F(TopologyTest, CaptureRunsOnlyWhileTheMicrophoneIsUsed) {
  platform::ManualClock clock;
  platform::Clock::setProcessClockForTesting(&clock);
  SetCaptureCreatorsForTesting({&DeviceCapture});
  SetRenderCreatorsForTesting({&DeviceRender});
  {
    CPnTopo topo;
    ASSERT_EQ(topo.Init(), 0);
    ASSERT_EQ(topo.Start(), 0);
    CAudCapBase* capture = topo.CaptureNode();
    CAudRndBase* render = topo.RenderNode();
    CTopoNode* captureGraph = GraphNode(capture);
    ASSERT_NE(captureGraph, nullptr);
    CTopoNode* first = captureGraph->OutputPinForTesting(0).peer;
    ASSERT_NE(first, nullptr);
    auto* sendNode = dynamic_cast<FakeNode*>(first->GetParser());
    ASSERT_NE(sendNode, nullptr) << first->GetParser()->GetName();
    auto frames = [&] {
      std::lock_guard<std::mutex> g(sendNode->mu);
      return static_cast<int>(sendNode->inputPins.size()) - sendNode->eosInputs;
    };
    auto parked = [&] { return topo.IsCaptureParked() && !capture->IsStarted(); };

    EXPECT_TRUE(capture->IsStarted());
    ASSERT_TRUE(RunPeriodsUntil(clock, parked)) << "the closed microphone parks the capture side";
    EXPECT_TRUE(render->IsDevStarted());
    const int whileClosed = frames();
    for (int i = 0; i < 100; ++i) {
      clock.advanceMs(20);
      AudioUnitGenericImpl::GetInstance()->FlushDevicesForTesting();
    }
    EXPECT_EQ(frames(), whileClosed) << "capture passes with the microphone closed";
    EXPECT_TRUE(render->IsDevStarted());

    // Opening starts it at once; it stays while the microphone is open.
    ASSERT_EQ(topo.EnableMic(true), 0);
    EXPECT_TRUE(capture->IsStarted());
    EXPECT_FALSE(topo.IsCaptureParked());
    EXPECT_TRUE(RunPeriodsUntil(clock, [&] { return frames() > whileClosed + 5; }));
    clock.advanceMs(1000);
    AudioUnitGenericImpl::GetInstance()->FlushDevicesForTesting();
    EXPECT_TRUE(capture->IsStarted());

    // Closing parks it again.
    ASSERT_EQ(topo.EnableMic(false), 0);
    EXPECT_TRUE(RunPeriodsUntil(clock, parked));
    EXPECT_TRUE(render->IsDevStarted());

    // External capture data is sent with the microphone off, so capture runs for it.
    observer.captureData = true;
    ASSERT_EQ(topo.EnableMic(false), 0);
    EXPECT_TRUE(capture->IsStarted());
    const int withData = frames();
    EXPECT_TRUE(RunPeriodsUntil(clock, [&] { return frames() > withData + 30; }));
    EXPECT_FALSE(topo.IsCaptureParked());
  }
  ResetNodeCreatorsForTesting();
  // The sound backend's device thread runs on this clock: it goes before the clock does.
  AudioUnitGenericImpl::GetInstance()->ClearAllState();
  platform::Clock::setProcessClockForTesting(nullptr);
}

TEST_F(TopologyTest, PreferredFormatRightAfterConstructionIsApplied) {
  CPnTopo topo;
  EXPECT_EQ(topo.SetPreferredAudioFormat(48000, 2), 0);
  EXPECT_EQ(TopoLogged(" Audio Format to be set -- Sample rate: 48000, Channels: 2"), 1);
  EXPECT_EQ(fakes.aec->outRate, 48000);
  EXPECT_EQ(topo.SetPreferredAudioFormat(48000, 2), 0);
  EXPECT_EQ(TopoLogged(" Audio Format to be set"), 1) << "the same call again returns at once";
}

TEST_F(TopologyTest, SendFormatOtherThanTheDeviceGoesToTheEchoCanceller) {
  CPnTopo topo;
  EXPECT_EQ(topo.SetPreferredAudioFormat(16000, 1), 0);
  EXPECT_EQ(TopoLogged("Set Output Format of Capture-node Failed"), 1);
  EXPECT_EQ(fakes.aec->outRate, 16000);
  EXPECT_EQ(fakes.aec->outChannels, 1);
  int rate = 0, channels = 0;
  EXPECT_EQ(topo.GetAudioFormat(&rate, &channels), 0);
  EXPECT_EQ(rate, 16000);
  EXPECT_EQ(channels, 1);
}

TEST_F(TopologyTest, PausedEngineDropsOnlyPacketsWithAUserId) {
  CPnTopo topo;
  const std::uint8_t packet[14] = {};
  EXPECT_EQ(topo.PauseEngine(), 0);
  EXPECT_TRUE(observer.paused);
  std::int32_t delay = -1;
  EXPECT_EQ(topo.ReceiveNetPacket(packet, 14, 7, 0, &delay, 0), 0);
  EXPECT_TRUE(fakes.netSrc->received.empty());
  EXPECT_EQ(topo.ReceiveNetPacket(packet, 14), 0);
  EXPECT_EQ(fakes.netSrc->received, std::vector<std::string>{"2:14"});
  observer.paused = false;
  fakes.netSrc->playDelay = 33;
  EXPECT_EQ(topo.ReceiveNetPacket(packet, 14, 7, 1, &delay, 0), 0);
  EXPECT_EQ(fakes.netSrc->received.back(), "6:14:" + std::to_string((1ull << 32) | 7));
  EXPECT_EQ(delay, 33);
}

TEST_F(TopologyTest, BufferToPlayNeedsAStartedTopology) {
  CPnTopo topo;
  EXPECT_EQ(topo.GetBufSizeToPlay(), 0);
  EXPECT_EQ(fakes.render->bufSizeCalls, 0);
  ASSERT_EQ(topo.Init(), 0);
  ASSERT_EQ(topo.Start(), 0);
  EXPECT_EQ(topo.GetBufSizeToPlay(), 3840);
  EXPECT_EQ(topo.Stop(), 0);
}

TEST_F(TopologyTest, UninitOfAStartedTopologyStopsItFirst) {
  CPnTopo topo;
  ASSERT_EQ(topo.Init(), 0);
  ASSERT_EQ(topo.Start(), 0);
  EXPECT_EQ(topo.Uninit(), 0);
  EXPECT_FALSE(topo.IsStarted());
  EXPECT_EQ(observer.workerStops, 1);
  EXPECT_EQ(fakes.netSrc->Push("x", 1), -1) << "no graph node is left to deliver through";
}

TEST_F(TopologyTest, StopEndsAPauseAndTheQualityThread) {
  CPnTopo topo;
  ASSERT_EQ(topo.Init(), 0);
  ASSERT_EQ(topo.Start(), 0);
  topo.PauseEngine();
  EXPECT_EQ(topo.Stop(), 0);
  EXPECT_FALSE(observer.paused);
  EXPECT_EQ(observer.wakes, 1);
  EXPECT_FALSE(topo.IsStarted());
  // A second start after the stop runs again.
  ASSERT_EQ(topo.Start(), 0);
  EXPECT_EQ(topo.Stop(), 0);
}

}  // namespace

namespace {

// One talk packet in ten lost, never two in a Reed-Solomon group of 3 with 2 repairs: inside the
// graph the FEC decoder rebuilds each into a block of its output pool, and every talk frame
// reaches the jitter buffer.
TEST_F(TopologyTest, LostTalkPacketsAreRebuiltInTheGraph) {
  CPnTopo topo;
  ASSERT_EQ(topo.Init(), 0);
  ASSERT_EQ(topo.Start(), 0);
  CFECEncParser enc;
  velm_test::FakeNotify notify;
  enc.SetNotify(&notify);
  enc.SetRsFecParam(3, 2);
  enc.StartParser();
  int talk = 0;
  std::int64_t seq = 0;
  for (const auto& p : peer::velm::talkStream(77, 0, 30, 0)) {
    CDatBuf* in = velm_test::PacketBuffer(p.bytes);
    in->m_llMediaTime = seq++;  // the packetiser's sequence number
    enc.ProcessInput(0, in);
    in->Release();
    auto outs = velm_test::CollectAll(enc);
    for (CDatBuf* o : outs) {
      const std::string bytes = velm_test::Bytes(o);
      const bool isTalk = (static_cast<std::uint8_t>(bytes[0]) >> 4) == 0;
      if (isTalk && talk++ % 10 == 5) continue;  // lost on the way
      ASSERT_EQ(fakes.netSrc->Push(bytes, 77), 0);
    }
    velm_test::ReleaseAll(&outs);
  }
  EXPECT_EQ(talk, 30);
  std::lock_guard<std::mutex> g(fakes.jitters[0]->mu);
  EXPECT_EQ(static_cast<int>(fakes.jitters[0]->inputPins.size()) - fakes.jitters[0]->eosInputs, 30);
}

// A group of long talk packets (1900 bytes): its repairs are wrapped into blocks of the FEC
// encoder's output pool and reach the network sink, whose own input asks for 1275 bytes.
TEST_F(TopologyTest, RepairsOfLongPacketsReachTheNetworkSink) {
  CPnTopo topo;
  ASSERT_EQ(topo.Init(), 0);
  ASSERT_EQ(topo.SetCodec(0x1006, false), 0);
  ASSERT_EQ(topo.SetRsFecParam(3, 2, false), 0);
  ASSERT_EQ(topo.Start(), 0);
  CTopoNode* fecEnc = GraphNode(topo.FecEnc());
  ASSERT_NE(fecEnc, nullptr);
  peer::velm::TalkPacket talk;
  talk.uid = 77;
  talk.flags = 0x3F;
  talk.payloads = {std::string(1900, 'p')};
  for (int i = 0; i < 3; ++i) {
    talk.seq = static_cast<std::uint16_t>(i);
    CDatBuf* in = velm_test::PacketBuffer(peer::velm::encodeTalk(talk));
    in->m_llMediaTime = i;
    fecEnc->Deliver(0, in);
    in->Release();
  }
  std::lock_guard<std::mutex> g(fakes.netSink->mu);
  EXPECT_EQ(fakes.netSink->inputPins.size(), 5u) << "3 talk packets and 2 repairs";
}

}  // namespace
