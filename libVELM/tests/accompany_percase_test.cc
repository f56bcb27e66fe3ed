// The accompaniment player on real WAV files: starts, restarts and loop counts, the stop codes
// and the duck-out fade, pause and resume, seeking, the play-mix mute, the pump's stop 220 ms
// after the play end, and the main accompaniment's interface through the observer. The test
// file's 20-ms frames each hold one value (frame k: 100 x (k + 1) before the player's 0.43
// scaling), so a played frame tells where in the file it came from. One process per case: the
// observer, the log callback and the process clock are process-wide.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libSpeechEngine/tests/support/DevicePortFakes.h"
#include "libVELM/AudioFileAccompany.h"
#include "libVELM/VELMAudioPlayers.h"
#include "libVELM/VELMDataObserver.h"
#include "platform/Clock.h"
#include "tests/peer/audio/WavFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

using namespace VELM_AACLIB_SDK;
using AccAP = CVELMDataInterface::audio_param;

namespace {

// A 48 kHz stereo file of `frames` 20-ms frames; frame k holds 100 x (k + 1).
std::string AccompanyWav(const std::string& dir, const char* name, int frames) {
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames) * 1920);
  for (int k = 0; k < frames; ++k) {
    for (int i = 0; i < 1920; ++i)
      pcm[static_cast<std::size_t>(k) * 1920 + i] = static_cast<std::int16_t>(100 * (k + 1));
  }
  const std::string path = dir + "/" + name;
  EXPECT_TRUE(peer::audio::writeWav(path, 2, 48000, pcm));
  return path;
}

// The same frames as a FLAC file written with libavformat: a compressed container the player
// decodes losslessly. Empty on failure.
std::string AccompanyFlac(const std::string& dir, int frames) {
  const std::string path = dir + "/frames.flac";
  AVFormatContext* fmt = nullptr;
  if (avformat_alloc_output_context2(&fmt, nullptr, "flac", path.c_str()) < 0) return {};
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FLAC);
  AVCodecContext* enc = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  AVStream* st = avformat_new_stream(fmt, nullptr);
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  bool ok = enc != nullptr && st != nullptr && frame != nullptr && pkt != nullptr;
  if (ok) {
    enc->sample_rate = 48000;
    enc->sample_fmt = AV_SAMPLE_FMT_S16;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&enc->ch_layout, &stereo);
    enc->time_base = AVRational{1, 48000};
    ok = avcodec_open2(enc, codec, nullptr) == 0 &&
         avcodec_parameters_from_context(st->codecpar, enc) >= 0 &&
         avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
         avformat_write_header(fmt, nullptr) >= 0;
  }
  auto drain = [&] {
    while (avcodec_receive_packet(enc, pkt) == 0) {
      av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
      pkt->stream_index = st->index;
      av_interleaved_write_frame(fmt, pkt);
    }
  };
  const int chunk = enc != nullptr && enc->frame_size > 0 ? enc->frame_size : 960;
  const int total = frames * 960;
  for (int pos = 0; ok && pos < total; pos += chunk) {
    const int n = std::min(chunk, total - pos);
    frame->nb_samples = n;
    frame->format = AV_SAMPLE_FMT_S16;
    av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
    frame->sample_rate = 48000;
    ok = av_frame_get_buffer(frame, 0) == 0 && av_frame_make_writable(frame) == 0;
    auto* x = reinterpret_cast<std::int16_t*>(frame->data[0]);
    for (int i = 0; i < n; ++i)
      x[2 * i] = x[2 * i + 1] = static_cast<std::int16_t>(100 * ((pos + i) / 960 + 1));
    frame->pts = pos;
    ok = ok && avcodec_send_frame(enc, frame) == 0;
    av_frame_unref(frame);
    drain();
  }
  if (ok) {
    avcodec_send_frame(enc, nullptr);
    drain();
    ok = av_write_trailer(fmt) == 0;
  }
  if (fmt != nullptr && fmt->pb != nullptr) avio_closep(&fmt->pb);
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&enc);
  avformat_free_context(fmt);
  return ok ? path : std::string();
}

// The file frame a played frame came from (-1 for silence).
int AccompanyFrameOf(const std::vector<std::int16_t>& frame) {
  return frame[0] == 0 ? -1 : static_cast<int>(std::lround(frame[0] / 43.0)) - 1;
}

class AccompanyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Clock::setProcessClockForTesting(&clock_);
    clock_.advance(std::chrono::seconds(10));
    log_ = std::make_unique<VELM_AACLIB_SDK::testing::LogCollector>();
    char dir[] = "/tmp/velm_accompany_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    obs_ = CVELMDataObserver::CreateInstance();
    obs_->SetRunningForTesting(true);
    five_ = AccompanyWav(dir_, "five.wav", 250);
    short_ = AccompanyWav(dir_, "short.wav", 10);
  }
  void TearDown() override {
    obs_->SetRunningForTesting(false);
    CVELMDataObserver::DestroyInstance();
    log_.reset();
    std::system(("rm -rf " + dir_).c_str());
    platform::Clock::setProcessClockForTesting(nullptr);
  }
  CAudioFileAccompany& Main() { return obs_->Players().MainForTesting(); }
  int Logged(const std::string& text) { return log_->Count(text); }

  // Waits (bounded, on the decode thread's progress) until the play ring holds a frame or the
  // file is decoded, then runs the play-mix callback once.
  int PlayFrame(CAudioFileAccompany& p, std::vector<std::int16_t>* out) {
    out->assign(1920, 0);
    for (int i = 0; i < 2000 && p.PlayRingFramesForTesting() == 0 && !p.DecodeEndForTesting();
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int len = 0;
    AccAP ap{};
    const int rc =
        p.ReadOneFrameMixToPlay(reinterpret_cast<unsigned char*>(out->data()), &len, &ap);
    if (rc == 0) {
      EXPECT_EQ(len, 3840);
      EXPECT_EQ(ap.sampleRate, 48000);
      EXPECT_EQ(ap.channels, 2);
    }
    return rc;
  }
  // Plays `n` frames and returns their file frames.
  std::vector<int> Play(CAudioFileAccompany& p, int n) {
    std::vector<int> got;
    std::vector<std::int16_t> frame;
    for (int i = 0; i < n; ++i) {
      if (PlayFrame(p, &frame) != 0) break;
      got.push_back(AccompanyFrameOf(frame));
    }
    return got;
  }

  platform::ManualClock clock_;
  std::unique_ptr<VELM_AACLIB_SDK::testing::LogCollector> log_;
  std::string dir_, five_, short_;
  CVELMDataObserver* obs_ = nullptr;
};

TEST_F(AccompanyTest, StartRestartsAndLoopCounts) {
  CAudioFileAccompany& p = Main();
  EXPECT_TRUE(p.IsPlayEnd()) << "before the first start";
  ASSERT_EQ(p.StartAccompany(five_.c_str(), false, 1, 0, 1.0), 0);
  EXPECT_EQ(Play(p, 5), (std::vector<int>{0, 1, 2, 3, 4}));
  ASSERT_EQ(p.StartAccompany(five_.c_str(), false, 1, 0, 1.0), 0);
  EXPECT_EQ(Play(p, 2), (std::vector<int>{0, 1})) << "a second start restarts the file";
  EXPECT_EQ(p.GetCurPlayedTimeMs(), 40);

  // Loop count 0 stops what runs, then refuses.
  EXPECT_EQ(p.StartAccompany(five_.c_str(), false, 0, 0, 1.0), -4);
  EXPECT_EQ(p.State(), CAudioFileAccompany::KAccompanyState_Stop);
  EXPECT_TRUE(p.IsPlayEnd());
  EXPECT_EQ(p.StartAccompany((dir_ + "/missing.wav").c_str(), false, 1, 0, 1.0), -1);
  EXPECT_EQ(Logged("OpenFile " + dir_ + "/missing.wav failed,,File may be not exit"), 1);

  // Loop count 2 plays the file twice, reopening it once; the play end follows its last frame.
  ASSERT_EQ(p.StartAccompany(short_.c_str(), false, 2, 0, 1.0), 0);
  std::vector<int> twice = Play(p, 30);
  std::vector<int> expect;
  for (int loop = 0; loop < 2; ++loop) {
    for (int k = 0; k < 10; ++k) expect.push_back(k);
  }
  EXPECT_EQ(twice, expect) << "no frame of the last loop is dropped";
  EXPECT_TRUE(p.IsPlayEnd());
  EXPECT_EQ(Logged("ReOpenFile succeed"), 1);
  EXPECT_EQ(Logged("Read File End"), 1);

  // Loop count -1 never ends, and never ducks out by itself even with a duck-out time.
  const int autoDuckLines = Logged("AutoDuckerOut");
  ASSERT_EQ(p.StartAccompany(short_.c_str(), false, -1, 100, 1.0), 0);
  EXPECT_EQ(Play(p, 45).size(), 45u);
  EXPECT_FALSE(p.IsPlayEnd());
  EXPECT_EQ(Logged("AutoDuckerOut"), autoDuckLines);
  EXPECT_EQ(p.StopAccompany(0), 0);
  EXPECT_EQ(p.State(), CAudioFileAccompany::KAccompanyState_Stop);
  EXPECT_EQ(p.GetFileTotalTimeMs(), 0) << "no file open";
}

TEST_F(AccompanyTest, StopCodesPauseAndResume) {
  CAudioFileAccompany& p = Main();
  EXPECT_EQ(p.StopAccompany(100), 0) << "nothing plays";
  EXPECT_EQ(Logged("Accompany already exit"), 1);

  // A fade shorter than a frame becomes one frame; a second fade meanwhile answers 2.
  ASSERT_EQ(p.StartAccompany(five_.c_str(), false, 1, 0, 1.0), 0);
  Play(p, 3);
  EXPECT_EQ(p.StopAccompany(10), 0);
  EXPECT_EQ(Logged("startDucker duckerOutTimeMs: 10 < 20ms,we will set to 20"), 1);
  EXPECT_EQ(p.State(), CAudioFileAccompany::KAccompanyState_DuckerOut);
  EXPECT_EQ(p.StopAccompany(500), 2);
  EXPECT_EQ(p.StopAccompany(-1), 2) << "a running fade answers first";
  EXPECT_EQ(Play(p, 1).size(), 1u);
  EXPECT_EQ(Logged("DuckerOut End"), 1);
  EXPECT_TRUE(p.IsPlayEnd());
  std::vector<std::int16_t> frame;
  EXPECT_EQ(PlayFrame(p, &frame), -1) << "nothing after the fade's end";
  obs_->Players().CheckPlayEnds();
  EXPECT_EQ(p.State(), CAudioFileAccompany::KAccompanyState_Stop) << "the pump stops it at once";

  ASSERT_EQ(p.StartAccompany(five_.c_str(), false, 1, 0, 1.0), 0);
  EXPECT_EQ(p.StopAccompany(-1), -4);
  // 3 s asked with 1 s left: stopped now, 1.
  EXPECT_EQ(Play(p, 200).size(), 200u);
  EXPECT_EQ(p.StopAccompany(3000), 1);
  EXPECT_EQ(Logged("StopAccompany File is not Enough to duckerOut,time: (4000,3000 - 5000)"), 1);
  EXPECT_EQ(p.State(), CAudioFileAccompany::KAccompanyState_Stop);

  ASSERT_EQ(p.StartAccompany(five_.c_str(), false, 1, 0, 1.0), 0);
  EXPECT_EQ(p.ResumeAccompany(), -7);
  EXPECT_EQ(p.PauseAccompany(), 0);
  EXPECT_EQ(p.PauseAccompany(), -7);
  int len = 99;
  AccAP ap{};
  std::vector<std::int16_t> buf(1920);
  EXPECT_EQ(p.ReadOneFrameMixToPlay(reinterpret_cast<unsigned char*>(buf.data()), &len, &ap), -1);
  EXPECT_EQ(len, 0) << "paused";
  EXPECT_EQ(p.ResumeAccompany(), 0);
  EXPECT_EQ(p.PauseAccompany(), 0);
  EXPECT_EQ(p.StopAccompany(2000), 0);
  EXPECT_EQ(Logged("m_eCurState = KAccompanyState_Pause, nDuckerOutTimeMs force to 0!!"), 1);
  EXPECT_EQ(p.State(), CAudioFileAccompany::KAccompanyState_Stop);
}

TEST_F(AccompanyTest, DuckOutFadesOverItsFramesOncePer20Ms) {
  CAudioFileAccompany& p = Main();
  ASSERT_EQ(p.StartAccompany(five_.c_str(), true, 1, 0, 1.0), 0);
  Play(p, 2);
  ASSERT_EQ(p.StopAccompany(1500), 0);
  std::vector<std::int16_t> frame;
  std::vector<std::int16_t> send(1920);
  for (int i = 1; i <= 80; ++i) {
    SCOPED_TRACE(i);
    if (i <= 75) {
      ASSERT_EQ(PlayFrame(p, &frame), 0);
    } else {
      ASSERT_EQ(PlayFrame(p, &frame), -1) << "the duck-out ended";
      continue;
    }
    const float expect =
        std::max(1.0f - 0.9498813f * static_cast<float>(i) / 75.0f, DuckOutFader::kFloor);
    EXPECT_NEAR(p.FaderGainForTesting(), expect, 1e-4);
    // The send mix applies the gain the play mix reached; it does not step it.
    int len = 0;
    AccAP ap{};
    ASSERT_EQ(p.ReadOneFrameMixToSend(reinterpret_cast<unsigned char*>(send.data()), &len, &ap), 0);
    EXPECT_NEAR(p.FaderGainForTesting(), expect, 1e-4);
    const int k = i + 1;  // the file frame played
    EXPECT_EQ(frame[0], static_cast<std::int16_t>(static_cast<std::int16_t>(100 * (k + 1) * 0.43) *
                                                  p.FaderGainForTesting()));
  }
  EXPECT_NEAR(p.FaderGainForTesting(), DuckOutFader::kFloor, 1e-6) << "the floor at frame 75";
  EXPECT_TRUE(p.IsPlayEnd());

  // Half a second fades over 25 frames; it does not drop at once.
  ASSERT_EQ(p.StartAccompany(five_.c_str(), false, 1, 0, 1.0), 0);
  Play(p, 1);
  ASSERT_EQ(p.StopAccompany(500), 0);
  Play(p, 1);
  EXPECT_NEAR(p.FaderGainForTesting(), 1.0f - 0.9498813f / 25.0f, 1e-4);

  // The automatic duck-out starts near the end of the last loop.
  ASSERT_EQ(p.StartAccompany(short_.c_str(), false, 1, 100, 1.0), 0);
  EXPECT_EQ(Play(p, 4).size(), 4u);
  EXPECT_EQ(p.State(), CAudioFileAccompany::KAccompanyState_Play);
  Play(p, 1);
  EXPECT_EQ(Logged("AutoDuckerOut, startDucker duckerOutTimeMs: 100"), 1);
  EXPECT_EQ(p.State(), CAudioFileAccompany::KAccompanyState_DuckerOut);
  EXPECT_EQ(Play(p, 10).size(), 4u) << "five frames of fade in all";
  EXPECT_TRUE(p.IsPlayEnd());
}

TEST_F(AccompanyTest, SeekMuteAndTheSourceSwitches) {
  CAudioFileAccompany& p = Main();
  EXPECT_EQ(p.SeekTo(100), -1) << "nothing open";
  ASSERT_EQ(p.StartAccompany(five_.c_str(), false, 1, 0, 1.0), 0);
  EXPECT_EQ(p.GetFileTotalTimeMs(), 5000);
  EXPECT_EQ(p.SeekTo(5001), -1);
  EXPECT_EQ(Logged("[ERROR] SeekTo Failed!! timeMs:5001 > totalFileMs:5000"), 1);
  EXPECT_EQ(p.SeekTo(-1), -1) << "read unsigned";

  // Sought at the start with 200 ms buffered: those frames play, then the file goes on at
  // 1200 ms where it would have gone on at 200 ms.
  for (int i = 0; i < 2000 && p.PlayRingFramesForTesting() < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(p.SeekTo(1000), 0);
  EXPECT_EQ(Logged("SeekTo, timeMs: 1000, realSeekMs: 1000"), 1);
  const std::vector<int> after = Play(p, 20);
  ASSERT_EQ(after.size(), 20u);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(after[k], k);
  EXPECT_NEAR((after[10] - 10) * 20, 1000, 20) << "moved by 1000 ms";
  for (int k = 11; k < 20; ++k) EXPECT_EQ(after[k], after[k - 1] + 1);
  EXPECT_NEAR(p.GetCurPlayedTimeMs(), (after.back() + 1) * 20, 20)
      << "the played time follows the file";

  // The play mix muted: zero frames while the time runs on.
  const int played = p.GetCurPlayedTimeMs();
  EXPECT_EQ(p.EnableSrc(1, 0), 0);
  EXPECT_EQ(Logged("EnableSrc, m_nMuteMixToPlay: 1"), 1);
  std::vector<std::int16_t> frame;
  ASSERT_EQ(PlayFrame(p, &frame), 0);
  EXPECT_EQ(AccompanyFrameOf(frame), -1);
  EXPECT_EQ(p.GetCurPlayedTimeMs(), played + 20);
  EXPECT_EQ(p.EnableSrc(1, 1), 0);
  ASSERT_EQ(PlayFrame(p, &frame), 0);
  EXPECT_NE(AccompanyFrameOf(frame), -1);
  EXPECT_EQ(p.EnableSrc(2, 0), -1);
  EXPECT_EQ(Logged("[ERROR] EnableSrc, wrong src: 2 !!!"), 1);
}

TEST_F(AccompanyTest, PumpStopsTheEndedPlayerAfter220MsThroughTheObserver) {
  void* named = obs_->GetNamedInterface("velm_fileAccompany");
  ASSERT_NE(named, nullptr);
  auto* accompany = static_cast<CVELMFileAccompyInterface*>(named);
  ASSERT_EQ(accompany->StartAccompany(short_.c_str(), true, 1, 0), 0);
  // Registered on both pull sources with the volume 1.0; level 71 is +5 dB on both.
  const auto play = CAudioFileAccompany::GetAudioDataCbForSrcMixToPlay(0);
  const auto send = CAudioFileAccompany::GetAudioDataCbForSrcMixToSend(0);
  float v = 0;
  ASSERT_EQ(obs_->GetAudioDataVolume(3, play, &v), 0);
  EXPECT_FLOAT_EQ(v, 1.0f);
  ASSERT_EQ(obs_->GetAudioDataVolume(1, send, &v), 0);
  EXPECT_EQ(accompany->SetAccompanyVolumeDB(71), 0);
  int level = 0;
  EXPECT_EQ(accompany->GetAccompanyVolumeDB(&level), 0);
  EXPECT_EQ(level, 71);
  ASSERT_EQ(obs_->GetAudioDataVolume(1, send, &v), 0);
  EXPECT_NEAR(v, std::pow(10.0, 10 / 40.0), 1e-5);
  EXPECT_EQ(CAudioFileAccompany::GetAudioDataCbForSrcMixToPlay(11), nullptr);
  EXPECT_EQ(Logged("[ERROR] GetAudioDataCbForSrcMixToPlay !!! index: 11"), 1);

  // The pump's pulls take the file's ten frames into the play source's ring.
  CAudioFileAccompany& p = Main();
  const AccAP want{48000, 2, 16};
  std::vector<std::int16_t> out(1920);
  int frames = 0;
  for (int tick = 0; tick < 40 && !p.IsPlayEnd(); ++tick) {
    for (int i = 0; i < 2000 && p.PlayRingFramesForTesting() == 0 && !p.DecodeEndForTesting();
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    obs_->ProcessTick();
    while (obs_->ReadSrcRingBuf(3, out.data(), 3840, &want) == 0) ++frames;
    obs_->Players().CheckPlayEnds();
  }
  EXPECT_EQ(frames, 10);
  EXPECT_EQ(accompany->GetCurPlayedTimeMs(), 200);
  ASSERT_TRUE(accompany->IsPlayEnd());
  clock_.advance(std::chrono::milliseconds(219));
  obs_->Players().CheckPlayEnds();
  EXPECT_EQ(p.State(), CAudioFileAccompany::KAccompanyState_Play) << "219 ms after the end";
  clock_.advance(std::chrono::milliseconds(1));
  obs_->Players().CheckPlayEnds();
  EXPECT_EQ(p.State(), CAudioFileAccompany::KAccompanyState_Stop);
  EXPECT_EQ(obs_->GetAudioDataVolume(3, play, &v), -1) << "unregistered";
  EXPECT_FALSE(obs_->IsDataSrcOn(3));
  EXPECT_FALSE(obs_->IsDataSrcOn(1));
}

}  // namespace

namespace {

TEST_F(AccompanyTest, PlaysALibavEncodedFile) {
  const std::string flac = AccompanyFlac(dir_, 50);
  ASSERT_FALSE(flac.empty());
  CAudioFileAccompany& p = Main();
  ASSERT_EQ(p.StartAccompany(flac.c_str(), false, 1, 0, 1.0), 0);
  EXPECT_EQ(p.GetFileTotalTimeMs(), 1000);
  std::vector<int> expect(50);
  for (int k = 0; k < 50; ++k) expect[k] = k;
  EXPECT_EQ(Play(p, 60), expect) << "every frame once, in order, then the end";
  EXPECT_TRUE(p.IsPlayEnd());
}

}  // namespace
