// The FFmpeg player item against a loopback HTTPS peer serving the generated lesson clip: what
// it decodes, what it reports to its observers, and every way loading can fail (also damaged
// Matroska copies of the clip, one after another). The media clock is a manual clock: the null
// sink hears sound only when the test moves it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/Config/Config.h"
#include "client/Config/FileOp.h"
#include "client/Main/Player/AudioSink.h"
#include "client/Main/Player/FfmpegMediaItem.h"
#include "client/Main/Player/PlayTool.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/Paths.h"
#include "tests/peer/HttpServer.h"
#include "tests/peer/clip/LessonClip.h"
#include "tests/peer/webapi/WebApiStandIn.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace lantrel {
namespace {

using peer::LessonClip;
using std::chrono::microseconds;
using std::chrono::milliseconds;

std::string readClipFile() {
  std::ifstream in(peer::lessonClipFile(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every change the item reports, in order.
class MediaEventLog : public MediaItemObserver {
 public:
  void observeValueForKeyPath(const std::string& keyPath, MediaItem& item) override {
    events.push_back(keyPath);
    if (keyPath == MediaItem::kKeyStatus) statuses.push_back(item.status());
  }
  size_t count(const std::string& keyPath) const {
    size_t n = 0;
    for (const auto& e : events) n += e == keyPath;
    return n;
  }
  std::vector<std::string> events;
  std::vector<int> statuses;
};

class MediaItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_.setMainThread();
    clip_ = readClipFile();
    ASSERT_GT(clip_.size(), 1000u) << "lesson clip missing: " << peer::lessonClipFile();
    ASSERT_TRUE(server_.ok());
    server_.route("GET", "/lesson.mp4", [this](const peer::HttpRequestRecord& req) {
      return peer::HttpReply::ranged(req, clip_);
    });
  }

  void TearDown() override {
    item_.reset();
    server_.stop();
  }

  std::string clipUrl() const { return server_.baseUrl() + "/lesson.mp4"; }

  void open(const std::string& address, bool withTestCa = true) {
    sink_ = nullptr;
    FfmpegMediaItem::Options options;
    if (withTestCa) options.caFile = peer::testCaFile();
    options.makeAudioSink = [this]() -> std::unique_ptr<AudioSink> {
      auto sink = std::make_unique<NullAudioSink>(clock_);
      sink_ = sink.get();
      return sink;
    };
    item_ = std::make_unique<FfmpegMediaItem>(address, loop_, std::move(options));
    for (const char* key : {MediaItem::kKeyStatus, MediaItem::kKeyLoadedTimeRanges,
                            MediaItem::kKeyPlaybackBufferEmpty}) {
      item_->addObserver(&log_, key);
    }
  }

  // Runs the loop until `pred` holds; with `stepMs` the media clock moves on between runs. Bounded
  // in steps and in real time.
  bool pump(const std::function<bool()>& pred, int stepMs = 0, int steps = 600) {
    for (int i = 0; i < steps; ++i) {
      if (loop_.runUntil(pred, milliseconds(stepMs > 0 ? 15 : 10000))) return true;
      if (stepMs > 0) clock_.advanceMs(stepMs);
    }
    return pred();
  }

  bool reachesStatus(int status, int stepMs = 0) {
    return pump([&] { return item_->status() == status; }, stepMs);
  }

  platform::ManualClock clock_;
  platform::MainLoop loop_{clock_};
  peer::HttpServer server_{peer::HttpServer::Transport::kTls};
  std::string clip_;
  MediaEventLog log_;
  NullAudioSink* sink_ = nullptr;  // owned by the item
  std::unique_ptr<FfmpegMediaItem> item_;
};

TEST_F(MediaItemTest, ClipDecodesToBarsSoundAndTime) {
  open(clipUrl());
  ASSERT_TRUE(reachesStatus(MediaItem::kStatusReadyToPlay)) << item_->errorText();
  EXPECT_EQ(log_.statuses, std::vector<int>{1});
  EXPECT_EQ(item_->duration().count() / 100'000, 20);  // 2.0 s

  // The first picture: 320×240, the bars where the clip paints them.
  auto frame = item_->currentFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, LessonClip::kWidth);
  EXPECT_EQ(frame->height, LessonClip::kHeight);
  EXPECT_EQ(frame->time.count(), 0);
  for (size_t bar = 0; bar < LessonClip::kBars.size(); ++bar) {
    int x = static_cast<int>(bar) * LessonClip::kBarWidth + LessonClip::kBarWidth / 2;
    const std::uint8_t* p = &frame->rgb[(static_cast<size_t>(60) * frame->width + x) * 3];
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(p[c], LessonClip::kBars[bar][c], 24) << "bar " << bar << " channel " << c;
    }
  }

  // Buffering runs ahead without playing.
  ASSERT_TRUE(pump([&] { return item_->loadedEnd() >= milliseconds(300); }));
  EXPECT_GE(log_.count(MediaItem::kKeyLoadedTimeRanges), 2u);

  // Played to the end on the media clock: every sound frame reaches the sink as 48 kHz stereo.
  item_->play();
  ASSERT_TRUE(pump([&] { return !item_->isPlaying(); }, 20)) << item_->currentTime().count();
  ASSERT_NE(sink_, nullptr);
  NullAudioSink::Received heard = sink_->receivedForTesting();
  const double seconds = static_cast<double>(heard.frames) / AudioSink::kSampleRate;
  EXPECT_NEAR(seconds, 2.0, 0.06);
  // A 440 Hz tone changes sign 880 times a second at the right rate.
  EXPECT_NEAR(heard.leftZeroCrossings / seconds, 2.0 * LessonClip::kToneHz, 20);
  EXPECT_GT(heard.peak[0], 6000);
  EXPECT_GT(heard.peak[1], 6000);
  EXPECT_GE(item_->currentTime(), milliseconds(1900));
  EXPECT_EQ(item_->loadedEnd().count() / 100'000, 20);
  EXPECT_GE(item_->currentFrame()->time, milliseconds(1900));
  EXPECT_EQ(log_.statuses, std::vector<int>{1});
}

// The view repaints only when told: playing must tell it of every picture that falls due, with
// the time that goes with it, so the picture and the time move at the clip's frame rate. Played
// from the start as the player window does (play before the item is ready), on a clock that
// moves in steps shorter than a frame.
TEST_F(MediaItemTest, PlayingTellsTheViewOfEachPictureAsItFallsDue) {
  struct Told {
    microseconds time;
    microseconds picture;
  };
  std::vector<Told> told;
  open(clipUrl());
  item_->setPictureChangedHandler([&] {
    auto frame = item_->currentFrame();
    told.push_back({item_->currentTime(), frame ? frame->time : microseconds(-1)});
  });
  item_->play();
  ASSERT_TRUE(reachesStatus(MediaItem::kStatusReadyToPlay)) << item_->errorText();
  ASSERT_TRUE(pump([&] { return !item_->isPlaying(); }, 10)) << item_->currentTime().count();

  std::set<std::int64_t> pictures;
  for (const Told& t : told) {
    if (t.picture.count() >= 0) pictures.insert(t.picture.count());
  }
  // 50 pictures at 25 per second: nearly each one is shown on its own.
  EXPECT_GE(pictures.size(), static_cast<size_t>(LessonClip::kFrames) - 5);
  ASSERT_GE(told.size(), 2u);
  for (size_t i = 1; i < told.size(); ++i) {
    SCOPED_TRACE("notification " + std::to_string(i) + " at " +
                 std::to_string(told[i].time.count()) + " us");
    EXPECT_GE(told[i].time, told[i - 1].time);
    EXPECT_GE(told[i].picture, told[i - 1].picture);
    // The picture shown is the one due now: no later than the time, at most a frame and a step
    // behind it (the last one stays up to the end of the clip).
    EXPECT_LE(told[i].picture, told[i].time);
    if (i + 1 < told.size()) EXPECT_LE(told[i].time - told[i].picture, milliseconds(60));
  }
}

TEST_F(MediaItemTest, WebStandInServesTheClipInRanges) {
  peer::WebApiStandIn standIn({});
  ASSERT_TRUE(standIn.ok()) << standIn.error();
  open(standIn.apiServer().baseUrl() + peer::WebApiStandIn::kLessonClipPath);
  ASSERT_TRUE(reachesStatus(MediaItem::kStatusReadyToPlay)) << item_->errorText();
  item_->seekTo(milliseconds(1500));
  ASSERT_TRUE(pump([&] { return item_->currentFrame()->time >= milliseconds(1500); }));
  bool ranged = false;
  for (const auto& r : standIn.apiServer().requests()) {
    ranged = ranged || r.header("range").rfind("bytes=", 0) == 0;
  }
  EXPECT_TRUE(ranged);
  item_.reset();
}

TEST_F(MediaItemTest, SeekShowsAPictureAtOrAfterTheTarget) {
  open(clipUrl());
  ASSERT_TRUE(reachesStatus(MediaItem::kStatusReadyToPlay)) << item_->errorText();
  item_->seekTo(milliseconds(1000));
  ASSERT_TRUE(pump([&] { return item_->currentFrame()->time >= milliseconds(1000); }));
  EXPECT_LT(item_->currentFrame()->time, milliseconds(1100));
  EXPECT_NEAR(item_->currentTime().count(), item_->currentFrame()->time.count(), 1000);
  // Sound picks up at the target too: the rest of the clip is about one second.
  item_->play();
  ASSERT_TRUE(pump([&] { return !item_->isPlaying(); }, 20));
  EXPECT_NEAR(static_cast<double>(sink_->receivedForTesting().frames) / AudioSink::kSampleRate, 1.0,
              0.25);
}

struct LoadFailureCase {
  const char* name;
  std::function<void(peer::HttpServer&, const std::string& clip)> serve;
  bool withTestCa;
};

TEST_F(MediaItemTest, BadAnswersFail) {
  const std::vector<LoadFailureCase> cases = {
      {"404",
       [](peer::HttpServer& s, const std::string&) {
         peer::HttpFaults f;
         f.status = 404;
         s.setFaults(f);
       },
       true},
      {"html body",
       [](peer::HttpServer& s, const std::string&) {
         s.route("GET", "/lesson.mp4", [](const peer::HttpRequestRecord&) {
           return peer::HttpReply::text(
               "<!DOCTYPE html><html><head><title>Lessons</title></head><body><p>Sign in "
               "first.</p></body></html>",
               "text/html; charset=utf-8");
         });
       },
       true},
      {"truncated at half",
       [](peer::HttpServer& s, const std::string& clip) {
         s.route("GET", "/lesson.mp4", [&clip](const peer::HttpRequestRecord& req) {
           peer::HttpReply r = peer::HttpReply::ranged(req, clip);
           r.cutAfter = static_cast<long long>(clip.size() / 2);
           return r;
         });
       },
       true},
      {"H.264 track without a sample",
       [](peer::HttpServer& s, const std::string&) {
         std::ifstream in(peer::emptyVideoClipFile(), std::ios::binary);
         auto file = std::make_shared<std::string>(std::istreambuf_iterator<char>(in),
                                                   std::istreambuf_iterator<char>());
         EXPECT_GT(file->size(), 100u) << "missing: " << peer::emptyVideoClipFile();
         s.route("GET", "/lesson.mp4", [file](const peer::HttpRequestRecord& req) {
           return peer::HttpReply::ranged(req, *file);
         });
       },
       true},
      {"unknown certificate authority", [](peer::HttpServer&, const std::string&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clearFaults();
    c.serve(server_, clip_);
    log_ = MediaEventLog();
    open(clipUrl(), c.withTestCa);
    item_->play();
    EXPECT_TRUE(reachesStatus(MediaItem::kStatusFailed, 20));
    EXPECT_EQ(log_.statuses.back(), MediaItem::kStatusFailed);
    EXPECT_FALSE(item_->errorText().empty());
    item_.reset();
  }
}

// The lesson clip rewritten as Matroska (stream copy) into `path`; false on any failure.
bool remuxToMatroska(const std::string& from, const std::string& path) {
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, from.c_str(), nullptr, nullptr) < 0) return false;
  AVFormatContext* out = nullptr;
  bool ok = avformat_find_stream_info(in, nullptr) >= 0 &&
            avformat_alloc_output_context2(&out, nullptr, "matroska", path.c_str()) >= 0;
  for (unsigned i = 0; ok && i < in->nb_streams; ++i) {
    AVStream* s = avformat_new_stream(out, nullptr);
    ok = s != nullptr && avcodec_parameters_copy(s->codecpar, in->streams[i]->codecpar) >= 0;
    if (ok) s->codecpar->codec_tag = 0;
  }
  ok = ok && avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
       avformat_write_header(out, nullptr) >= 0;
  AVPacket* packet = av_packet_alloc();
  while (ok && av_read_frame(in, packet) >= 0) {
    av_packet_rescale_ts(packet, in->streams[packet->stream_index]->time_base,
                         out->streams[packet->stream_index]->time_base);
    ok = av_interleaved_write_frame(out, packet) >= 0;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  ok = ok && av_write_trailer(out) >= 0;
  if (out != nullptr) {
    avio_closep(&out->pb);
    avformat_free_context(out);
  }
  avformat_close_input(&in);
  return ok;
}

// Leaves words of 2 over half a megabyte of the calling thread's stack. A thread started next
// reuses that stack: what it leaves uninitialised then reads as a channel layout with a map of
// its own (order 2, custom) at a stray address, as the stack of an earlier clip's worker did.
__attribute__((noinline)) void paintStackForNextThread() {
  volatile std::uint32_t words[128 * 1024];
  for (auto& w : words) w = 2;
}

// Damaged Matroska copies of the lesson clip opened one after another in one process, each on
// its own worker thread over the stack of the one before: every one is decoded as far as it goes
// and ends or fails, and the sound conversion set up for each frees only what it made (a layout
// left uninitialised made a later one free a stray pointer).
TEST_F(MediaItemTest, DamagedMatroskaClipsOneAfterAnother) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("client_main_damaged_mkv_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string whole = (dir / "lesson.mkv").string();
  ASSERT_TRUE(remuxToMatroska(peer::lessonClipFile(), whole));
  std::string mkv;
  {
    std::ifstream in(whole, std::ios::binary);
    mkv.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(mkv.size(), 10000u);
  const struct {
    const char* what;
    std::function<std::string(std::string)> damage;
  } kDamages[] = {
      {"cut after 40 %", [](std::string b) { return b.substr(0, b.size() * 4 / 10); }},
      {"every 61st byte past the head flipped",
       [](std::string b) {
         for (size_t i = 600; i < b.size(); i += 61) b[i] = static_cast<char>(~b[i]);
         return b;
       }},
      {"a run of zeros in the middle, then cut",
       [](std::string b) {
         std::fill(b.begin() + static_cast<long>(b.size() / 3),
                   b.begin() + static_cast<long>(b.size() / 2), '\0');
         return b.substr(0, b.size() * 8 / 10);
       }},
      {"every 7th byte past the head flipped",
       [](std::string b) {
         for (size_t i = 300; i < b.size(); i += 7) b[i] = static_cast<char>(b[i] ^ 0x5A);
         return b;
       }},
  };
  int n = 0;
  for (const auto& d : kDamages) {
    SCOPED_TRACE(d.what);
    const std::string path = (dir / ("damaged" + std::to_string(n++) + ".mkv")).string();
    { std::ofstream(path, std::ios::binary) << d.damage(mkv); }
    FfmpegMediaItem::Options options;
    options.makeAudioSink = [this]() -> std::unique_ptr<AudioSink> {
      return std::make_unique<NullAudioSink>(clock_);
    };
    std::thread(paintStackForNextThread).join();
    item_ = FfmpegMediaItem::forLocalFile(path, loop_, std::move(options));
    ASSERT_NE(item_, nullptr);
    item_->play();
    // Failed, or ready and read to its end: either way the worker ran it through.
    EXPECT_TRUE(pump(
        [&] {
          return item_->status() == MediaItem::kStatusFailed ||
                 (item_->status() == MediaItem::kStatusReadyToPlay &&
                  item_->duration().count() > 0 && item_->loadedEnd() >= item_->duration());
        },
        20, 1500));
    item_.reset();
  }
  std::filesystem::remove_all(dir);
}

TEST_F(MediaItemTest, OnlyWebAddressesAreOpened) {
  const std::string port = std::to_string(server_.port());
  for (const std::string& address :
       std::vector<std::string>{"file:///etc/hostname", "ftp://127.0.0.1:" + port + "/lesson.mp4",
                                "concat:https://127.0.0.1:" + port + "/lesson.mp4", "",
                                "https:///lesson.mp4", "lesson.mp4"}) {
    SCOPED_TRACE(address);
    log_ = MediaEventLog();
    open(address);
    EXPECT_TRUE(reachesStatus(MediaItem::kStatusFailed));
    EXPECT_EQ(log_.statuses, std::vector<int>{2});
    EXPECT_EQ(sink_, nullptr);
    item_.reset();
  }
  EXPECT_EQ(server_.requestCount(), 0u);

  struct Row {
    const char* in;
    std::optional<std::string> out;
  };
  const Row rows[] = {
      {"https://h.test/a.mp4", "https://h.test/a.mp4"},
      {"HTTP://h.test:8080/a.mp4?x=1#t", "HTTP://h.test:8080/a.mp4?x=1#t"},
      {"https://h.test/第 1 课.mp4", "https://h.test/%E7%AC%AC%201%20%E8%AF%BE.mp4"},
      {"https://h.test/a%20b.mp4", "https://h.test/a%20b.mp4"},
      {"https://h.test/100% done.mp4", "https://h.test/100%25%20done.mp4"},
      {"https://user@[::1]:443/a", "https://user@[::1]:443/a"},
      {"http:/h.test/a", std::nullopt},
      {"https://:443/a", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"concat:http://h/a|http://h/b", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(FfmpegMediaItem::checkedAddress(row.in), row.out) << row.in;
  }
}

TEST_F(MediaItemTest, StalledBodyRunsDryAndDestructionInterrupts) {
  server_.route("GET", "/lesson.mp4", [this](const peer::HttpRequestRecord& req) {
    peer::HttpReply r = peer::HttpReply::ranged(req, clip_);
    r.cutAfter = static_cast<long long>(clip_.size() * 6 / 10);
    r.stallAtCut = true;
    return r;
  });
  open(clipUrl());
  ASSERT_TRUE(reachesStatus(MediaItem::kStatusReadyToPlay)) << item_->errorText();
  item_->play();
  ASSERT_TRUE(pump([&] { return item_->playbackBufferEmpty(); }, 20));
  EXPECT_GE(log_.count(MediaItem::kKeyPlaybackBufferEmpty), 1u);
  EXPECT_EQ(item_->status(), MediaItem::kStatusReadyToPlay);
  EXPECT_LT(item_->currentTime(), milliseconds(1500));

  // The worker is blocked reading the stalled body (the read time-out is 20 s): destruction
  // interrupts it at once.
  auto before = std::chrono::steady_clock::now();
  item_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

}  // namespace
}  // namespace lantrel

namespace lantrel {
namespace {

// Hands everything to a sink the test keeps, so what was heard can be read after the playback
// (and its own sink) is gone.
class MediaItemTestForwardingSink final : public AudioSink {
 public:
  explicit MediaItemTestForwardingSink(NullAudioSink& to) : to_(to) {}
  bool isNull() const override { return true; }
  size_t write(const std::int16_t* s, size_t frames) override { return to_.write(s, frames); }
  std::int64_t playedFrames() const override { return to_.playedFrames(); }
  void setPaused(bool paused) override { to_.setPaused(paused); }
  void flush() override { to_.flush(); }
  void cancelWrite() override { to_.cancelWrite(); }

 private:
  NullAudioSink& to_;
};

TEST_F(MediaItemTest, PlayToolPlaysAFileOnceAndDropsAnUnreadableOne) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("client_main_play_tool_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "sound");
  const std::string clap = (dir / "sound" / "Clap.mp4").string();
  { std::ofstream(clap, std::ios::binary) << clip_; }

  NullAudioSink heard(clock_);
  int sinksMade = 0;
  FfmpegMediaItem::Options options;
  options.makeAudioSink = [&]() -> std::unique_ptr<AudioSink> {
    ++sinksMade;
    return std::make_unique<MediaItemTestForwardingSink>(heard);
  };
  PlayTool::playFileOnce(clap, loop_, options);
  EXPECT_EQ(PlayTool::activePlaybacksForTesting(), 1u);
  ASSERT_TRUE(pump([] { return PlayTool::activePlaybacksForTesting() == 0; }, 20));
  EXPECT_EQ(sinksMade, 1);
  EXPECT_NEAR(static_cast<double>(heard.receivedForTesting().frames) / AudioSink::kSampleRate, 2.0,
              0.06);

  // The sound player's own operation: the resource is copied to the documents folder once, then
  // the copy plays once (the clap the client carries: 0.3 s).
  const char* source = std::getenv("LANTREL_TEST_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::filesystem::path resources = dir / "resources";
  std::filesystem::create_directories(resources);
  std::filesystem::copy_file(std::string(source) + "/client/resources/Clap.mp3",
                             resources / "Clap.mp3");
  { std::ofstream(resources / "Other.mp3") << "not this one"; }
  Config::setResourcesDirForTesting(resources.string());
  ::setenv("LANTREL_HOME", (dir / "home").c_str(), 1);
  const auto before = heard.receivedForTesting().frames;
  PlayTool::playMp3ByNameWithName("Clap", "mp3", loop_, options);
  ASSERT_TRUE(pump([] { return PlayTool::activePlaybacksForTesting() == 0; }, 20));
  EXPECT_EQ(sinksMade, 2);
  EXPECT_NEAR(
      static_cast<double>(heard.receivedForTesting().frames - before) / AudioSink::kSampleRate, 0.3,
      0.06);
  EXPECT_GT(heard.receivedForTesting().peak[0], 8000);
  std::string copied;
  ASSERT_TRUE(platform::Paths::readFile(FileOp::getClapPath(), &copied));
  EXPECT_EQ(copied.size(), std::filesystem::file_size(resources / "Clap.mp3"));
  // Whatever the name, the clap path plays; the copy made first stays.
  PlayTool::playMp3ByNameWithName("Other", "mp3", loop_, options);
  ASSERT_TRUE(pump([] { return PlayTool::activePlaybacksForTesting() == 0; }, 20));
  EXPECT_EQ(sinksMade, 3);
  ASSERT_TRUE(platform::Paths::readFile(FileOp::getClapPath(), &copied));
  EXPECT_EQ(copied.size(), std::filesystem::file_size(resources / "Clap.mp3"));
  Config::setResourcesDirForTesting("");

  // Missing, and not a sound at all: dropped without a sound.
  std::ofstream(dir / "sound" / "text.mp3") << "not a sound";
  for (const std::string& path :
       {(dir / "sound" / "none.mp3").string(), (dir / "sound" / "text.mp3").string()}) {
    PlayTool::playFileOnce(path, loop_, options);
    ASSERT_TRUE(pump([] { return PlayTool::activePlaybacksForTesting() == 0; }, 20)) << path;
  }
  EXPECT_EQ(sinksMade, 3);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lantrel
