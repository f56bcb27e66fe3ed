// The device backends under the manual process clock: exact pacing, sample-exact WAV files (the
// input looped or once), the loop path's delay and gain, the ALSA fallback and the data-source
// hook.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/Clock.h"
#include "platform/audio/AudioDevice.h"

namespace platform::audio {
namespace {

// Echoes its input to the next render and counts callbacks (device thread only).
class Echo final : public DeviceCallbacks {
 public:
  explicit Echo(int channels) : channels_(channels) {}
  void OnInput(const float* samples, std::size_t frames) override {
    ++inputs;
    last.assign(samples, samples + frames * channels_);
    captured.insert(captured.end(), samples, samples + frames * channels_);
  }
  void OnRender(float* samples, std::size_t frames) override {
    ++renders;
    if (renderSource) {
      for (std::size_t i = 0; i < frames * channels_; ++i) samples[i] = renderSource(rendered++);
      return;
    }
    std::copy(last.begin(), last.end(), samples);
  }
  std::atomic<int> inputs{0}, renders{0};
  std::vector<float> last, captured;
  std::function<float(std::size_t)> renderSource;
  std::size_t rendered = 0;

 private:
  int channels_;
};

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clock::setProcessClockForTesting(&clock_);
    dir_ = std::filesystem::temp_directory_path() / ("lantrel-audio-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    Clock::setProcessClockForTesting(nullptr);
    std::filesystem::remove_all(dir_);
  }
  void step(Backend& backend, int periods) {
    for (int i = 0; i < periods; ++i) {
      clock_.advanceMs(20);
      backend.flushForTesting();
    }
  }
  std::string path(const char* name) { return (dir_ / name).string(); }

  static std::vector<std::uint8_t> wav16(int rate, int channels,
                                         const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> b(44 + samples.size() * 2);
    auto put = [&](std::size_t at, std::uint32_t v, int n) {
      for (int i = 0; i < n; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
    };
    std::memcpy(b.data(), "RIFF", 4);
    put(4, std::uint32_t(36 + samples.size() * 2), 4);
    std::memcpy(b.data() + 8, "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, channels, 2);
    put(24, rate, 4);
    put(28, rate * channels * 2, 4);
    put(32, channels * 2, 2);
    put(34, 16, 2);
    std::memcpy(b.data() + 36, "data", 4);
    put(40, std::uint32_t(samples.size() * 2), 4);
    if (!samples.empty()) std::memcpy(b.data() + 44, samples.data(), samples.size() * 2);
    return b;
  }
  static void writeFile(const std::string& p, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  static std::vector<std::uint8_t> readFile(const std::string& p) {
    std::vector<std::uint8_t> out;
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (f == nullptr) return out;
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(std::uint8_t(c));
    std::fclose(f);
    return out;
  }

  ManualClock clock_;
  std::filesystem::path dir_;
};

TEST_F(BackendTest, EachPeriodStepGivesOneInputAndOneRenderCallback) {
  auto backend = Backend::create(Config{});
  Echo echo(1);
  DeviceRequest req{true, true, {48000, 1, 20}, {48000, 1, 20}, &echo};
  int status = -1;
  auto device = backend->open(req, &status);
  ASSERT_TRUE(device);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(device->start(), 0);
  clock_.advanceMs(19);
  backend->flushForTesting();
  EXPECT_EQ(echo.inputs, 0);
  for (int i = 1; i <= 5; ++i) {
    clock_.advanceMs(i == 1 ? 1 : 20);
    backend->flushForTesting();
    EXPECT_EQ(echo.inputs, i);
    EXPECT_EQ(echo.renders, i);
  }
  EXPECT_EQ(echo.last.size(), 960u);
  EXPECT_EQ(device->stop(), 0);
  step(*backend, 3);
  EXPECT_EQ(echo.inputs, 5);
}

TEST_F(BackendTest, FileBackendPassesWavSampleExact) {
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    // Every extreme and a sweep of values: 10 periods and a part period of silence after it.
    std::vector<std::int16_t> in;
    for (int i = 0; i < 960 * channels * 10; ++i) in.push_back(std::int16_t(i * 7919));
    in[0] = -32768;
    in[1] = 32767;
    in[2] = -1;
    writeFile(path("in.wav"), wav16(48000, channels, in));
    Config config;
    config.backend = BackendKind::kFile;
    config.inFile = path("in.wav");
    config.outFile = path("out.wav");
    auto backend = Backend::create(config);
    Echo echo(channels);
    DeviceRequest req{true, true, {48000, channels, 20}, {48000, channels, 20}, &echo};
    int status = -1;
    auto device = backend->open(req, &status);
    ASSERT_TRUE(device) << status;
    ASSERT_EQ(device->start(), 0);
    step(*backend, 11);
    device.reset();
    const std::vector<std::uint8_t> out = readFile(path("out.wav"));
    std::vector<std::int16_t> expected = in;
    expected.resize(in.size() + 960 * channels, 0);
    ASSERT_EQ(out.size(), 44 + expected.size() * 2);
    EXPECT_EQ(std::memcmp(out.data(), wav16(48000, channels, expected).data(), out.size()), 0);
  }
}

// Each join opens the speaker anew, on a new backend: the output file carries on with every stay
// of the run. A stay of another channel count starts it anew, what the run wrote moved aside; a
// file the run did not write is replaced, as before.
TEST_F(BackendTest, FileBackendKeepsEveryStayOfTheRun) {
  writeFile(path("out.wav"), std::vector<std::uint8_t>(100, 'x'));  // an earlier run's
  Config config;
  config.backend = BackendKind::kFile;
  config.outFile = path("out.wav");
  const auto stay = [&](int channels, int periods, std::int16_t value) {
    auto backend = Backend::create(config);
    Echo echo(channels);
    echo.renderSource = [value](std::size_t) { return float(value) / 32768.0f; };
    DeviceRequest req{false, true, {}, {48000, channels, 20}, &echo};
    int status = -1;
    auto device = backend->open(req, &status);
    ASSERT_TRUE(device) << status;
    ASSERT_EQ(device->start(), 0);
    step(*backend, periods);
    EXPECT_EQ(device->stop(), 0);
    device.reset();
  };
  const auto periodsOf = [](std::vector<std::pair<int, std::int16_t>> runs, int channels) {
    std::vector<std::int16_t> samples;
    for (auto [periods, value] : runs)
      samples.insert(samples.end(), periods * 960 * channels, value);
    return samples;
  };
  stay(1, 2, 1000);
  stay(1, 3, 2000);
  std::vector<std::uint8_t> out = readFile(path("out.wav"));
  std::vector<std::uint8_t> expected = wav16(48000, 1, periodsOf({{2, 1000}, {3, 2000}}, 1));
  ASSERT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected) << "the second stay carries on after the first";
  EXPECT_FALSE(std::filesystem::exists(path("out-1.wav")));

  stay(2, 1, 3000);
  out = readFile(path("out.wav"));
  expected = wav16(48000, 2, periodsOf({{1, 3000}}, 2));
  EXPECT_TRUE(out == expected) << "another channel count starts the file anew";
  const std::vector<std::uint8_t> moved = readFile(path("out-1.wav"));
  EXPECT_TRUE(moved == wav16(48000, 1, periodsOf({{2, 1000}, {3, 2000}}, 1)))
      << "the earlier stays are kept beside it";
  stay(2, 2, 4000);
  out = readFile(path("out.wav"));
  EXPECT_TRUE(out == wav16(48000, 2, periodsOf({{1, 3000}, {2, 4000}}, 2)));
  EXPECT_FALSE(std::filesystem::exists(path("out-2.wav")));
}

// A loop late by whole periods gives one callback pair, and the files keep the clock's timeline:
// the input moves past the periods passed over (the latest is heard) and the output holds
// silence for them.
TEST_F(BackendTest, FileBackendKeepsTheClocksTimelineWhenItsLoopIsLate) {
  // Period p of the input holds the value p + 1 in every sample.
  std::vector<std::int16_t> in;
  for (int p = 0; p < 8; ++p) in.insert(in.end(), 960, std::int16_t(p + 1));
  writeFile(path("in.wav"), wav16(48000, 1, in));
  Config config;
  config.backend = BackendKind::kFile;
  config.inFile = path("in.wav");
  config.outFile = path("out.wav");
  auto backend = Backend::create(config);
  Echo echo(1);
  DeviceRequest req{true, true, {48000, 1, 20}, {48000, 1, 20}, &echo};
  int status = -1;
  auto device = backend->open(req, &status);
  ASSERT_TRUE(device) << status;
  ASSERT_EQ(device->start(), 0);
  step(*backend, 2);
  clock_.advanceMs(70);  // due at 60 ms; the periods due at 80 and 100 ms are passed over
  backend->flushForTesting();
  EXPECT_EQ(echo.inputs, 3);
  EXPECT_EQ(echo.renders, 3);
  clock_.advanceMs(10);  // 120 ms
  backend->flushForTesting();
  EXPECT_EQ(echo.inputs, 4);
  device.reset();
  // Heard: periods 0, 1, then 4 (2 and 3 went by unheard), then 5.
  std::vector<float> heard;
  for (std::size_t i = 0; i < echo.captured.size(); i += 960) heard.push_back(echo.captured[i]);
  const float unit = 1.0f / 32768.0f;
  EXPECT_EQ(heard, (std::vector<float>{1 * unit, 2 * unit, 5 * unit, 6 * unit}));
  // Played, a period each: the echoes of 1 and 2, two of silence, the echoes of 5 and 6.
  const std::vector<std::uint8_t> out = readFile(path("out.wav"));
  ASSERT_EQ(out.size(), 44u + 6 * 960 * 2);
  std::vector<int> played;
  for (int p = 0; p < 6; ++p) {
    played.push_back(std::int16_t(out[44 + p * 1920] | (out[44 + p * 1920 + 1] << 8)));
  }
  EXPECT_EQ(played, (std::vector<int>{1, 2, 0, 0, 5, 6}));
}

// A looped input file goes on from its data's start after its end, sample-exact: no zeros, no
// partial period and no repeated frame at the wrap, wherever it falls in a period's read (and
// with several wraps in one read). Without the loop the data ends in zeros, as before.
TEST_F(BackendTest, FileBackendLoopsItsInputWithoutAGap) {
  constexpr std::size_t kPeriod = 960;  // 20 ms at 48 kHz
  constexpr int kPeriods = 5;
  struct Case {
    std::size_t frames;  // of the file's data
    bool loop;
  } cases[] = {
      {1, true},            // a wrap after every sample
      {kPeriod - 1, true},  // the wrap one frame before each period's end
      {kPeriod, true},      // the wrap on the period's edge
      {kPeriod + 1, true},  // one frame after it
      {1440, true},         // in the middle of the second read
      {2 * kPeriod + 7, true},
      {0, true},      // no data: silence, and no endless loop
      {1440, false},  // the end: zeros after the data
      {kPeriod, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + (c.loop ? " frames, looped" : " frames, once"));
    // Every sample differs from its neighbours and from zero.
    std::vector<std::int16_t> data(c.frames);
    for (std::size_t i = 0; i < c.frames; ++i) {
      const int v = int(i) + 1;
      data[i] = std::int16_t(i % 2 ? -v : v);
    }
    writeFile(path("in.wav"), wav16(48000, 1, data));
    Config config;
    config.backend = BackendKind::kFile;
    config.inFile = path("in.wav");
    config.inLoop = c.loop;
    auto backend = Backend::create(config);
    Echo echo(1);
    int status = -1;
    auto device = backend->open({true, false, {48000, 1, 20}, {}, &echo}, &status);
    ASSERT_TRUE(device) << status;
    ASSERT_EQ(device->start(), 0);
    step(*backend, kPeriods);
    device.reset();
    ASSERT_EQ(echo.captured.size(), kPeriods * kPeriod);
    std::size_t wrong = 0, first = 0;
    for (std::size_t i = 0; i < echo.captured.size(); ++i) {
      const std::int16_t want = c.frames == 0  ? 0
                                : c.loop       ? data[i % c.frames]
                                : i < c.frames ? data[i]
                                               : 0;
      if (echo.captured[i] != s16ToFloat(want) && wrong++ == 0) first = i;
    }
    EXPECT_EQ(wrong, 0u) << "first at frame " << first << ": " << echo.captured[first] * 32768;
  }
}

// Periods a late loop passed over move the looped file on as if they were read, across its end
// too: the input after them is the file's data where the clock stands, modulo its length.
TEST_F(BackendTest, FileBackendLoopKeepsTheClocksTimelineWhenItsLoopIsLate) {
  constexpr std::size_t kFrames = 1000;
  std::vector<std::int16_t> data(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) data[i] = std::int16_t(i + 1);
  writeFile(path("in.wav"), wav16(48000, 1, data));
  Config config;
  config.backend = BackendKind::kFile;
  config.inFile = path("in.wav");
  config.inLoop = true;
  auto backend = Backend::create(config);
  Echo echo(1);
  auto device = backend->open({true, false, {48000, 1, 20}, {}, &echo}, nullptr);
  ASSERT_TRUE(device);
  ASSERT_EQ(device->start(), 0);
  step(*backend, 1);
  clock_.advanceMs(70);  // due at 40 ms; the periods due at 60 and 80 ms are passed over
  backend->flushForTesting();
  device.reset();
  ASSERT_EQ(echo.inputs, 2);
  ASSERT_EQ(echo.captured.size(), 2 * 960u);
  for (std::size_t i = 0; i < 960; ++i) {
    ASSERT_EQ(echo.captured[i], s16ToFloat(data[i])) << i;
    ASSERT_EQ(echo.captured[960 + i], s16ToFloat(data[(3 * 960 + i) % kFrames])) << i;
  }
}

TEST_F(BackendTest, FileBackendRefusesBadWavFiles) {
  std::vector<std::uint8_t> good = wav16(48000, 1, std::vector<std::int16_t>(960, 1));
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
  } cases[] = {
      {"truncated header", [](auto& b) { b.resize(20); }},
      {"not RIFF", [](auto& b) { b[0] = 'X'; }},
      {"data chunk longer than the file", [](auto& b) { b[43] = 0x7F; }},
      {"8-bit samples", [](auto& b) { b[34] = 8; }},
      {"wrong rate",
       [](auto& b) {
         b[24] = 0x80;
         b[25] = 0x3E;
         b[26] = 0;
       }},  // 16000
      {"zero channels", [](auto& b) { b[22] = 0; }},
      {"no data chunk", [](auto& b) { std::memcpy(b.data() + 36, "junk", 4); }},
      {"odd chunk at the end, no data",
       [](auto& b) {
         std::memcpy(b.data() + 36, "junk", 4);
         b[40] = 1;
         b[41] = b[42] = b[43] = 0;
         b.resize(45);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = good;
    c.spoil(bytes);
    writeFile(path("bad.wav"), bytes);
    Config config;
    config.backend = BackendKind::kFile;
    config.inFile = path("bad.wav");
    auto backend = Backend::create(config);
    Echo echo(1);
    int status = 0;
    EXPECT_FALSE(backend->open({true, false, {48000, 1, 20}, {}, &echo}, &status));
    EXPECT_EQ(status, kStatusCannotOpen);
  }
}

TEST_F(BackendTest, LoopReturnsOutputDelayedAndScaled) {
  Config config;
  config.backend = BackendKind::kLoop;  // 120 ms, -6 dB
  auto backend = Backend::create(config);
  Echo echo(1);
  echo.renderSource = [](std::size_t i) { return i == 100 ? 0.5f : 0.0f; };
  // Input and output on two devices, as a two-unit state opens them.
  auto in = backend->open({true, false, {48000, 1, 20}, {}, &echo}, nullptr);
  auto out = backend->open({false, true, {}, {48000, 1, 20}, &echo}, nullptr);
  ASSERT_TRUE(in && out);
  ASSERT_EQ(in->start(), 0);
  ASSERT_EQ(out->start(), 0);
  step(*backend, 10);
  ASSERT_EQ(echo.captured.size(), 9600u);
  std::size_t peak = 0;
  for (std::size_t i = 0; i < echo.captured.size(); ++i) {
    if (std::fabs(echo.captured[i]) > std::fabs(echo.captured[peak])) peak = i;
  }
  EXPECT_EQ(peak, 100u + 120 * 48);
  EXPECT_NEAR(echo.captured[peak], 0.5f * std::pow(10.0f, -6.0f / 20.0f), 1e-6);
}

TEST_F(BackendTest, LoopUsesAPluggedPath) {
  struct Inverter final : LoopPath {
    std::vector<float> held;
    void render(const float* mono, std::size_t frames) override {
      held.assign(mono, mono + frames);
    }
    void capture(float* mono, std::size_t frames) override {
      for (std::size_t i = 0; i < frames; ++i) mono[i] = i < held.size() ? -held[i] : 0.0f;
    }
  };
  Config config;
  config.backend = BackendKind::kLoop;
  config.loopPath = std::make_shared<Inverter>();
  auto backend = Backend::create(config);
  Echo echo(2);
  echo.renderSource = [](std::size_t) { return 0.25f; };
  auto device = backend->open({true, true, {48000, 2, 20}, {48000, 2, 20}, &echo}, nullptr);
  ASSERT_TRUE(device);
  device->start();
  step(*backend, 2);  // the second input sees the first render, both channels
  ASSERT_EQ(echo.last.size(), 1920u);
  EXPECT_EQ(echo.last[0], -0.25f);
  EXPECT_EQ(echo.last[1919], -0.25f);
}

TEST_F(BackendTest, AlsaFallsBackToNullWhenNoDeviceOpens) {
  Config config;
  config.backend = BackendKind::kAlsa;
  config.alsaDevice = "lantrel_no_such_pcm";
  std::vector<std::string> lines;
  setLogSink([&](const std::string& line) { lines.push_back(line); });
  auto backend = Backend::create(config);
  Echo echo(1);
  int status = -1;
  // The library's own complaint about the unknown name is one of this layer's lines too, not
  // a line on the terminal.
  testing::internal::CaptureStderr();
  auto device = backend->open({true, true, {48000, 1, 20}, {48000, 1, 20}, &echo}, &status);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  setLogSink(nullptr);
  ASSERT_TRUE(device);
  EXPECT_EQ(status, 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("null device"), std::string::npos);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("ALSA lib ", 0) == 0 && line.find("lantrel_no_such_pcm") != std::string::npos;
  })) << lines.front();
  device->start();
  step(*backend, 2);
  EXPECT_EQ(echo.inputs, 2);
  EXPECT_EQ(echo.last, std::vector<float>(960, 0.0f));
}

TEST_F(BackendTest, DataSourceHookFiresEveryListenerOnce) {
  std::uint32_t out = 0;
  ASSERT_EQ(defaultDevice(kSelectorDefaultOutput, &out), 0);
  EXPECT_EQ(out, kDefaultOutputDevice);
  ASSERT_EQ(defaultDevice(kSelectorDefaultInput, &out), 0);
  EXPECT_EQ(out, kDefaultInputDevice);
  EXPECT_EQ(defaultDevice(fourCc("xxxx"), &out), kStatusUnknown);
  EXPECT_EQ(defaultDevice(kSelectorDefaultOutput, nullptr), -1);

  int a = 0, b = 0, removed = 0;
  std::uint64_t ida, idb, idr;
  ASSERT_EQ(addDataSourceListener(
                kDefaultOutputDevice, [&](std::uint32_t) { ++a; }, &ida),
            0);
  ASSERT_EQ(addDataSourceListener(
                kDefaultOutputDevice, [&](std::uint32_t) { ++b; }, &idb),
            0);
  ASSERT_EQ(addDataSourceListener(
                kDefaultOutputDevice, [&](std::uint32_t) { ++removed; }, &idr),
            0);
  ASSERT_EQ(removeDataSourceListener(kDefaultOutputDevice, idr), 0);
  EXPECT_EQ(removeDataSourceListener(kDefaultOutputDevice, idr), kStatusUnknown);
  setOutputDataSourceForTesting(kDataSourceHeadphones);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(removed, 0);
  ASSERT_EQ(outputDataSource(kDefaultOutputDevice, &out), 0);
  EXPECT_EQ(fourCcText(out), "hdpn");
  EXPECT_EQ(outputDataSource(kDefaultInputDevice, &out), kStatusUnknown);
}

}  // namespace
}  // namespace platform::audio
