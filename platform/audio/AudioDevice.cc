/*
 * Holds the process-wide parts of the sound layer and picks the backend that opens devices. Two
 * lazily made states, the log sink and the output route, each have their own mutex. Both are
 * copied out under the lock and called after it is released, so a sink or listener may call back
 * into this layer. The default loop path also lives here; it has no lock, as render and capture
 * share the device thread.
 */
#include "platform/audio/AudioDevice.h"

#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/audio/detail/Backends.h"

namespace platform::audio {

namespace {

struct LogState {
  std::mutex mu;
  std::function<void(const std::string&)> sink;  // guarded by mu
};

LogState& logState() {
  static LogState* state = new LogState;  // never destroyed: device threads may log at exit
  return *state;
}

// The process-wide output route: the data source and the listeners on it.
struct RouteState {
  std::mutex mu;
  std::uint32_t source = kDataSourceSpeaker;                // guarded by mu
  std::uint64_t nextId = 1;                                 // guarded by mu
  std::map<std::uint64_t, DataSourceListener> listeners;  // guarded by mu
};

// Intentionally leaked like the log state, so late callers at exit still find a live mutex.
RouteState& routeState() {
  static RouteState* state = new RouteState;
  return *state;
}

class DelayGainPath final : public LoopPath {
 public:
  // The FIFO is prefilled with rate * delay / 1000 zeros: 48000 Hz and 120 ms give 5760. A gain of
  // -6 dB becomes a factor of about 0.501.
  DelayGainPath(int sampleRate, int delayMs, double gainDb)
      : gain_(float(std::pow(10.0, gainDb / 20.0))),
        fifo_(std::size_t(std::max(0, sampleRate)) * std::size_t(std::max(0, delayMs)) / 1000,
              0.0f) {}

  void render(const float* mono, std::size_t frames) override {
    for (std::size_t i = 0; i < frames; ++i) fifo_.push_back(mono[i] * gain_);
  }
  void capture(float* mono, std::size_t frames) override {
    for (std::size_t i = 0; i < frames; ++i) {
      // Running dry lengthens the delay for good: with 10 ms prefilled and 20 ms periods captured
      // before rendering, the first capture pads 10 ms, and played sound then returns 20 ms later.
      if (fifo_.empty()) {
        mono[i] = 0.0f;
      } else {
        mono[i] = fifo_.front();
        fifo_.pop_front();
      }
    }
  }

 private:
  const float gain_;
  std::deque<float> fifo_;
};

}  // namespace

std::string fourCcText(std::uint32_t code) {
  std::string s(4, ' ');
  // Highest byte first, the inverse of fourCc.
  for (int i = 0; i < 4; ++i) s[i] = char((code >> (24 - 8 * i)) & 0xFF);
  return s;
}

void setLogSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> g(logState().mu);
  logState().sink = std::move(sink);
}

namespace detail {
void log(const std::string& line) {
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard<std::mutex> g(logState().mu);
    sink = logState().sink;
  }
  if (sink) {
    sink(line);
  } else {
    std::fprintf(stderr, "platform::audio: %s\n", line.c_str());
  }
}
}  // namespace detail

std::unique_ptr<LoopPath> makeDelayGainPath(int sampleRate, int delayMs, double gainDb) {
  return std::make_unique<DelayGainPath>(sampleRate, delayMs, gainDb);
}

Device::~Device() = default;
Backend::~Backend() = default;

std::unique_ptr<Backend> Backend::create(const Config& config) {
  if (config.backend == BackendKind::kAlsa) return detail::makeAlsaBackend(config);
  return detail::makeVirtualBackend(config);
}

int defaultDevice(std::uint32_t selector, std::uint32_t* out) {
  if (out == nullptr) return -1;
  if (selector == kSelectorDefaultOutput) {
    *out = kDefaultOutputDevice;
  } else if (selector == kSelectorDefaultInput) {
    *out = kDefaultInputDevice;
  } else {
    // `*out` keeps its old value on refusal.
    return kStatusUnknown;
  }
  return 0;
}

int outputDataSource(std::uint32_t device, std::uint32_t* out) {
  if (out == nullptr) return -1;
  if (device != kDefaultOutputDevice) return kStatusUnknown;
  std::lock_guard<std::mutex> g(routeState().mu);
  *out = routeState().source;
  return 0;
}

int addDataSourceListener(std::uint32_t device, DataSourceListener listener, std::uint64_t* id) {
  if (device != kDefaultOutputDevice || !listener || id == nullptr) return kStatusUnknown;
  std::lock_guard<std::mutex> g(routeState().mu);
  *id = routeState().nextId++;
  // `*id` is set before the lock is released, so no route change can reach the listener earlier.
  routeState().listeners.emplace(*id, std::move(listener));
  return 0;
}

int removeDataSourceListener(std::uint32_t device, std::uint64_t id) {
  if (device != kDefaultOutputDevice) return kStatusUnknown;
  std::lock_guard<std::mutex> g(routeState().mu);
  // Removing the same id twice reports kStatusUnknown, since ids are not reused.
  return routeState().listeners.erase(id) == 1 ? 0 : kStatusUnknown;
}

void setOutputDataSourceForTesting(std::uint32_t source) {
  std::vector<DataSourceListener> snapshot;
  {
    std::lock_guard<std::mutex> g(routeState().mu);
    routeState().source = source;
    // Map order makes listeners run in the order they were added.
    for (auto& [id, listener] : routeState().listeners) snapshot.push_back(listener);
  }
  // Runs even when the source is unchanged. A listener removed after the snapshot still gets this
  // call.
  for (auto& listener : snapshot) listener(kDefaultOutputDevice);
}

}  // namespace platform::audio
