#pragma once
// The sound device layer of our own: devices with an input and an output side at a given rate,
// channel count and period, exchanging interleaved 32-bit float samples through two callbacks,
// the default device ids, and the output data source (built-in speaker or headphones) with its
// listeners.
//
// Backends:
//   Null  silence in, output discarded;
//   File  input read from a WAV file (16-bit PCM or 32-bit float; after its end silence, or
//         with `inLoop` its data again from the start, frame after frame without a gap),
//         output written to a WAV file as 16-bit PCM; a 16-bit file goes through sample-exact;
//         the output file holds the whole run: a later device of the same format, also of a
//         new backend, carries on at its end, and one that cannot first moves this run's
//         recording to "<name>-1<ext>", "-2" …;
//   Loop  output fed back to input through a path: a delay and gain by default, or any path a
//         test plugs in (every device of one backend object shares the path);
//   ALSA  a named PCM ("default"), for manual runs; when it cannot open, the backend logs and
//         hands out a Null device instead.
// The virtual backends (Null, File, Loop) pace both sides of every device they open with a
// repeating timer on one run-loop thread of the backend object, on `Clock::process()`: real time
// in the product, a test's manual clock in tests (each period step gives exactly one input and
// then one render callback per device). A loop late by whole periods gives one callback pair;
// the File backend's files keep the clock's timeline all the same (the input file moves past the
// periods passed over, the output file holds silence for them). ALSA runs one blocking thread
// per side.
//
// Threads: callbacks run on the backend's device thread(s), never under a lock of this layer;
// `Device` operations are called from one controlling thread at a time. The data-source state
// and its listeners are process-wide and safe from any thread; listeners run on the thread that
// changed the source (the test hook's), without a lock held.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::audio {

// Four-character codes, as the engine logs them.
constexpr std::uint32_t fourCc(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}
constexpr std::uint32_t kSelectorDefaultOutput = fourCc("dOut");
constexpr std::uint32_t kSelectorDefaultInput = fourCc("dIn ");
constexpr std::uint32_t kDataSourceSpeaker = fourCc("ispk");
constexpr std::uint32_t kDataSourceHeadphones = fourCc("hdpn");
// The default devices' ids (one input and one output device exist).
constexpr std::uint32_t kDefaultInputDevice = 1;
constexpr std::uint32_t kDefaultOutputDevice = 2;
// Status of a refused request (an unknown selector or device, or a device that cannot open).
constexpr int kStatusUnknown = -50;
constexpr int kStatusCannotOpen = -10851;

std::string fourCcText(std::uint32_t code);

// Device samples <-> 16-bit PCM. float -> int16 rounds and saturates (NaN gives -32768), so a
// 16-bit value goes through int16 -> float -> int16 unchanged.
inline float s16ToFloat(std::int16_t s) { return float(s) / 32768.0f; }
inline std::int16_t floatToS16(float x) {
  const float scaled = x * 32768.0f;
  if (!(scaled > -32768.0f)) return -32768;
  if (scaled >= 32767.0f) return 32767;
  return std::int16_t(scaled >= 0 ? scaled + 0.5f : scaled - 0.5f);
}

// Where this layer's lines go (stderr until set). The engine points it at its own log.
void setLogSink(std::function<void(const std::string&)> sink);

enum class BackendKind { kNull, kFile, kLoop, kAlsa };

// Mono path from the loop device's output back to its input. `render` receives what was
// played, `capture` must fill what is recorded; both run on the device thread, in periods.
class LoopPath {
 public:
  virtual ~LoopPath() = default;
  virtual void render(const float* mono, std::size_t frames) = 0;
  virtual void capture(float* mono, std::size_t frames) = 0;
};

// The default path: a FIFO that starts with `delayMs` of silence, each played sample scaled by
// `gainDb`. While render and capture keep pace, capture returns the output exactly delayMs
// later; an empty FIFO gives silence.
std::unique_ptr<LoopPath> makeDelayGainPath(int sampleRate, int delayMs, double gainDb);

struct Config {
  BackendKind backend = BackendKind::kNull;
  std::string inFile;   // File: WAV read as input ("" → silence)
  bool inLoop = false;  // File: the input's data read again from its start after its end
  std::string outFile;  // File: WAV written from the output, the whole run ("" → discarded)
  int loopDelayMs = 120;
  double loopGainDb = -6.0;
  std::shared_ptr<LoopPath> loopPath;  // Loop: replaces the default path when set
  std::string alsaDevice = "default";
};

struct StreamFormat {
  int sampleRate = 48000;
  int channels = 1;
  int periodMs = 20;
  std::size_t periodFrames() const { return std::size_t(sampleRate) * periodMs / 1000; }
};

// Interleaved float samples, one period per call.
class DeviceCallbacks {
 public:
  virtual ~DeviceCallbacks() = default;
  virtual void OnInput(const float* samples, std::size_t frames) = 0;
  // `samples` is zeroed before the call.
  virtual void OnRender(float* samples, std::size_t frames) = 0;
};

class Device {
 public:
  virtual ~Device();  // stops first
  // 0, or a negative status when the device cannot run. Callbacks start after `start`.
  virtual int start() = 0;
  virtual int stop() = 0;
  virtual bool hasInput() const = 0;
  virtual bool hasOutput() const = 0;
};

struct DeviceRequest {
  bool input = false;
  bool output = false;
  StreamFormat inFormat;
  StreamFormat outFormat;
  DeviceCallbacks* callbacks = nullptr;  // not owned; outlives the device
};

// One per configuration; opens devices. Destroy the devices before the backend.
class Backend {
 public:
  virtual ~Backend();
  static std::unique_ptr<Backend> create(const Config& config);
  // The device, or null with `*status` set (a request with neither side, or no callbacks).
  virtual std::unique_ptr<Device> open(const DeviceRequest& request, int* status) = 0;
  virtual BackendKind kind() const = 0;
  // Returns once every timer due on the process clock has fired (virtual backends).
  virtual void flushForTesting() {}
};

// The default input or output device (`kSelectorDefaultInput`, `kSelectorDefaultOutput`).
int defaultDevice(std::uint32_t selector, std::uint32_t* out);
// The output data source of `device` (the default output device only).
int outputDataSource(std::uint32_t device, std::uint32_t* out);
using DataSourceListener = std::function<void(std::uint32_t device)>;
// Adds (the id through `*id`) or removes a listener on the output data source of `device`.
int addDataSourceListener(std::uint32_t device, DataSourceListener listener, std::uint64_t* id);
int removeDataSourceListener(std::uint32_t device, std::uint64_t id);
// Sets the output data source (any code) and calls every listener once.
void setOutputDataSourceForTesting(std::uint32_t source);

}  // namespace platform::audio
