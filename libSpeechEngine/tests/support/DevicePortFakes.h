/*
 * Lets tests run the device layer without a real engine behind it and then check what it reported.
 * Calls from the layer are stored in public fields under a mutex, and answers come from fields the
 * test may set beforehand. Most calls stop there, but a headphone change is passed back to the
 * installed unit, so one route report can lead to a full state switch. The buffer pools and the
 * log collector tie what they hold to their own lifetime: references are released, and the log
 * callback removed, on destruction.
 */
#pragma once
// Recorders standing in for the engine state and the data observer behind the device layer's
// two ports, and a collector of the engine's log lines. Header-only; register in SetUp, clear in
// TearDown.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "libOSCpp/SysLog.h"
#include "libStreamFramework/AudioUnitGeneric.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/EngineStatPort.h"
#include "libStreamFramework/ObserverPort.h"

namespace VELM_AACLIB_SDK::testing {

// Records every report. A headphone route change rebuilds the device state as the engine state
// does: the unit computes the state from the new route and switches to it.
class FakeEngineStat final : public CEngineStatPort {
 public:
  void onReportDeviceErrCode(std::int32_t code) override {
    std::lock_guard<std::mutex> g(mu);
    errCodes.push_back(code);
  }
  // Answers from the flag that OnRouteChange keeps; a test may also set the flag directly to steer
  // the unit's state calculation.
  bool IsHeadphonePluggedIn() override {
    std::lock_guard<std::mutex> g(mu);
    return headphones;
  }
  // Route 3 means headphones and any other code means none. Starting from false, the codes 3, 3, 2
  // give changed = true, false, true, so a repeated route is recorded but does not rebuild.
  void OnRouteChange(int route) override {
    bool changed;
    {
      // The lock is held only for this block. The unit calls back into this object during a
      // switch, for example to OnDevStateSwitched, and the mutex is not recursive, so holding it
      // across the calls below would deadlock.
      std::lock_guard<std::mutex> g(mu);
      routes.push_back(route);
      // Must be worked out before the next line overwrites the old flag.
      changed = headphones != (route == 3);
      headphones = route == 3;
    }
    // Without an installed unit the route is only recorded.
    AudioUnitGeneric* unit = GetAudioUnitGeneric();
    if (changed && unit != nullptr) {
      unit->SwitchToDevState(EDevState(unit->CaluDevState(0, unit->GetDevState(), false)), false);
    }
  }
  void SetRecvNetStream(bool on) override {
    std::lock_guard<std::mutex> g(mu);
    recvNet.push_back(on);
  }
  void OnDevStateSwitched(int state) override {
    std::lock_guard<std::mutex> g(mu);
    devStates.push_back(state);
  }
  void onReportPCMStrmType(int kind, int sampleRate, int channels) override {
    std::lock_guard<std::mutex> g(mu);
    pcmTypes.push_back({kind, sampleRate, channels});
  }
  void onReportDevMeter(int kind, const std::int16_t* values) override {
    std::lock_guard<std::mutex> g(mu);
    // Copies five values, so the caller must pass at least that many and may reuse its array
    // afterwards.
    meters.push_back({kind, std::vector<std::int16_t>(values, values + 5)});
  }
  void onReportAECStrmType(int kind, int sampleRate, int channels) override {
    std::lock_guard<std::mutex> g(mu);
    aecTypes.push_back({kind, sampleRate, channels});
  }
  void RegisterAecNode(CAecmAec* node) override {
    std::lock_guard<std::mutex> g(mu);
    aecNode = node;
  }

  // Receive path.
  bool GetNeedJitterReset() override {
    std::lock_guard<std::mutex> g(mu);
    return needJitterReset;
  }
  void ClearNeedJitterReset() override {
    std::lock_guard<std::mutex> g(mu);
    needJitterReset = false;
  }
  bool IsRecvNetStream() override {
    std::lock_guard<std::mutex> g(mu);
    return recvNetStream;
  }
  std::int32_t GetTargetJitterMs(std::uint64_t uin) override {
    std::lock_guard<std::mutex> g(mu);
    auto it = targetJitter.find(uin);
    // -1 stands for a stream with no target recorded.
    return it == targetJitter.end() ? -1 : it->second;
  }
  void onReportTargetJitterMs(std::uint64_t uin, std::int32_t ms) override {
    std::lock_guard<std::mutex> g(mu);
    // emplace keeps an existing entry: after 100 for one uin, a report of 200 changes nothing, so
    // a target preset by the test stands.
    targetJitter.emplace(uin, ms);
  }
  void onReportJitterStat(const JitterStatRecord& record, std::int32_t, bool,
                          std::int32_t) override {
    std::lock_guard<std::mutex> g(mu);
    jitterStats.push_back(record);
  }
  void SetPlayoutDelayMs(std::int32_t ms) override {
    std::lock_guard<std::mutex> g(mu);
    playoutDelayMs = ms;
  }

  // Guards the fields below. A test that reads them without it must be sure that no other thread
  // is reporting at that moment.
  std::mutex mu;
  bool needJitterReset = false;
  // The answer of IsRecvNetStream, set by the test. SetRecvNetStream does not touch it; those
  // calls go to recvNet.
  bool recvNetStream = true;
  std::map<std::uint64_t, std::int32_t> targetJitter;
  std::vector<JitterStatRecord> jitterStats;
  std::int32_t playoutDelayMs = 0;
  bool headphones = false;
  std::vector<std::int32_t> errCodes;
  std::vector<int> routes;
  std::vector<bool> recvNet;
  std::vector<int> devStates;
  std::vector<std::pair<int, std::vector<std::int16_t>>> meters;
  struct PcmType {
    int kind, sampleRate, channels;
  };
  std::vector<PcmType> pcmTypes;
  std::vector<PcmType> aecTypes;
  // Borrowed: no reference is taken, so it is valid only as long as the registered node.
  CAecmAec* aecNode = nullptr;
};

// Sources switched on by the test; the loopback source is a queue of 16-bit frames.
class FakeObserver final : public CObserverPort {
 public:
  void ReInitRingbufSize(int) override {}
  const char* FormatSrcStatLine(int) override { return ""; }
  bool IsSrcOn(int src) override {
    std::lock_guard<std::mutex> g(mu);
    return on.count(src) != 0;
  }
  int ReadLoopbackSamples(std::int16_t* out, int bytes) override {
    std::lock_guard<std::mutex> g(mu);
    // An empty queue or a front frame that is too short gives -1 and leaves the queue as it was. A
    // frame of 960 samples holds 1920 bytes, so it serves a request for 1920 but not one for 3840.
    if (loopback.empty() || int(loopback.front().size() * 2) < bytes) return -1;
    std::memcpy(out, loopback.front().data(), std::size_t(bytes));
    // The whole frame goes, even when fewer bytes than it holds were asked for.
    loopback.pop_front();
    return 0;
  }
  int LoopbackBufferedBytes() override {
    std::lock_guard<std::mutex> g(mu);
    return int(loopback.size());
  }
  int WriteSrcRingBuf(int src, const void* data, int bytes, int rate, int channels,
                      int bits) override {
    std::lock_guard<std::mutex> g(mu);
    // Keeps the source, size and format only; the samples themselves are not stored.
    written.push_back({src, bytes, rate, channels});
    return 0;
  }
  void PushLoopback(std::size_t samples, std::int16_t value) {
    std::lock_guard<std::mutex> g(mu);
    loopback.emplace_back(samples, value);
  }

  struct Write {
    int src, bytes, rate, channels;
  };
  std::mutex mu;
  std::set<int> on;
  std::deque<std::vector<std::int16_t>> loopback;
  std::vector<Write> written;
};

// Graph buffers with a payload block attached, from two pools, as a graph link hands them out.
class PooledBuffers {
 public:
  // Holds one reference on each pool until the destructor. The block size is set here, before the
  // first Take.
  explicit PooledBuffers(std::int32_t blockBytes) {
    bufs_ = new CDatBufAlloc;
    bufs_->AddRef();
    blocks_ = new CDatBlkAlloc;
    blocks_->AddRef();
    blocks_->SetBlockSize(blockBytes, 0);
  }
  ~PooledBuffers() {
    bufs_->Release();
    blocks_->Release();
  }
  // A copy would share the pool pointers and release them a second time.
  PooledBuffers(const PooledBuffers&) = delete;
  PooledBuffers& operator=(const PooledBuffers&) = delete;
  // One reference for the caller; -1 when a pool fails.
  int Take(CDatBuf** out) {
    CDatBuf* b = nullptr;
    CDatBlk* blk = nullptr;
    if (bufs_->Alloc(&b) != 0) return -1;
    if (blocks_->Alloc(&blk) != 0) {
      // Gives the buffer back when no block can be had, so a failed Take leaks nothing and leaves
      // *out unwritten.
      b->Release();
      return -1;
    }
    b->SetPayload(blk);
    // Drops the reference Alloc gave. The buffer holds its own through SetPayload, so the block
    // lives as long as the buffer needs it.
    blk->Release();
    *out = b;
    return 0;
  }
  // A buffer without a payload (an end of stream).
  int TakeEmpty(CDatBuf** out) { return bufs_->Alloc(out); }

 private:
  CDatBufAlloc* bufs_;
  CDatBlkAlloc* blocks_;
};

// The engine's log lines while installed.
class LogCollector {
 public:
  // The callback and the line store are shared by the whole process, so only one collector should
  // exist at a time: destroying either of two would stop and empty both.
  LogCollector() { CVELMExtLog::SetCallback(&Collect); }
  ~LogCollector() {
    // Uninstalled before the lines are cleared, so that later log output is not left over for the
    // next collector.
    CVELMExtLog::SetCallback(nullptr);
    std::lock_guard<std::mutex> g(Mu());
    Lines().clear();
  }
  // Counts the lines that contain the text, not its occurrences: a line holding it twice adds one.
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> g(Mu());
    return int(std::count_if(Lines().begin(), Lines().end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }

 private:
  static std::mutex& Mu() {
    static std::mutex mu;
    return mu;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Collect(const char* line) {
    std::lock_guard<std::mutex> g(Mu());
    // Stores a copy, so the logger may reuse its buffer after the call.
    Lines().emplace_back(line);
  }
};

}  // namespace VELM_AACLIB_SDK::testing
