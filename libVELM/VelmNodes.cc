/*
 * Wraps each audio processing node of the engine in a small control object and registers the
 * factories through which the topology creates them. A control holds its node as a member, hands
 * it out through Node() for wiring into the graph, and turns the topology's calls into calls on
 * that node. Getters either ask the node or answer from atomics kept beside it, so a remembered
 * value is the last one requested, not proof of what the node applied. The encoder control instead
 * keeps a whole settings record under a mutex and forwards differences. RegisterVelmNodes has to
 * run before a topology asks for nodes through these factories.
 */
#include "libVELM/VelmNodes.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "libSpeechEngine/AutoDecNode.h"
#include "libSpeechEngine/AutoEncNode.h"
#include "libSpeechEngine/AuxInMix.h"
#include "libSpeechEngine/DspPorts.h"
#include "libSpeechEngine/GainControlPort.h"
#include "libSpeechEngine/aecmaec/AecmAec.h"
#include "libSpeechEngine/aecmaec/AgcFeedbackEvent.h"
#include "libSpeechEngine/jitter.h"
#include "libSpeechEngine/mix.h"
#include "libSpeechEngine/prep.h"
#include "libVELM/NetSink.h"
#include "libVELM/NetSrc.h"
#include "libVELM/TopoNodes.h"

namespace VELM_AACLIB_SDK {
namespace {

// Each control owns its node; the values the node keeps only as a write are remembered here so
// the topology's getters answer what was set.

class CNetSrcNodeCtl final : public CNetSrcCtl {
 public:
  // The pointer is borrowed: the node is a member, so it dies with the control and must not be
  // deleted or used after it.
  CParserBase* Node() override { return &m_node; }
  int Receive(const std::uint8_t* buf, int length) override { return m_node.Receive(buf, length); }
  int Receive(const std::uint8_t* buf, int length, std::uint32_t uidLo, std::uint32_t uidHi,
              std::uint32_t capTimeStamp) override {
    return m_node.Receive(buf, length, uidLo, uidHi, nullptr, capTimeStamp);
  }
  int ReceiveEOS(std::uint32_t uid) override { return m_node.ReceiveEOS(uid); }
  int ReceiveEOS(std::uint32_t uidLo, std::uint32_t uidHi) override {
    return m_node.ReceiveEOS(uidLo, uidHi);
  }
  void SetPlayDelay(int value) override {
    m_nPlayDelay.store(value);
    m_node.SetPlayDelay(value);
  }
  // Answers 0 until SetPlayDelay is first called, without asking the node.
  int GetPlayDelay() override { return m_nPlayDelay.load(); }
  std::uint32_t GetErrorFlags() override {
    return static_cast<std::uint32_t>(m_node.GetErrorFlags());
  }

 private:
  CNetSrc m_node;
  std::atomic<int> m_nPlayDelay{0};
};

// Keeps no copies: the interface has no getter for the callback or the statistics switch, and the
// readings come straight from the node.
class CNetSinkNodeCtl final : public CNetSinkCtl {
 public:
  CParserBase* Node() override { return &m_node; }
  void SetCallback(CNetworkSink* sink) override { m_node.SetNetworkSink(sink); }
  void SetStatEnabled(bool on) override { m_node.EnableRecvStat(on); }
  int GetSendQueuePeak() override { return m_node.GetSendQueuePeak(); }
  std::uint32_t GetErrorFlags() override {
    return static_cast<std::uint32_t>(m_node.GetErrorFlags());
  }

 private:
  CNetSink m_node;
};

// Input count, output weight, anti-DTX level and howling switch are remembered here; user ids,
// comfort-noise counts, loop state and error bits are read from the mixer on each call.
class CMixNodeCtl final : public CMixCtl {
 public:
  CParserBase* Node() override { return &m_node; }
  void SetInputCount(int count) override {
    m_nInputs.store(count);
    m_node.SetInputCount(count);
  }
  int GetMixInputCount() override { return m_nInputs.load(); }
  void SetMute(bool mute) override { m_node.SetSpeakerMute(mute); }
  void SetOutputWeight(int percent) override {
    m_nWeight.store(percent);
    m_node.SetOutputWeight(percent);
  }
  int GetOutputWeight() override { return m_nWeight.load(); }
  std::uint64_t GetInputUserId(int index) override { return m_node.InputUserId(index); }
  // The mixer weighs by user: the weight goes to every input of the user input `index` carries;
  // an input without a user has nobody to weigh.
  void SetInputWeight(int index, float weight, float rampMs, float holdMs) override {
    // The 64-bit user id is split into low and high halves for the mixer. For 0x0000000500000007
    // the call passes 7 and then 5; swapping the halves would address another user.
    const std::uint64_t uid = m_node.InputUserId(index);
    if (uid == 0) return;
    m_node.SetTrackWeight(static_cast<std::uint32_t>(uid), static_cast<std::uint32_t>(uid >> 32),
                          weight, rampMs, holdMs);
  }
  void SetPostAgc(int mode, float db) override { m_node.SetPostAgc(mode, db); }
  void SetAntiDtxLevel(float level) override {
    m_fAntiDtx.store(level);
    m_node.SetDtxCng(level);
  }
  float GetAntiDtxLevel() override { return m_fAntiDtx.load(); }
  void GetCngCounts(int* cngFrames, int* frames) override {
    // Local counters let a caller pass null for either result it does not want, while the mixer
    // still gets two valid pointers.
    int empty = 0, all = 0;
    m_node.DtxCounts(&empty, &all);
    if (cngFrames != nullptr) *cngFrames = empty;
    if (frames != nullptr) *frames = all;
  }
  void SetCngGain(float gain) override { m_node.SetGrCng(gain); }
  void SetHowling(int value) override {
    m_nHowling.store(value);
    m_node.SetHowlingOn(value);
  }
  int GetHowling() override { return m_nHowling.load(); }
  // Unlike GetHowling, which returns the value last set, this reads the mixer's current loop
  // state.
  int GetHowlingState() override { return m_node.LoopStateForTesting(); }
  // The mixer reads the new device format from its downstream types itself.
  void SetOutputFormat(int, int) override { m_node.OnDeviceFormat(); }
  std::uint32_t GetErrorBits() override { return m_node.GetErrorBits(); }

 private:
  CMix m_node;
  // These initial values are what the getters report before any setter runs; they are not sent to
  // the mixer from here.
  std::atomic<int> m_nInputs{4};
  std::atomic<int> m_nWeight{100};
  std::atomic<float> m_fAntiDtx{0.0f};
  std::atomic<int> m_nHowling{0};
};

class CAuxInMixNodeCtl final : public CAuxInMixCtl {
 public:
  CParserBase* Node() override { return &m_node; }
  void SetMicOpen(bool open) override { m_node.SetMicOpen(open); }

 private:
  CAuxInMix m_node;
};

class CPrepNodeCtl final : public CPrepCtl {
 public:
  CParserBase* Node() override { return &m_node; }
  void SetSendSwitch(bool on) override { m_node.SetSendSwitch(on); }
  void SetVAD(bool on) override {
    m_bVad.store(on);
    m_node.EnableVAD(on);
  }
  bool IsVAD() override { return m_bVad.load(); }
  void SetVADKind(int kind) override {
    // A kind outside 0 to 2 is dropped before the store, so GetVADKind keeps answering the last
    // accepted kind and the node is not touched.
    if (kind < 0 || kind > 2) return;
    m_nVadKind.store(kind);
    m_node.SetVADKind(kind);
  }
  int GetVADKind() override { return m_nVadKind.load(); }
  void SetAGC(bool on) override {
    m_bAgc.store(on);
    m_node.EnableAGC(on);
  }
  bool IsAGC() override { return m_bAgc.load(); }
  void SetAGCFactor(int value) override { m_node.SetAGCFactor(value); }
  // The node takes this value only together with the three vvol values, so a change to any one of
  // the four resends the whole set.
  void SetPreAGCDy(int value) override {
    m_nDy.store(value);
    ApplyAgcParams();
  }
  int GetPreAGCDy() override { return m_nDy.load(); }
  void SetHLS(bool on) override {
    m_bHls.store(on);
    m_node.EnableHLS(on);
  }
  bool IsHLS() override { return m_bHls.load(); }
  void SetVvol(int which, float value) override {
    // The check also guards the array index: m_vvol has exactly three elements.
    if (which < 0 || which > 2) return;
    m_vvol[which].store(value);
    ApplyAgcParams();
  }
  // An index out of range gives 0, which a valid entry can hold too, so the result does not tell a
  // caller that the index was wrong.
  float GetVvol(int which) override { return which >= 0 && which <= 2 ? m_vvol[which].load() : 0; }
  void SetAgcFeedback(CParserEventNotify* feedback) override {
    // The cast gives null for a null pointer or for a notifier of another type, and that null is
    // what the node then receives.
    m_node.SetFeedbackEvent(dynamic_cast<CAgcFeedbackEvent*>(feedback));
  }
  void GetDspStats(PrepDspStats* out) override {
    if (out == nullptr) return;
    // The record is taken by value once, so all fields below come from the same read.
    const CPrep::PesvRecord r = m_node.GetPesvRecord();
    *out = PrepDspStats{};
    out->frames = r.frames;
    out->agcFrames = r.agcFrames;
    out->voiceFrames = r.voiceFrames;
    out->agcOn = r.agcOn;
    out->earlySilence = r.earlySilence;
    out->agcGainMode = r.agcGainMode;
    out->inLevel = r.inLevel;
    out->inScore = r.inScore;
    out->inCount = r.inCount;
    out->outLevel = r.outLevel;
    out->outScore = r.outScore;
    out->outCount = r.outCount;
  }
  void GetErrorWords(std::uint32_t* first, std::uint32_t* second) override {
    // Both error words come from static functions of CPrep, so they do not belong to this
    // control's node alone. Either pointer may be null.
    if (first != nullptr) *first = CPrep::GetErrorWord1();
    if (second != nullptr) *second = CPrep::GetErrorWord2();
  }

 private:
  void ApplyAgcParams() {
    // The order differs from the array: the node takes minimum, maximum, then first. With the
    // initial values 0, 15 and 18 and a dy of 0, the call is SetAGCParams(0, 18, 15, 0).
    m_node.SetAGCParams(m_vvol[0].load(), m_vvol[2].load(), m_vvol[1].load(), m_nDy.load());
  }

  CPrep m_node;
  std::atomic<bool> m_bVad{false};
  std::atomic<int> m_nVadKind{2};
  std::atomic<bool> m_bAgc{false};
  std::atomic<bool> m_bHls{false};
  std::atomic<int> m_nDy{0};
  // preAGCvvolmin, preAGCvvolfst, preAGCvvolmax: the node's own defaults.
  std::atomic<float> m_vvol[3] = {0.0f, 15.0f, 18.0f};
};

// Remembers nothing: delay settings go straight to the node, and quality is read back from it.
class CJitterNodeCtl final : public CJitterCtl {
 public:
  CParserBase* Node() override { return &m_node; }
  void SetMinDelay(int ms) override { m_node.SetMinimumDelay(ms); }
  void SetDelayLimits(int floor, int ceiling, int percent) override {
    m_node.SetMaximumDelay(floor, ceiling, percent);
  }
  void SetStatNotify(CParserEventNotify* notify) override { m_node.SetStatNotify(notify); }
  // The decoder's loss counters and the rate come from the decoder node's readers.
  void ReadAndResetQuality(JitterQuality* out) override {
    // Leaving before the read matters: reading clears the node's record, so a null `out` must not
    // use up the figures meant for the next reader.
    if (out == nullptr) return;
    const CJitter::QualityRead q = m_node.ReadAndClearQuality();
    *out = JitterQuality{};
    out->missCount = q.missCount;
    out->uid = q.uin;
    out->peak = q.peak;
    out->recvBitRate = q.recvBitRate;
    out->compression = q.compressTotal;
    out->stretch = q.stretchTotal;
    out->underflow = q.underflowCounter;
    out->concealRuns = q.concealRuns;
  }

 private:
  CJitter m_node;
};

class CAutoDecNodeCtl final : public CAutoDecCtl {
 public:
  CParserBase* Node() override { return &m_node; }
  std::uint32_t GetErrorFlags() override { return m_node.GetErrorFlags(); }
  std::uint32_t GetDecoderStatus() override {
    return static_cast<std::uint32_t>(m_node.GetDecoderStatus());
  }

 private:
  CAutoDec m_node;
};

// Holds the complete encoder settings, so callers can change one field and read back the whole
// record, while the node sees only the groups that differ.
class CAutoEncNodeCtl final : public CAutoEncCtl {
 public:
  CParserBase* Node() override { return &m_node; }
  // The node keeps its own defaults until a setting group is first changed; only the groups
  // a change touched are handed on (the node locks each of its setters itself).
  void UpdateSettings(const std::function<void(AutoEncSettings&)>& change) override {
    AutoEncSettings before;
    AutoEncSettings after;
    {
      // The change runs under the lock, so concurrent updates cannot lose each other's fields. It
      // must not call UpdateSettings, SetFramesPerPacket or GetSettings on this control: the mutex
      // is not recursive and the thread would block on itself. The node's setters run after the
      // lock is released.
      std::lock_guard<std::mutex> g(m_mutex);
      before = m_settings;
      change(m_settings);
      after = m_settings;
    }
    // Values the node takes in one call are compared as a pair, and both are passed when either
    // differs. If a change only raises bitRate from 24000 to 32000, SetBitRate gets 32000 with the
    // unchanged default flag, and no other setter is called.
    if (after.codec != before.codec || after.ignoreCodec != before.ignoreCodec) {
      m_node.SetCodec(after.codec, after.ignoreCodec);
    }
    if (after.bitRate != before.bitRate || after.useDefaultBitRate != before.useDefaultBitRate) {
      m_node.SetBitRate(after.bitRate, after.useDefaultBitRate);
    }
    if (after.internalSampleRate != before.internalSampleRate) {
      m_node.SetInternalSampleRate(after.internalSampleRate);
    }
    if (after.complexity != before.complexity) m_node.SetComplexity(after.complexity);
    if (after.lossPercent != before.lossPercent || after.noLoss != before.noLoss) {
      m_node.SetPacketLossPercentage(after.lossPercent, after.noLoss);
    }
    if (after.rsN != before.rsN || after.rsM != before.rsM) {
      m_node.SetRsFecParam(after.rsN, after.rsM);
    }
    if (after.framesPerPacket != before.framesPerPacket ||
        after.defaultMode != before.defaultMode) {
      m_node.SetFramesPerPacket(after.framesPerPacket, after.defaultMode);
    }
  }
  AutoEncSettings GetSettings() override {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_settings;
  }
  void SetFramesPerPacket(int frames, bool defaultMode) override {
    // Going through UpdateSettings keeps GetSettings in step, and repeating the current values
    // makes no call to the node.
    UpdateSettings([&](AutoEncSettings& s) {
      s.framesPerPacket = frames;
      s.defaultMode = defaultMode;
    });
  }
  std::uint32_t GetEncoderStatus() override { return m_node.GetEncoderStatus(); }
  std::uint32_t GetErrorFlags() override { return m_node.GetErrorFlags(); }

 private:
  std::mutex m_mutex;
  AutoEncSettings m_settings;  // guarded by m_mutex
  CAutoEnc m_node;
};

class CAecNodeCtl final : public CAecCtl {
 public:
  CParserBase* Node() override { return &m_node; }
  void SetNS(bool on) override {
    m_bNs.store(on);
    // The first switch is passed as true on every call; only the second follows `on`.
    m_node.SetSwitches(true, on);
  }
  bool IsNS() override { return m_bNs.load(); }
  void SetOutputFormat(int sampleRate, int channels) override {
    m_node.RequestOutputFormat(sampleRate, channels);
  }
  std::uint32_t GetStatus() override { return m_node.ErrorBits(); }
  int GetAecState(void* record) override {
    if (record == nullptr) return -1;
    // The cast is unchecked: `record` must point to an AecInfoRecord, since the interface carries
    // only a void pointer. Null gives -1, anything else 0.
    m_node.GetAecState(static_cast<AecInfoRecord*>(record));
    return 0;
  }

 private:
  std::atomic<bool> m_bNs{true};
  CAecmAec m_node{true, true};
};

}  // namespace

// Each factory call allocates a new control with a node of its own and hands the raw pointer to
// the caller; nothing here keeps it.
void RegisterVelmNodes() {
  TopoNodeFactories f;
  f.netSrc = [] { return new CNetSrcNodeCtl; };
  f.netSink = [] { return new CNetSinkNodeCtl; };
  f.mix = [] { return new CMixNodeCtl; };
  f.auxInMix = [] { return new CAuxInMixNodeCtl; };
  f.prep = [] { return new CPrepNodeCtl; };
  f.jitter = [] { return new CJitterNodeCtl; };
  f.autoDec = [] { return new CAutoDecNodeCtl; };
  f.aec = [] { return new CAecNodeCtl; };
  f.autoEnc = [] { return new CAutoEncNodeCtl; };
  SetTopoNodeFactories(f);
  SetGainControlFactory(&MakeAgcGainControl);
  // Set on the CMix class through a static function, not on one mixer, so it is not repeated for
  // each control.
  CMix::SetFingerprintFactory(&MakeBandLoopFingerprint);
}

}  // namespace VELM_AACLIB_SDK
