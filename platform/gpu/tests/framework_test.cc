// The GPU framework on Mesa's software renderer: program and framebuffer caches, link failures,
// target order, synchronous runs on the processing queue, and the movie source on a manual
// clock with a clip encoded here; the guard that fails GPU tests under CI, and the CI entry script
// that sets CI for it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/gpu/Filter.h"
#include "platform/gpu/Framebuffer.h"
#include "platform/gpu/Movie.h"
#include "platform/gpu/Picture.h"
#include "platform/gpu/ProcessingContext.h"
#include "platform/gpu/Program.h"
#include "platform/gpu/tests/clip_writer.h"
#include "platform/gpu/tests/require_gpu.h"

namespace platform::gpu {
namespace {

// Returns from the enclosing function on a skip or failure, so it has to stand in a void function,
// ahead of anything that needs the context.
#define REQUIRE_GPU() LANTREL_REQUIRE_GPU()

// A missing context skips on a developer's machine and fails only when CI says "true".
TEST(GpuGuard, MissingContextFailsOnlyUnderCi) {
  using testing::GpuVerdict;
  using testing::gpuVerdict;
  struct Case {
    bool available;
    const char* ci;
    GpuVerdict verdict;
  } cases[] = {{true, nullptr, GpuVerdict::kRun},   {true, "true", GpuVerdict::kRun},
               {false, "true", GpuVerdict::kFail},  {false, nullptr, GpuVerdict::kSkip},
               {false, "false", GpuVerdict::kSkip}, {false, "", GpuVerdict::kSkip}};
  // An open context runs whatever CI holds. Without one, "false" and the empty string skip just
  // like an unset variable, because only the exact text "true" fails.
  for (const Case& c : cases) {
    EXPECT_EQ(gpuVerdict(c.available, c.ci), c.verdict)
        << c.available << " CI=" << (c.ci ? c.ci : "(unset)");
  }
}

// The guard above only bites where CI says "true": the CI entry script must say so itself, whatever
// the runner's environment holds. Run against a copy of the script whose test command only
// records the CI value it was handed.
TEST(GpuGuard, CiEntryScriptSaysCiIsTrue) {
  // Must name the source tree; when it is unset the test fails rather than skips.
  const char* source = std::getenv("LANTREL_TEST_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("lantrel-ci-" + std::to_string(::getpid()));
  // Clears what an earlier process with the same id may have left; copy_file below refuses to
  // overwrite an existing file.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / ".ci");
  std::filesystem::create_directories(root / "scripts");
  std::filesystem::copy_file(std::filesystem::path(source) / ".ci" / "run", root / ".ci" / "run");
  const std::filesystem::path seen = root / "seen";
  {
    std::ofstream stub(root / "scripts" / "test");
    // ${CI-unset} prints "unset" only when the variable is missing, so an empty CI is recorded as
    // an empty string and the two cases stay apart. No newline is written, which lets the value be
    // compared exactly.
    stub << "#!/usr/bin/env bash\nprintf '%s' \"${CI-unset}\" > '" << seen.string() << "'\n";
  }
  // A file made by ofstream has no execute permission.
  std::filesystem::permissions(root / "scripts" / "test", std::filesystem::perms::owner_all);
  // Three starting environments: CI missing, empty, and set to something other than "true".
  for (const char* runner : {"env -u CI", "env CI=", "env CI=false"}) {
    const std::string command =
        std::string(runner) + " bash '" + (root / ".ci" / "run").string() + "' </dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << runner;
    std::ifstream in(seen);
    std::string value((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(value, "true") << runner;
    // Without this, a round in which the stub never ran would read the previous round's "true" and
    // pass. A missing file reads as an empty string and fails.
    std::filesystem::remove(seen);
  }
  std::filesystem::remove_all(root);
}

// Records every call a source makes, and reads the pixels it is handed.
class RecordingInput : public FrameInput {
 public:
  // Without a log the calls are still counted and the pixels kept; only the "name:call" entries
  // are left out.
  explicit RecordingInput(std::string name, std::vector<std::string>* log = nullptr)
      : name_(std::move(name)), log_(log) {}
  void setInputFramebuffer(std::shared_ptr<Framebuffer> framebuffer, int index) override {
    note("fb" + std::to_string(index));
    // Reads the pixels at hand-over, four bytes each, into its own buffer, so they can be compared
    // after the run. A null or texture-only framebuffer leaves the earlier pixels in place.
    if (framebuffer && !framebuffer->onlyTexture()) {
      pixels.resize(
          static_cast<size_t>(framebuffer->size().width * framebuffer->size().height * 4));
      framebuffer->readRgba(pixels.data());
    }
  }
  void setInputSize(Size size, int index) override {
    lastSize = size;
    note("size" + std::to_string(index));
  }
  // Not logged, so the expected call lists hold no rotation entries.
  void setInputRotation(Rotation, int) override {}
  void newFrameReady(FrameTime time, int index) override {
    ++frames;
    lastTime = time;
    note("new" + std::to_string(index));
  }
  int frames = 0;
  FrameTime lastTime = kInvalidFrameTime;
  Size lastSize;
  std::vector<std::uint8_t> pixels;

 private:
  // Input "b" linked at index 1 gives "b:fb1", "b:size1" and "b:new1".
  void note(const std::string& what) {
    if (log_) log_->push_back(name_ + ":" + what);
  }
  std::string name_;
  std::vector<std::string>* log_;
};

// The gain scales alpha along with the colours. GL starts uniforms at 0, so a test that looks at
// the pixels has to set it.
const char* const kCopyFragment = R"(
precision highp float;
varying highp vec2 textureCoordinate;
uniform sampler2D inputImageTexture;
uniform highp float gain;
void main() { gl_FragColor = texture2D(inputImageTexture, textureCoordinate) * gain; }
)";

// Red grows by 16 per column and green by 16 per row, so swapped or mirrored axes show up in a
// comparison. Sides up to 16 keep the values distinct; at x = 16 red would wrap from 256 to 0.
Image patternImage(int width, int height) {
  Image image{width, height, std::vector<std::uint8_t>(static_cast<size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &image.rgba[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 16);
      p[1] = static_cast<std::uint8_t>(y * 16);
      p[2] = 200;
      p[3] = 255;
    }
  }
  return image;
}

TEST(GpuFramework, OneProgramPerKernelPairAndLinkFailuresAreReported) {
  REQUIRE_GPU();
  ProcessingContext& context = ProcessingContext::shared();
  // The context is shared by the whole process, so the test compares the rise in the count, not
  // the count itself.
  const int before = context.programsBuiltForTesting();
  Filter a(kCopyFragment);
  Filter b(kCopyFragment);
  EXPECT_TRUE(a.ready());
  EXPECT_TRUE(b.ready());
  EXPECT_EQ(context.programsBuiltForTesting(), before + 1);

  ::testing::internal::CaptureStderr();
  // The undeclared name breaks only the fragment kernel. Program::linkOrReport prints every label
  // even when a log is empty, which is why all four texts can be expected.
  Filter broken("precision highp float; void main() { gl_FragColor = nonsense; }");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(broken.ready());
  EXPECT_NE(log.find("Program link log: "), std::string::npos) << log;
  EXPECT_NE(log.find("Fragment shader compile log: "), std::string::npos) << log;
  EXPECT_NE(log.find("Vertex shader compile log: "), std::string::npos) << log;
  EXPECT_NE(log.find("Filter shader link failed"), std::string::npos) << log;

  // A frame through the broken filter passes without drawing or aborting.
  RecordingInput sink("sink");
  broken.addTarget(&sink);
  Picture picture(patternImage(8, 8));
  picture.addTarget(&broken);
  picture.processImage();
  EXPECT_EQ(sink.frames, 0);
  picture.removeAllTargets();
}

TEST(GpuFramework, FramebuffersAreReusedBySize) {
  REQUIRE_GPU();
  ProcessingContext& context = ProcessingContext::shared();
  // The cache may be touched only on the processing queue, so the whole check runs there.
  // Capturing by reference is fine because runSync waits for the task.
  context.runSync([&] {
    FramebufferCache& cache = context.framebufferCache();
    const int created = cache.createdForTesting();
    auto first = cache.fetch({32, 16}, TextureOptions{}, false);
    Framebuffer* raw = first.get();
    // Unlocking makes the framebuffer available for the next fetch; raw is kept only to compare
    // addresses.
    first->unlock();
    first.reset();
    auto second = cache.fetch({32, 16}, TextureOptions{}, false);
    EXPECT_EQ(second.get(), raw);
    auto other = cache.fetch({16, 32}, TextureOptions{}, false);
    EXPECT_NE(other.get(), raw);
    auto sameSizeInUse = cache.fetch({32, 16}, TextureOptions{}, false);
    EXPECT_NE(sameSizeInUse.get(), raw);
    // Four fetches make three framebuffers: the second reuses the first, the turned size needs its
    // own, and the last finds the 32 x 16 one in use.
    EXPECT_EQ(cache.createdForTesting(), created + 3);
    for (auto* f : {second.get(), other.get(), sameSizeInUse.get()}) f->unlock();
  });
}

TEST(GpuFramework, TargetsAreServedInOrderWithTheirIndices) {
  REQUIRE_GPU();
  std::vector<std::string> log;
  RecordingInput a("a", &log);
  RecordingInput b("b", &log);
  RecordingInput c("c", &log);
  Picture picture(patternImage(4, 4));
  picture.addTarget(&b, 1);
  picture.addTarget(&a);
  picture.addTarget(&c, 3);
  picture.addTarget(&a, 2);  // already linked: ignored
  picture.processImage();
  // The picture first hands framebuffer and size to every target in link order, and only then
  // announces the frame in a second pass. The repeated link of a would show as "a:fb2" if it had
  // counted.
  const std::vector<std::string> expected = {"b:fb1",   "b:size1", "a:fb0",  "a:size0", "c:fb3",
                                             "c:size3", "b:new1",  "a:new0", "c:new3"};
  EXPECT_EQ(log, expected);
  // A still picture has no place on a time line, so its frames carry the invalid time.
  EXPECT_EQ(a.lastTime, kInvalidFrameTime);

  picture.removeTarget(&b);
  ASSERT_EQ(picture.targets().size(), 2u);
  EXPECT_EQ(picture.targets()[0].input, &a);

  // A two-input filter gives its first link index 0 and the next index 1.
  TwoInputFilter two(R"(
precision highp float;
varying highp vec2 textureCoordinate;
varying highp vec2 textureCoordinate2;
uniform sampler2D inputImageTexture;
uniform sampler2D inputImageTexture2;
void main() { gl_FragColor = texture2D(inputImageTexture, textureCoordinate); }
)");
  Picture first(patternImage(4, 4));
  Picture second(patternImage(4, 4));
  first.addTarget(&two);
  second.addTarget(&two);
  EXPECT_EQ(first.targets()[0].index, 0);
  EXPECT_EQ(second.targets()[0].index, 1);
}

TEST(GpuFramework, FilterDrawsItsInputWithItsUniforms) {
  REQUIRE_GPU();
  Picture picture(patternImage(8, 4));
  Filter copy(kCopyFragment);
  copy.setFloat("gain", 0.5f);
  RecordingInput sink("sink");
  picture.addTarget(&copy);
  copy.addTarget(&sink);
  picture.processImage();
  ASSERT_EQ(sink.frames, 1);
  EXPECT_EQ(sink.lastSize, (Size{8, 4}));
  const Image expected = patternImage(8, 4);
  ASSERT_EQ(sink.pixels.size(), expected.rgba.size());
  for (size_t i = 0; i < expected.rgba.size(); ++i) {
    // At x = 3 red is 48 and must come out as 24. The tolerance of 1 covers values such as 255,
    // whose half of 127.5 may round either way.
    EXPECT_NEAR(sink.pixels[i], expected.rgba[i] * 0.5, 1.0) << "byte " << i;
  }

  // A rotation that swaps the sides turns the output size.
  copy.setInputRotation(Rotation::kRotateRight, 0);
  picture.processImage();
  EXPECT_EQ(sink.lastSize, (Size{4, 8}));
  picture.removeAllTargets();
}

// Needs no GPU guard, since the queue runs tasks even without a context. If the inner call were
// queued instead of run inline, the outer task would wait for itself and the test would hang.
TEST(GpuFramework, RunSyncOnTheProcessingQueueRunsInline) {
  ProcessingContext& context = ProcessingContext::shared();
  std::vector<int> order;
  std::thread::id outer;
  std::thread::id inner;
  EXPECT_TRUE(context.runSync([&] {
    outer = std::this_thread::get_id();
    order.push_back(1);
    EXPECT_TRUE(context.runSync([&] {
      inner = std::this_thread::get_id();
      order.push_back(2);
    }));
    order.push_back(3);
  }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(outer, inner);
  EXPECT_NE(outer, std::this_thread::get_id());
  EXPECT_FALSE(context.isProcessingThread());
}

// Gives each test its own 64 x 36 clip of 2 s and a clock that moves only when told, so frame
// counts do not depend on the machine's speed.
class MovieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or failure here also keeps the test body from running.
    LANTREL_REQUIRE_GPU();
    dir_ = std::filesystem::temp_directory_path() / ("lantrel-movie-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "clip.mp4").string();
    ASSERT_TRUE(testing::writeTestClip(path_, 64, 36, kFps, kFrames,
                                       [](int f, int x, int, std::uint8_t rgb[3]) {
                                         // Red rises by 10 per frame to 190 and green by 3 per
                                         // column to 189, so neither wraps within a byte.
                                         rgb[0] = static_cast<std::uint8_t>(f * 10);
                                         rgb[1] = static_cast<std::uint8_t>(x * 3);
                                         rgb[2] = 90;
                                       }));
  }
  void TearDown() override {
    // The path is still empty when SetUp stopped at the guard, and then there is nothing to
    // remove.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // Moves the clock, then flushes the movie, so that frames that became due have arrived before
  // the caller counts them.
  void advance(Movie& movie, int ms) {
    clock_.advanceMs(ms);
    movie.flushForTesting();
  }

  static constexpr int kFps = 10;
  static constexpr int kFrames = 20;  // 2 s
  ManualClock clock_;
  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(MovieTest, DeliversAtTheFileRateRepeatsPausesAndResumes) {
  RecordingInput sink("sink");
  // Held by pointer so that the test can destroy it in the middle of playback.
  auto movie = std::make_unique<Movie>(path_, &clock_);
  movie->addTarget(&sink);
  movie->setShouldRepeat(true);
  movie->setPlayAtActualSpeed(true);
  movie->startProcessing();
  // The first frame is due at time 0 and arrives without any clock movement.
  movie->flushForTesting();
  EXPECT_EQ(sink.frames, 1);
  EXPECT_EQ(sink.lastSize, (Size{64, 36}));
  EXPECT_EQ(sink.lastTime, 0);

  // At 10 frames per second the second frame is due at 100 ms: 99 ms must not bring it, one more
  // must. Frame times are in microseconds, hence 100'000.
  advance(*movie, 99);
  EXPECT_EQ(sink.frames, 1) << "a frame before its time";
  advance(*movie, 1);
  EXPECT_EQ(sink.frames, 2);
  EXPECT_EQ(sink.lastTime, 100'000);

  // Two frames are in, so 18 more steps reach the 20th and last one; the loop count must not rise
  // until the following step.
  for (int i = 0; i < kFrames - 2; ++i) advance(*movie, 100);
  EXPECT_EQ(sink.frames, kFrames);
  EXPECT_EQ(movie->loopsForTesting(), 0);
  advance(*movie, 100);
  EXPECT_EQ(sink.frames, kFrames + 1);
  EXPECT_EQ(movie->loopsForTesting(), 1);
  EXPECT_EQ(sink.lastTime, 0) << "the loop starts at the first frame";

  movie->endProcessing();
  // Half a second passes while paused. Resuming must not skip the frames of that time: the one
  // after time 0 comes next, at once.
  for (int i = 0; i < 5; ++i) advance(*movie, 100);
  EXPECT_EQ(sink.frames, kFrames + 1) << "paused";
  movie->startProcessing();
  movie->flushForTesting();
  EXPECT_EQ(sink.frames, kFrames + 2);
  EXPECT_EQ(sink.lastTime, 100'000) << "resumes where it paused";

  // Destroyed while playing and repeating: nothing more arrives.
  movie.reset();
  const int delivered = sink.frames;
  // The clock jumps by 100 frame periods, and the short real sleep gives a leftover task the
  // chance to deliver and be noticed.
  clock_.advanceMs(10'000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sink.frames, delivered);
}

TEST_F(MovieTest, WithoutRepetitionItStopsAtTheEnd) {
  RecordingInput sink("sink");
  Movie movie(path_, &clock_);
  movie.addTarget(&sink);
  movie.setPlayAtActualSpeed(true);
  movie.startProcessing();
  movie.flushForTesting();
  // With the first frame already in, 25 steps would bring 26 frames if playback went on; the count
  // has to stay at 20.
  for (int i = 0; i < kFrames + 5; ++i) advance(movie, 100);
  EXPECT_EQ(sink.frames, kFrames);
  EXPECT_FALSE(movie.isPlaying());
  movie.removeAllTargets();
}

TEST_F(MovieTest, AFileThatIsNotAMovieDeliversNothing) {
  // The extension is that of a movie, so only the contents can give the file away.
  const std::string bogus = (dir_ / "bogus.mp4").string();
  FILE* f = std::fopen(bogus.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("not a movie at all", f);
  std::fclose(f);
  RecordingInput sink("sink");
  ::testing::internal::CaptureStderr();
  Movie movie(bogus, &clock_);
  movie.addTarget(&sink);
  movie.startProcessing();
  movie.flushForTesting();
  // One more second on the clock would bring out a frame that was merely late.
  advance(movie, 1000);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(sink.frames, 0);
  EXPECT_FALSE(movie.isPlaying());
  movie.removeAllTargets();
}

}  // namespace
}  // namespace platform::gpu
