/*
 * Imitates the audio engine and its surroundings with real threads, so that code under test meets
 * reports and data callbacks arriving off its own thread. A stream call on AudFakeLogic starts a
 * thread that reports to AudFakeContext, which passes the report to the device manager; AudFakeOp
 * reports microphone and speaker switches to its sink in a similar way. AudNeighbours ties the
 * parts together and publishes them in the component registry. Report threads are kept in lists
 * until Join collects them, and the objects they use must live until then.
 */
#include "av/client/tests/support/FakeAudioNeighbours.h"

#include <algorithm>
#include <cstring>

#include "MediaEngine/include/StatRecords.h"
#include "av/client/AVAudioDeviceMgrImpl.h"
#include "platform/ComponentRegistry.h"

namespace avclient_test {

using morvane::av::AVGAudioDataContext;
using morvane::av::AVGAudioDataFormat;
using morvane::av::AVGAudioDataFunction;

AudFakeLogic::~AudFakeLogic() {
  // Both kinds of thread must end before the members go: the feeder uses this object, and a
  // std::thread destroyed while joinable terminates the process.
  StopFeeding();
  Join();
}

void AudFakeLogic::Note(const std::string& line) {
  std::lock_guard<std::mutex> g(mu_);
  calls_.push_back(line);
}

std::vector<std::string> AudFakeLogic::Calls() {
  std::lock_guard<std::mutex> g(mu_);
  return calls_;
}

// Records the call and, if report is set, sends the answer from a new thread. Two calls without a
// Join between them may report in either order.
void AudFakeLogic::Stream(const char* call, const char* device, int oper) {
  Note(call);
  if (!report) return;
  std::int32_t code = streamCode;
  AudFakeContext* context = context_;
  std::string id = device;
  std::lock_guard<std::mutex> g(mu_);
  threads_.emplace_back(
      [context, id, oper, code] { context->AudioLogic_OnDevice(oper, id, code); });
}

void AudFakeLogic::Join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> g(mu_);
    // The list is emptied under the lock but joined outside it, so a report may lead to another
    // stream call, which needs mu_. A thread added after the swap waits for the next Join.
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
}

bool AudFakeLogic::GetMicVolume(std::uint32_t* out) {
  *out = micVolume;
  return true;
}
bool AudFakeLogic::SetMicVolume(std::uint32_t volume) {
  Note("SetMicVolume " + std::to_string(volume));
  micVolume = std::min<std::uint32_t>(volume, 100);
  return true;
}
bool AudFakeLogic::GetSpeakerVolume(std::uint32_t* out) {
  *out = speakerVolume;
  return true;
}
bool AudFakeLogic::SetSpeakerVolume(std::uint32_t volume) {
  Note("SetSpeakerVolume " + std::to_string(volume));
  speakerVolume = std::min<std::uint32_t>(volume, 100);
  return true;
}

std::int32_t AudFakeLogic::SetAudioCategory(std::uint32_t c) {
  Note("SetAudioCategory " + std::to_string(c));
  category = static_cast<std::int32_t>(c);
  return 0;
}

bool AudFakeLogic::GetMemberTimeStamp(std::uint64_t tinyId, std::uint64_t* out, bool byMember) {
  std::lock_guard<std::mutex> g(mu_);
  // Without byMember the id is ignored and the entry under key 0 is used; a missing entry returns
  // false and leaves the output unwritten.
  auto it = stamps.find(byMember ? tinyId : 0);
  if (it == stamps.end()) return false;
  *out = it->second;
  return true;
}

std::uint32_t AudFakeLogic::GetDynamicVolume(std::uint64_t tinyId) {
  return static_cast<std::uint32_t>(tinyId % 100);
}

std::int32_t AudFakeLogic::SetVoiceChangeType(std::uint32_t type) {
  Note("SetVoiceChangeType " + std::to_string(type));
  return 0;
}

bool AudFakeLogic::GetAudioStat(::AudioStat* out, std::int32_t mode) {
  Note("GetAudioStat " + std::to_string(mode));
  if (stat != nullptr) *out = *stat;
  return true;
}

bool AudFakeLogic::GetAudioQosParam(::AudioQosParam* out) {
  out->codec_type = 4101;
  out->sample_rate = 48000;
  out->bitrate = 32000;
  out->pack_duration = 20;
  out->recn = 3;
  out->recm = 1;
  out->audio_mtu = 1200;
  out->lost = 1;
  out->jitter_min_delay_ms = 60;
  out->jitter_min_max_delay_ms = 200;
  out->jitter_max_max_delay_ms = 1000;
  out->jitter_drop_scale_factor = 150;
  return true;
}

void AudFakeLogic::GetEngineStat(char* buffer, std::uint32_t size) {
  std::snprintf(buffer, size, "engine[ok]\r\n");
}

std::int32_t AudFakeLogic::SetSpeakerAudioVolume(const std::vector<std::uint64_t>& tinyIds,
                                                 const std::vector<float>& volumes,
                                                 const std::vector<float>& timeIns,
                                                 const std::vector<float>& timeOuts) {
  std::string line = "SetSpeakerAudioVolume";
  // tinyIds sets the count, so the other three vectors need at least as many elements. Id 7 with
  // 0.5, 100 and 200 adds " 7:0.50/100/200".
  for (std::size_t i = 0; i < tinyIds.size(); ++i) {
    char part[96];
    std::snprintf(part, sizeof part, " %llu:%.2f/%.0f/%.0f",
                  static_cast<unsigned long long>(tinyIds[i]), volumes[i], timeIns[i], timeOuts[i]);
    line += part;
  }
  Note(line);
  return speakerVolumeCode;
}

// Accepts sources 0 to 12. Functions are kept per source in order of registration, and a repeat
// returns 0 but keeps the first user pointer.
std::int32_t AudFakeLogic::RegistAudioDataCallback(std::uint32_t source, AVGAudioDataFunction fn,
                                                   void* user) {
  if (fn == nullptr || source >= 13) return -1;
  std::lock_guard<std::mutex> g(mu_);
  auto& list = functions_[source];
  for (auto& entry : list) {
    if (entry.first == fn) return 0;  // the engine ignores a function already registered
  }
  list.emplace_back(fn, user);
  return 0;
}

std::int32_t AudFakeLogic::UnregistAudioDataCallback(std::uint32_t source,
                                                     AVGAudioDataFunction fn) {
  std::lock_guard<std::mutex> g(mu_);
  auto& list = functions_[source];
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->first != fn) continue;
    list.erase(it);
    return 0;
  }
  return -1;
}

std::size_t AudFakeLogic::Registered(std::uint32_t source) {
  std::lock_guard<std::mutex> g(mu_);
  return functions_[source].size();
}

std::int32_t AudFakeLogic::SetAudioDataVolume(std::uint32_t source, AVGAudioDataFunction, float) {
  return source > 7 ? -1 : 0;
}

std::int32_t AudFakeLogic::FillExternalAudioFrame(const std::uint8_t*, std::uint32_t length,
                                                  std::uint32_t, std::uint32_t, std::uint32_t) {
  Note("FillExternalAudioFrame " + std::to_string(length));
  return 0;
}

// The length is handed from one function to the next, so each sees what the one before left, and
// result is that of the last. With none registered, calls and result are 0 and length is the size
// of data.
AudFakeLogic::Block AudFakeLogic::Deliver(std::uint32_t source, std::vector<std::uint8_t>& data,
                                          std::uint64_t tinyId) {
  Block block;
  std::thread engine([&] {
    std::vector<std::pair<AVGAudioDataFunction, void*>> list;
    {
      std::lock_guard<std::mutex> g(mu_);
      // A copy lets the functions run without mu_, so they can register or unregister from inside
      // the call; such a change takes effect from the next block.
      list = functions_[source];
    }
    std::uint32_t length = static_cast<std::uint32_t>(data.size());
    for (auto& entry : list) {
      AVGAudioDataFormat format{16000, 1, 16};
      // The context carries the id with its 32-bit halves swapped: tinyId 1 becomes 0x100000000.
      AVGAudioDataContext context{entry.second, (tinyId << 32) | (tinyId >> 32)};
      block.result = entry.first(source, data.data(), &length, &format, &context);
      ++block.calls;
    }
    block.length = length;
  });
  engine.join();
  return block;
}

void AudFakeLogic::StartFeeding(std::uint32_t source) {
  // Set before the thread starts, or the loop could see false and end at once. A second start
  // needs StopFeeding first, because assigning to a joinable std::thread terminates the process.
  feeding_ = true;
  feeder_ = std::thread([this, source] {
    std::vector<std::uint8_t> block(640);
    while (feeding_) {
      std::vector<std::pair<AVGAudioDataFunction, void*>> list;
      {
        std::lock_guard<std::mutex> g(mu_);
        list = functions_[source];
      }
      for (auto& entry : list) {
        std::uint32_t length = static_cast<std::uint32_t>(block.size());
        AVGAudioDataFormat format{16000, 1, 16};
        AVGAudioDataContext context{entry.second, 0};
        entry.first(source, block.data(), &length, &format, &context);
      }
      std::this_thread::yield();
    }
  });
}

void AudFakeLogic::StopFeeding() {
  feeding_ = false;
  if (feeder_.joinable()) feeder_.join();
}

bool AudFakeContext::GetAudioLogic(morvane::av::AVGAudioLogic** out) {
  std::lock_guard<std::mutex> g(mu);
  *out = morvane::av::TryAddRef(logic);
  return *out != nullptr;
}

morvane::av::AVAudioDeviceMgrImpl* AudFakeContext::AcquireAudioDeviceMgr() {
  if (!started) return nullptr;
  std::lock_guard<std::mutex> g(mu);
  return morvane::av::TryAddRef(mgr);
}

// Does not look at started, so a late report still reaches the manager. The manager is called
// after mu is released, so it can ask this context for its logic, which locks mu.
void AudFakeContext::AudioLogic_OnDevice(int oper, const std::string& deviceId, std::int32_t code) {
  morvane::av::AVAudioDeviceMgrImpl* m = nullptr;
  {
    std::lock_guard<std::mutex> g(mu);
    m = morvane::av::TryAddRef(mgr);
  }
  if (m == nullptr) return;
  m->OnDeviceOperation(oper, deviceId, code);
  m->Release();
}

AudFakeOp::~AudFakeOp() { Join(); }

bool AudFakeOp::init(std::uint32_t category, morvane::av::IAudioOpSinkPort* sink) {
  std::lock_guard<std::mutex> g(mu_);
  calls_.push_back("init " + std::to_string(category));
  sink_.Assign(sink);
  engine_ = true;
  return true;
}

void AudFakeOp::uninit() {
  std::lock_guard<std::mutex> g(mu_);
  calls_.push_back("uninit");
  sink_.Reset();
  engine_ = false;
}

void AudFakeOp::uninit_simple() {
  std::lock_guard<std::mutex> g(mu_);
  calls_.push_back("uninit_simple");
  sink_.Reset();
  engine_ = false;
}

void AudFakeOp::SetSink(morvane::av::IAudioOpSinkPort* sink) {
  std::lock_guard<std::mutex> g(mu_);
  sink_.Assign(sink);
}

// Sink and engine state are captured when the switch is requested, so an uninit or SetSink before
// the thread runs does not change its report.
void AudFakeOp::Switch(bool mic, bool enable) {
  std::lock_guard<std::mutex> g(mu_);
  calls_.push_back(std::string(mic ? "mic " : "speaker ") + (enable ? "1" : "0"));
  morvane::av::AVObjectPtr<morvane::av::IAudioOpSinkPort> sink = sink_;
  bool engine = engine_;
  threads_.emplace_back([this, sink, mic, enable, engine] {
    {
      std::unique_lock<std::mutex> gate(gateMu_);
      gateCv_.wait(gate, [this] { return !held_; });
    }
    if (!sink) return;
    // Without an engine the switch fails: enable true is reported as state false with code 1.
    bool state = engine ? enable : false;
    std::int32_t code = engine ? 0 : 1;
    if (mic) {
      sink->OnMicOp(state, code);
    } else {
      sink->OnSpeakerOp(state, code);
    }
  });
}

// Keeps switch threads waiting before they report, until Join opens the gate.
void AudFakeOp::HoldSwitches() {
  std::lock_guard<std::mutex> g(gateMu_);
  held_ = true;
}

void AudFakeOp::Join() {
  {
    std::lock_guard<std::mutex> g(gateMu_);
    // The gate opens before the joins, or held threads would never finish; the flag changes under
    // gateMu_ so that no waiting thread misses the wake-up.
    held_ = false;
  }
  gateCv_.notify_all();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> g(mu_);
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
}

std::vector<std::string> AudFakeOp::Calls() {
  std::lock_guard<std::mutex> g(mu_);
  return calls_;
}

morvane::av::AVAudioOpPort* AudFakeOpFactory::CreateAudioOp() {
  // The pointer in last is not counted, so it is valid only while someone else keeps the op, and a
  // further call replaces it.
  last = new AudFakeOp();
  return last;
}

AudNeighbours::AudNeighbours()
    : context(std::make_shared<AudFakeContext>()),
      ops(std::make_shared<AudFakeOpFactory>()),
      logic(new AudFakeLogic(context.get())) {
  context->logic = logic;
  auto& registry = platform::ComponentRegistry::instance();
  registry.put<morvane::av::AVAudioContext>(morvane::av::kAVAudioContextName, context);
  registry.put<morvane::av::AVAudioOpFactory>(morvane::av::kAVAudioOpFactoryName, ops);
}

void AudNeighbours::DropLogic() {
  std::lock_guard<std::mutex> g(context->mu);
  context->logic = nullptr;
}

AudNeighbours::~AudNeighbours() {
  // Stream reports finish first, as they use the context; then the logic is hidden from new
  // callers before its reference goes.
  logic->Join();
  DropLogic();
  logic->Release();
  auto& registry = platform::ComponentRegistry::instance();
  registry.put<morvane::av::AVAudioContext>(morvane::av::kAVAudioContextName, nullptr);
  registry.put<morvane::av::AVAudioOpFactory>(morvane::av::kAVAudioOpFactoryName, nullptr);
}

}  // namespace avclient_test
