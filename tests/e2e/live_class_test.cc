// The live class end to end on one machine: `lantrel-peer` (with its demo teacher, when built)
// in a process of its own on free local ports, and the client's core in this process with its
// live window on the X display of xvfb-run (Mesa's software renderer). The student signs in with
// the demo account, gets the facade's audio/video context, opens class c-201's live window and
// joins its room; then the checks follow the road as far as it runs.
//
// Each case runs in a process of its own (the facade and the SDKs are process-wide objects).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QMessageBox>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "av/client/AVRemoteVideoDevice.h"
#include "av/client/SorelAudioCtrl.h"
#include "av/client/SorelContext.h"
#include "av/client/SorelRoomMulti.h"
#include "av/engine/RoomLogic/Network/multi_room_network_impl.h"
#include "client/Main/Live/LiveWindowController.h"
#include "client/Main/Live/LiveWindowWidget.h"
#include "client/RoomInfo.h"
#include "kivra/KivraSDK.h"
#include "kivra/render/KivraOpenGLLayerForMac.h"
#include "kivra/render/KivraRenderViewForMac.h"
#include "platform/Settings.h"
#include "platform/Value.h"
#include "platform/tests/support/RaceLane.h"
#include "tests/e2e/support/LiveClassRig.h"
#include "tests/peer/audio/ToneLevels.h"
#include "tests/peer/audio/WavFile.h"

// Fontconfig keeps its caches for the process; the leak checker is told so.
extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n";
}

namespace {

using namespace std::chrono_literals;
using lantrel::e2e::classC201AsHomeMakesIt;
using lantrel::e2e::every;
using lantrel::e2e::kClipBandTop;
using lantrel::e2e::kClipHeight;
using lantrel::e2e::kClipWidth;
using lantrel::e2e::LiveClassFixture;
using lantrel::e2e::PeerProcess;
using lantrel::e2e::showsColourBars;
using lantrel::e2e::StartReadyPeer;
using platform_test::CpuWaits;
// In the race lane the figures that depend on real time (frame shares, freezes, the tone's
// share, how soon a view draws or a join comes back) are printed, not judged.
constexpr bool kRealTimeJudged = platform_test::kRealTimeJudged;

// ---- what the student sees and hears ----

// The lesson clip's sound: a 440 Hz tone at half of full scale.
constexpr double kToneHz = 440.0;
constexpr double kToneAmplitude = 0.5;

// The band of the moving box, a row of the picture's bottom eighth, as bytes: it changes from
// frame to frame while the picture moves.
QByteArray bandRow(const QImage& image) {
  const kivra::KivraRect vp = kivra::KivraOpenGLLayerForMac::viewPortFor(
      kClipWidth, kClipHeight, 0, image.width(), image.height());
  const double fromTop = (kClipBandTop + (kClipHeight - kClipBandTop) / 2.0) / kClipHeight;
  QByteArray row;
  for (int flip = 0; flip < 2; ++flip) {  // the band at the top or bottom, as drawn
    const int y = static_cast<int>(vp.y + vp.height * (flip ? 1.0 - fromTop : fromTop));
    if (y < 0 || y >= image.height()) continue;
    for (int x = static_cast<int>(vp.x); x < static_cast<int>(vp.x + vp.width); ++x) {
      const QColor c = image.pixelColor(x, y);
      row.append(static_cast<char>(c.red() / 16));
    }
  }
  return row;
}

// The clip's frame a decoded picture shows (0 to 49), read from the moving box's left edge in
// the luma plane of an I420 picture of any size (the rows upright or flipped), or -1 when no
// single box of the right width is found in the band.
int clipFrameOf(const std::uint8_t* data, std::uint32_t size, std::uint32_t width,
                std::uint32_t height) {
  constexpr int kClipFrames = 50;
  constexpr int kBoxWidth = 40;
  constexpr int kBoxSpan = kClipWidth - kBoxWidth;  // the box's left edge runs 0 … 280
  constexpr double kBoxMiddleRow = 210.0;           // of the clip's 240: inside the box's rows
  if (data == nullptr || width == 0 || height == 0 ||
      size < static_cast<std::uint64_t>(width) * height) {
    return -1;
  }
  const int expected = static_cast<int>(kBoxWidth * width / kClipWidth);
  for (double fromTop : {kBoxMiddleRow / kClipHeight, 1.0 - kBoxMiddleRow / kClipHeight}) {
    const std::uint32_t row = static_cast<std::uint32_t>(fromTop * height);
    const std::uint8_t* line = data + static_cast<std::size_t>(row) * width;
    // The band is dark (luma ~30), the box mid-grey (~126).
    int first = -1, last = -1, bright = 0;
    for (std::uint32_t x = 0; x < width; ++x) {
      if (line[x] < 78) continue;
      if (first < 0) first = static_cast<int>(x);
      last = static_cast<int>(x);
      ++bright;
    }
    if (first < 0) continue;
    const int run = last - first + 1;
    if (bright < run - 2 || std::abs(run - expected) > expected / 4) continue;
    const double left = first * static_cast<double>(kClipWidth) / width;
    return static_cast<int>(std::lround(left * (kClipFrames - 1) / kBoxSpan)) % kClipFrames;
  }
  return -1;
}

// The teacher's camera frames as the student's remote video device sees them: the clip frame
// of each picture a decoder hands in and of each it delivers to the view, with the time.
class FrameTrail {
 public:
  using Mark = std::chrono::steady_clock::time_point;
  struct Seen {
    Mark at;
    int clipFrame;
  };
  static Mark mark() { return std::chrono::steady_clock::now(); }
  // The threads a delivered picture passes through: the network's, the decoder's, the main
  // thread (which hands it to the view and draws it on the CPU) and the software renderer's.
  static constexpr std::initializer_list<CpuWaits::Group> kPictureThreads = {
      CpuWaits::Group::kNetwork, CpuWaits::Group::kDecode, CpuWaits::Group::kMain,
      CpuWaits::Group::kRenderer};
  // What a stretch of the trail shows. The frames the teacher sent are counted from the clip
  // frames' steps: the demo teacher sends the clip's pictures one after the other, looped (the
  // clip frames seen at least twice over the whole trail make the loop), so a step of n places
  // means n - 1 frames sent and never decoded. A step back is a frame out of order.
  struct Summary {
    int sent = 0;        // clip frames from the first decoded one to the last
    int decoded = 0;     // distinct frames decoded in order
    int delivered = 0;   // distinct frames handed to the view
    int unreadable = 0;  // decoded pictures without a readable box of the loop
    int outOfOrder = 0;  // decoded frames older than the one before
    std::chrono::milliseconds longestDecodeGap{0};  // between decoded frames
    // Between delivered frames, less the time the threads a picture passes through waited for
    // a CPU meanwhile (kPictureThreads, as CpuWaits leaves it out): a machine busy with other
    // work holds every thread up, and that is no stall of the client.
    std::chrono::milliseconds longestFreeze{0};
    std::chrono::milliseconds longestFreezeWall{0};  // the same gap on the clock
    std::string freezeWaits;  // what every thread group waited for within the longest freeze
    std::string holes;  // where frames were missing: "<count>@<ms into the stretch>", the first 10
    double decodedShare() const { return sent == 0 ? 0 : static_cast<double>(decoded) / sent; }
    double deliveredShare() const { return sent == 0 ? 0 : static_cast<double>(delivered) / sent; }
    std::string describe() const {
      return std::to_string(decoded) + " of " + std::to_string(sent) + " frames decoded, " +
             std::to_string(delivered) + " delivered, " + std::to_string(unreadable) +
             " unreadable, " + std::to_string(outOfOrder) + " out of order; longest gap " +
             std::to_string(longestDecodeGap.count()) + " ms decoded, " +
             std::to_string(longestFreeze.count()) + " ms delivered (" +
             std::to_string(longestFreezeWall.count()) + " ms on the clock; " + freezeWaits + ")" +
             (holes.empty() ? "" : "; missing " + holes);
    }
  };

  explicit FrameTrail(const CpuWaits& waits) : waits_(waits), state_(std::make_shared<State>()) {
    // The observer may still run on a decode thread after this trail went: it holds the state.
    morvane::av::AVRemoteRenderCore::SetFrameObserverForTesting(
        [state = state_](const morvane::av::AVRemoteFrameEvent& e) {
          if (e.srcType != 1) return;
          const Seen seen{mark(), clipFrameOf(e.data, e.size, e.width, e.height)};
          std::lock_guard<std::mutex> lock(state->mu);
          (e.delivered ? state->delivered : state->decoded).push_back(seen);
        });
  }
  ~FrameTrail() { morvane::av::AVRemoteRenderCore::SetFrameObserverForTesting(nullptr); }

  // The rates (a second) of the pictures decoded over spans of `window` that end at a decoded
  // picture, or at `at`, within the last `within` before `at`: the lowest and the highest.
  std::pair<double, double> decodedRates(std::chrono::steady_clock::time_point at,
                                         std::chrono::milliseconds window,
                                         std::chrono::milliseconds within) const {
    std::vector<std::chrono::steady_clock::time_point> times;
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      for (const Seen& s : state_->decoded) times.push_back(s.at);
    }
    std::vector<std::chrono::steady_clock::time_point> ends = {at};
    for (const auto& t : times) {
      if (t > at - within && t <= at) ends.push_back(t);
    }
    double low = 1e9, high = 0;
    for (const auto& end : ends) {
      const auto n = std::count_if(times.begin(), times.end(),
                                   [&](const auto& t) { return t > end - window && t <= end; });
      const double rate = static_cast<double>(n) * 1000.0 / static_cast<double>(window.count());
      low = std::min(low, rate);
      high = std::max(high, rate);
    }
    return {low, high};
  }

  // The frames from `from` to `to`.
  Summary summarize(const Mark& from, const Mark& to) const {
    std::vector<Seen> decoded, delivered;
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      decoded = state_->decoded;
      delivered = state_->delivered;
    }
    const auto within = [&from, &to](std::vector<Seen>& v) {
      v.erase(std::remove_if(v.begin(), v.end(),
                             [&](const Seen& s) { return s.at < from || s.at > to; }),
              v.end());
    };
    within(decoded);
    within(delivered);
    Summary sum;
    // The longest gap, on the clock or less the picture threads' CPU waits within it; `within`
    // gets the gap's ends.
    const auto longestGap = [&](const std::vector<Seen>& v, bool lessWaits,
                                std::pair<Mark, Mark>* within = nullptr) {
      Mark last = from;
      std::chrono::steady_clock::duration longest{0};
      const auto step = [&](const Mark& m) {
        auto gap = m - last;
        if (lessWaits) gap -= waits_.starved(kPictureThreads, last, m);
        if (gap > longest && within != nullptr) *within = {last, m};
        longest = std::max(longest, gap);
        last = m;
      };
      for (const Seen& s : v) step(s.at);
      step(to);
      return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
    };
    sum.longestDecodeGap = longestGap(decoded, false);
    sum.longestFreezeWall = longestGap(delivered, false);
    std::pair<Mark, Mark> inFreeze{from, from};
    sum.longestFreeze = longestGap(delivered, true, &inFreeze);
    sum.freezeWaits = waits_.describe(inFreeze.first, inFreeze.second);
    // The loop's pictures in order, from everything seen so far.
    std::map<int, int> seenTimes;
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      for (const Seen& s : state_->decoded) {
        if (s.clipFrame >= 0) ++seenTimes[s.clipFrame];
      }
    }
    std::map<int, int> place;
    for (const auto& [clipFrame, times] : seenTimes) {
      if (times >= 2) place.emplace(clipFrame, static_cast<int>(place.size()));
    }
    const int loop = static_cast<int>(place.size());
    int last = -1, holeCount = 0;
    for (const Seen& s : decoded) {
      const auto at = place.find(s.clipFrame);
      if (at == place.end()) {
        ++sum.unreadable;
        continue;
      }
      if (last < 0) {
        sum.sent = sum.decoded = 1;
      } else {
        // Forward by up to four fifths of the loop; further is a step back.
        const int n = (at->second - place[last] + loop) % loop;
        if (n == 0) continue;
        if (n > loop * 4 / 5) {
          ++sum.outOfOrder;
          continue;
        }
        sum.sent += n;
        ++sum.decoded;
        if (n > 1 && ++holeCount <= 10) {
          sum.holes +=
              (sum.holes.empty() ? "" : " ") + std::to_string(n - 1) + "@" +
              std::to_string(
                  std::chrono::duration_cast<std::chrono::milliseconds>(s.at - from).count());
        }
      }
      last = s.clipFrame;
    }
    last = -1;
    for (const Seen& s : delivered) {
      if (s.clipFrame < 0 || s.clipFrame == last) continue;
      ++sum.delivered;
      last = s.clipFrame;
    }
    return sum;
  }

 private:
  struct State {
    std::mutex mu;
    std::vector<Seen> decoded;    // guarded by mu
    std::vector<Seen> delivered;  // guarded by mu
  };
  const CpuWaits& waits_;
  std::shared_ptr<State> state_;
};

// 20-ms frames of the sound the engine renders, as floats (mono), from its "play" audio data.
class RenderedSound : public morvane::av::SorelAudioDataDelegate {
 public:
  std::int32_t audioDataComes(morvane::av::SorelAudioFrame* frame, std::int32_t) override {
    if (frame == nullptr || !frame->hasBuffer() || frame->desc.Bits != 16) return 0;
    const auto* pcm = reinterpret_cast<const std::int16_t*>(frame->bufferData());
    const std::size_t channels = frame->desc.ChannelNum > 0 ? frame->desc.ChannelNum : 1;
    const std::size_t count = frame->bufferLength() / 2 / channels;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mu_);
    rate_ = static_cast<int>(frame->desc.SampleRate);
    for (std::size_t i = 0; i < count; ++i) {
      samples_.push_back(pcm[i * channels] / 32768.0f);
      loudest_ = std::max(loudest_, std::abs(samples_.back()));
    }
    if (count > 0) arrivals_.push_back({samples_.size(), now});
    return 0;
  }
  // When the sample at `index` came (its frame's arrival), or the last arrival's time.
  std::chrono::steady_clock::time_point cameAt(std::size_t index) const {
    std::lock_guard<std::mutex> lock(mu_);
    const auto at = std::upper_bound(arrivals_.begin(), arrivals_.end(), index,
                                     [](std::size_t i, const auto& a) { return i < a.first; });
    if (at != arrivals_.end()) return at->second;
    return arrivals_.empty() ? std::chrono::steady_clock::now() : arrivals_.back().second;
  }
  // The largest sample level so far (1 = full scale).
  float loudest() const {
    std::lock_guard<std::mutex> lock(mu_);
    return loudest_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    samples_.clear();
    arrivals_.clear();
  }
  int rate() const {
    std::lock_guard<std::mutex> lock(mu_);
    return rate_;
  }
  std::vector<float> samples() const {
    std::lock_guard<std::mutex> lock(mu_);
    return samples_;
  }

 private:
  mutable std::mutex mu_;
  int rate_ = 0;
  float loudest_ = 0;
  std::vector<float> samples_;
  // For each frame that came: the count of samples with it, and when.
  std::vector<std::pair<std::size_t, std::chrono::steady_clock::time_point>> arrivals_;
};

// The tone in the rendered sound: the share of its frames (20 ms, or a speaker file's 100-ms
// windows) after the first second that carry the teacher's tone, of those that count.
//
// The sound passes through threads that must each keep to the 20-ms period: the room engine's
// network threads, which bring the teacher's packets, and the audio engine's and the sound
// device's, which buffer, decode and play them and hand the played sound on. The receive buffer
// holds 80 ms at least, so a thread kept from a CPU for less than that costs the sound nothing,
// and a frame lost then counts against the client. A stretch of periods in which one of them
// was kept from a CPU throughout (three quarters of each period or more) for longer than the
// buffer holds is the machine's: the buffer runs dry and then fills up again to its depth,
// time-scaling or concealing frames, some of them after the stretch. So for each period of such
// a stretch one frame without the tone is left out of the count, and no more: every other
// frame without the tone, lost because the client is slow or drops a packet, still counts, and
// on a machine that keeps the threads on a CPU nothing is left out. Judged in longer windows, a
// frame lost spoils one window at most: for each such period one window without the tone is
// left out.
struct ToneJudgement {
  int frameMs = 20;        // the frames' length
  int heard = 0;           // frames after the first second
  int withTone = 0;        // of them, those with the tone
  int starvedPeriods = 0;  // 20-ms periods of stretches the sound's threads were kept from a CPU
  int leftOut = 0;         // frames without the tone left out: as many as starvedPeriods at most
  double share() const {
    return heard - leftOut <= 0 ? 0 : static_cast<double>(withTone) / (heard - leftOut);
  }
  std::string map;    // a character per frame: '.' tone, '_' silence, 'x' anything else
  std::string waits;  // every thread group's CPU waits while the sound came
  std::string summary() const {
    return std::to_string(withTone) + " of " + std::to_string(heard) + " " +
           std::to_string(frameMs) + "-ms frames with the tone, " + std::to_string(leftOut) +
           " without it left out (the sound's threads were kept from a CPU for " +
           std::to_string(starvedPeriods) +
           " periods in stretches longer than the receive buffer holds)";
  }
  std::string describe() const {
    return summary() + "; " + std::to_string(frameMs) +
           "-ms frames (. tone, _ silence, x other):\n" + map + "\n" + waits;
  }
};

// One round of the teacher's script (a line a second, about 30 lines) with room to spare: the
// stand-in plays it from each student's join, the demo teacher program over and over.
constexpr std::chrono::seconds kScriptRound{60};

// Class c-201's room record with its teacher named from the start ("t1", its only class
// teacher), where the home window's record leaves the teacher to the class's ClassTeacher.
lantrel::RoomInfo classC201(const std::string& studentID, const std::string& sig) {
  lantrel::RoomInfo room = classC201AsHomeMakesIt(studentID, sig);
  room.teacherID = "t1";
  room.classTeacherIDs = {"t1"};
  return room;
}

class LiveClassTest : public LiveClassFixture {
 protected:
  // Opens c-201's live window and waits for the join's answer: the waiting panel goes on
  // success and stays on failure (with a re-join armed).
  bool joinC201(std::chrono::milliseconds timeout = 30s) {
    client_->openLiveWindow(classC201(studentID_, sig_));
    lantrel::LiveWindowWidget* w = client_->window();
    liveWindowId_ = w->waitingView->window()->winId();
    return client_->pump(timeout, [w] { return w->waitingView && w->waitingView->isHidden(); });
  }
  // The live window's native window as it was opened: placing the teacher's view must not make
  // it anew (a black flash while the class loads).
  WId liveWindowId_ = 0;

  // Until the demo teacher says its own entry into the room finished (bounded).
  bool teacherIsInTheRoom() {
    return client_->pump(60s, every(200ms, [&] {
                           return peer_->output().find("in room 1000201") != std::string::npos;
                         }));
  }

  // The student's microphone as the audio/video context reports it (1 on, 0 off).
  static std::int32_t micState() {
    auto context = kivra::KivraSDK::getInstance().getAVContext();
    auto audio =
        context ? std::dynamic_pointer_cast<morvane::av::SorelAudioCtrlImpl>(context->audioCtrl())
                : nullptr;
    return audio ? audio->getMicState() : -1;
  }

  // The picture and the sound the student gets for `seconds`: the colour bars in every grab of
  // the teacher's view (one a second), the picture moving between grabs, and the tone's share
  // of the rendered sound's 20-ms frames (a negative share: the sound is not checked; without
  // `picture` only the sound is). With `minFrameShare` (>= 0) also the share of the teacher's
  // frames that decoded, and no freeze of the delivered frames over a second.
  void watchAndListen(int seconds, double minToneShare, bool picture = true,
                      double minFrameShare = -1) {
    FrameTrail trail(cpuWaits());
    auto context = kivra::KivraSDK::getInstance().getAVContext();
    auto audio = std::dynamic_pointer_cast<morvane::av::SorelAudioCtrlImpl>(context->audioCtrl());
    ASSERT_TRUE(audio);
    // The teacher's view is placed when the teacher's camera is on in the room.
    ASSERT_TRUE(client_->pump(kScriptRound, [&] { return teacherView() != nullptr; }))
        << "no view of the teacher's camera";
    // The view is placed before its first frame is drawn.
    ASSERT_TRUE(!picture ||
                client_->pump(10s, every(500ms,
                                         [&] {
                                           kivra::KivraRenderViewForMac* view = teacherView();
                                           std::string why;
                                           return view != nullptr &&
                                                  showsColourBars(shownPicture(view), 48, &why);
                                         })))
        << "the teacher's view never showed the picture";
    // The sound from here on: the teacher's microphone is on while the teacher is in the room.
    auto sound = std::make_shared<RenderedSound>();
    audio->setAudioDataEventDelegate(sound);
    ASSERT_EQ(audio->registerAudioDataCallback(morvane::av::ePlay), 0);
    // The teacher's microphone opens a moment after the camera: the sound is judged from when
    // it first plays.
    ASSERT_TRUE(client_->pump(10s, [&] { return sound->loudest() > kToneAmplitude / 2; }))
        << "the teacher's sound never played";
    sound->clear();
    if (!picture) {
      client_->pump(std::chrono::seconds(seconds));
      audio->unregisterAudioDataCallbackAll();
      const ToneJudgement tone = judgeTone(*sound);
      std::printf("the sound: %s\n", tone.summary().c_str());
      if (kRealTimeJudged) {
        EXPECT_GE(tone.share(), minToneShare)
            << tone.describe() << keepSound(tone.share() < minToneShare, *sound);
      }
      return;
    }
    const FrameTrail::Mark watchFrom = FrameTrail::mark();
    QByteArray lastBand;
    kivra::KivraRenderViewForMac* lastView = teacherView();
    QWidget* lastContainer = lastView != nullptr ? lastView->parentWidget() : nullptr;
    int moves = 0, compared = 0, missing = 0, fresh = 0;
    // Each grab in a line: the second, the view's container (a view placed since the grab
    // before marked new), what it showed, and how long the picture's threads were kept from a
    // CPU since the grab before; printed with a grab that fails.
    std::string grabs;
    FrameTrail::Mark lastGrab = watchFrom;
    // The current view was placed after this grab, and has shown the bars since, or not.
    FrameTrail::Mark placedAfter = watchFrom;
    bool drawn = true;
    for (int second = 0; second < seconds; ++second) {
      client_->pump(1s);
      const FrameTrail::Mark now = FrameTrail::mark();
      const FrameTrail::Mark before = lastGrab;
      grabs +=
          "\n  second " + std::to_string(second) + " (kept from a CPU " +
          std::to_string(cpuWaits().starved(FrameTrail::kPictureThreads, lastGrab, now).count()) +
          " ms): ";
      lastGrab = now;
      // The script's commands move the view between containers now and then.
      kivra::KivraRenderViewForMac* view = teacherView();
      if (view == nullptr) {
        grabs += "no view";
        ++missing;
        lastBand.clear();
        continue;
      }
      const QImage picture = shownPicture(view);
      std::string why;
      const bool bars = showsColourBars(picture, 48, &why);
      QWidget* const container = view->parentWidget();
      grabs += std::string(view != lastView ? "new view in " : "view in ") +
               (container == client_->window()->maxCameraView ? "max" : "first") + ", " +
               (bars ? "the bars" : why);
      const bool moved = view == lastView && container != lastContainer;
      lastContainer = container;
      if (moved && !bars && !kRealTimeJudged) {
        // The view moved to the other container since the grab before and has not drawn there
        // yet: how soon it does is the client's pace, not judged in the race lane.
        grabs += " (moved: not judged here)";
        lastBand.clear();
        continue;
      }
      if (view != lastView) {
        // Placed since the last grab: its first frame may not be drawn yet.
        lastView = view;
        lastBand.clear();
        placedAfter = before;
        drawn = bars;
        if (!bars) {
          ++fresh;
          continue;
        }
      }
      if (!bars && !drawn) {
        // A view placed between two grabs must show its first frame at the grab after the
        // next, two seconds after the grab before it was placed (one at least after it was
        // placed). The time the picture's threads were kept from a CPU meanwhile is not the
        // client's: while less than a second and a half of the client's own time has passed,
        // the view waits for the next grab.
        const auto clientTime =
            now - placedAfter - cpuWaits().starved(FrameTrail::kPictureThreads, placedAfter, now);
        if (clientTime < 1500ms || !kRealTimeJudged) {
          grabs += " (its first frame not drawn yet after " +
                   std::to_string(
                       std::chrono::duration_cast<std::chrono::milliseconds>(clientTime).count()) +
                   " ms of the client's time)";
          continue;
        }
      }
      drawn = drawn || bars;
      EXPECT_TRUE(bars) << "second " << second << ": " << why << "; the grabs:" << grabs;
      const QByteArray band = bandRow(picture);
      if (!lastBand.isEmpty()) {
        ++compared;
        if (band != lastBand) ++moves;
      }
      lastBand = band;
    }
    EXPECT_EQ(client_->window()->waitingView->window()->winId(), liveWindowId_)
        << "the live window was made anew";
    // How often the view was gone, placed anew or kept its picture between grabs depends on
    // how fast the client keeps up with the class.
    std::printf(
        "over the watch: %d grabs without a view, %d of a view placed anew, %d moves in "
        "%d compared\n",
        missing, fresh, moves, compared);
    if (kRealTimeJudged) {
      EXPECT_LE(missing, 2) << "the teacher's view was gone";
      EXPECT_LE(fresh, 3) << "the teacher's view was placed anew too often";
      EXPECT_GE(moves, compared - 2) << "the picture froze";
    }
    const FrameTrail::Mark watchTo = FrameTrail::mark();
    const FrameTrail::Summary frames = trail.summarize(watchFrom, watchTo);
    std::printf("over the watch: %s\n", cpuWaits().describe(watchFrom, watchTo).c_str());
    if (minFrameShare >= 0) {
      std::printf("teacher's frames: %s\n", frames.describe().c_str());
      if (kRealTimeJudged) {
        EXPECT_GE(frames.decodedShare(), minFrameShare) << frames.describe();
        EXPECT_LE(frames.longestFreeze, 1s) << frames.describe();
      }
    }
    audio->unregisterAudioDataCallbackAll();
    if (minToneShare < 0) return;
    const ToneJudgement tone = judgeTone(*sound);
    std::printf("the sound: %s\n", tone.summary().c_str());
    if (kRealTimeJudged) {
      EXPECT_GE(tone.share(), minToneShare)
          << tone.describe() << keepSound(tone.share() < minToneShare, *sound);
    }
  }

  // The rendered sound since it was last cleared, judged as ToneJudgement says.
  ToneJudgement judgeTone(const RenderedSound& sound) const {
    const std::vector<float> samples = sound.samples();
    return judgeTone(samples, sound.rate(), sound.cameAt(static_cast<std::size_t>(sound.rate())),
                     sound.cameAt(samples.size()));
  }
  // `samples` (mono, at `rate`) in frames of `frameMs`, judged as ToneJudgement says; the first
  // frame judged (a second in) played at `firstJudged`, the last sample at `end`.
  ToneJudgement judgeTone(const std::vector<float>& samples, int rate,
                          std::chrono::steady_clock::time_point firstJudged,
                          std::chrono::steady_clock::time_point end, int frameMs = 20) const {
    constexpr std::chrono::milliseconds kPeriod{20};
    constexpr std::chrono::milliseconds kDepth{80};  // the receive buffer's, at least
    ToneJudgement j;
    j.frameMs = frameMs;
    peer::audio::ToneShare(samples, rate, kToneHz, kToneAmplitude, &j.map, frameMs);
    j.heard = static_cast<int>(j.map.size());
    j.withTone = static_cast<int>(std::count(j.map.begin(), j.map.end(), '.'));
    // From the first frame judged, and the receive buffer's depth before it.
    const auto from = firstJudged - kDepth;
    j.starvedPeriods = cpuWaits().periodsStarved(
        {CpuWaits::Group::kNetwork, CpuWaits::Group::kAudio}, kPeriod, kDepth, from, end);
    j.leftOut = std::min(j.heard - j.withTone, j.starvedPeriods);
    j.waits = cpuWaits().describe(from, end);
    return j;
  }

  // This case's daily log file of one of the client's libraries ("kivrasdk_": the room facade,
  // "orlet_": the messaging SDK) in the client's cache folder.
  std::string clientLog(const std::string& prefix) const {
    std::string all;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(home_ + "/client/cache", error)) {
      if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
      std::ifstream in(entry.path());
      all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
  }
  // The lines of `text` holding any of `words`.
  static std::string linesWith(const std::string& text, std::initializer_list<const char*> words) {
    std::string out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      for (const char* w : words) {
        if (line.find(w) != std::string::npos) {
          out += line.substr(0, 200) + "\n";
          break;
        }
      }
    }
    return out;
  }

  // A sound that failed its check, kept beside the logs when they are kept
  // (LANTREL_E2E_KEEP_HOME=1): the text says where.
  std::string keepSound(bool failed, const RenderedSound& sound) const {
    const char* keep = std::getenv("LANTREL_E2E_KEEP_HOME");
    if (!failed || keep == nullptr || std::string(keep) != "1") return {};
    const std::vector<float> samples = sound.samples();
    const int rate = sound.rate();
    std::vector<std::int16_t> pcm(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      pcm[i] = static_cast<std::int16_t>(std::clamp(samples[i] * 32768.0f, -32768.0f, 32767.0f));
    }
    const std::string path = home_ + "/rendered-sound.wav";
    return peer::audio::writeWav(path, 1, rate, pcm) ? "\nthe sound: " + path : std::string();
  }

  // Leaves as the window's close button does; true once the home window is back and the
  // facade has logged out.
  bool leaveClass() {
    const Left left = leaveTheClass();
    return left.home && left.loggedOut;
  }
};

// Sign-in, the facade's login with a real audio/video context, the room entry of class c-201,
// the teacher's first chat line in the window's transcript, and the teacher's camera view
// placed in the window (an OpenGL render view of the frame dispatcher) on the teacher's
// "LiveCommand_NormalTeacherCamera".
TEST_F(LiveClassTest, SignsInJoinsC201AndShowsTheTeachersChat) {
  start();
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_TRUE(joinC201()) << "the live window did not enter room 1000201";
  EXPECT_TRUE(client_->pump(
      kScriptRound,
      [&] { return client_->window()->chatText().find("同学们好") != std::string::npos; }))
      << "transcript: " << client_->window()->chatText();
  EXPECT_TRUE(client_->pump(kScriptRound, [&] { return teacherView() != nullptr; }))
      << "no view of the teacher's camera placed";
}

// The teacher's one-to-one "LiveCommand_OpenMic" turns the student's microphone on in the
// audio/video context, and "LiveCommand_CloseMic" at the end of the lesson off again.
TEST_F(LiveClassTest, TheTeachersMicrophoneCommandsReachTheStudentsDevice) {
  start();
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_TRUE(joinC201());
  EXPECT_EQ(micState(), 0) << "the microphone is off when the class starts";
  EXPECT_TRUE(client_->pump(60s, every(250ms, [] { return micState() == 1; })))
      << "never turned on";
  EXPECT_TRUE(client_->pump(60s, every(250ms, [] { return micState() == 0; })))
      << "never turned off again";
}

// The teacher's picture in the window's OpenGL view is the clip's colour bars and moves, every
// second for ten seconds.
TEST_F(LiveClassTest, ShowsTheTeachersPicture) {
  start();
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_TRUE(joinC201());
  watchAndListen(10, -1, true, 0.95);
}

// The same, and the sound the engine renders (its played-sound data) holds the teacher's 440 Hz
// tone, at the source's level within 3 dB, in at least 95 % of its 20-ms frames.
TEST_F(LiveClassTest, ShowsTheTeachersPictureAndPlaysTheTone) {
  start();
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_TRUE(joinC201());
  watchAndListen(10, 0.95, true, 0.95);
}

// The student's speaker file as the WAV-file sound backend has written it so far. The backend
// writes a 44-byte header whose sizes it fills in when the device stops: until then the data is
// what the file holds past the header, in whole frames. False, with the reason in `why`, when
// it cannot be read.
bool speakerSoFar(const std::string& path, peer::audio::WavData* wav, std::string* why) {
  const std::string text = lantrel::e2e::readAll(path);
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  if (bytes.size() < 44) {
    *why = path + " holds " + std::to_string(bytes.size()) + " bytes";
    return false;
  }
  const std::size_t align = std::max<std::size_t>(1, bytes[32] | (bytes[33] << 8));
  const std::size_t data = (bytes.size() - 44) / align * align;
  bytes.resize(44 + data);
  const auto put32 = [&bytes](std::size_t at, std::size_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(4, 36 + data);
  put32(40, data);
  *why = peer::audio::parseWav(bytes, wav);
  return why->empty() && wav->channels > 0;
}

// The teacher's microphone loops its tone file: with a file of 2 s, the student's speaker (the
// WAV-file sound backend writing a file) holds the tone, at the source's level within 3 dB, in
// at least 95 % of its 100-ms windows over the 20 s after the first picture (judged from a
// second in, as the tone's other cases are), ten times the file's length. (The playout's first
// seconds after a join stretch or shorten a few frames while its buffer settles, each spoiling
// a window: the stay is long enough that they cost about a window in a hundred.)
TEST_F(LiveClassTest, PlaysTheToneOnPastTheEndOfTheTeachersToneFile) {
  char dir[] = "/tmp/e2e_live_class_speaker.XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::shared_ptr<void> removeDir(nullptr,
                                        [&dir](void*) { std::filesystem::remove_all(dir); });
  const std::string speaker = std::string(dir) + "/speaker.wav";
  platform::Settings::set("velm.audio_backend", "file");
  platform::Settings::set("velm.audio_out_file", speaker);
  start({{"LANTREL_SETTING_TEACHER_TONE_SECONDS", "2"}});
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_TRUE(joinC201());
  ASSERT_TRUE(client_->pump(kScriptRound, every(250ms, [&] { return showsTheBars(); })))
      << "the teacher's picture never showed";
  const auto firstPicture = std::chrono::steady_clock::now();
  std::string why;
  peer::audio::WavData before;
  ASSERT_TRUE(speakerSoFar(speaker, &before, &why)) << why;
  client_->pump(20s);
  const auto end = std::chrono::steady_clock::now();
  peer::audio::WavData wav;
  ASSERT_TRUE(speakerSoFar(speaker, &wav, &why)) << why;
  // The first channel from the first picture on.
  const auto channels = static_cast<std::size_t>(wav.channels);
  std::vector<float> played;
  for (std::size_t i = before.samples.size(); i + channels <= wav.samples.size(); i += channels) {
    played.push_back(wav.samples[i] / 32768.0f);
  }
  const ToneJudgement tone = judgeTone(played, wav.sampleRate, firstPicture + 1s, end, 100);
  std::printf("the speaker file from the first picture: %s\n", tone.summary().c_str());
  if (kRealTimeJudged) EXPECT_GE(tone.share(), 0.95) << tone.describe();
}

// The same class with the relay losing 10 % of what it sends to the clients (seeded) and
// reordering within 5 packets: the tone is in at least 90 % of the rendered sound's frames, and
// nothing crashes, hangs or leaks.
TEST_F(LiveClassTest, PlaysTheToneUnderTenPercentLossAndReordering) {
  start({{"LANTREL_SETTING_PEER_MEDIA_LOSS_PERCENT", "10"},
         {"LANTREL_SETTING_PEER_MEDIA_REORDER_WINDOW", "5"},
         {"LANTREL_SETTING_PEER_MEDIA_FAULT_SEED", "7"}});
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_TRUE(joinC201());
  watchAndListen(10, 0.90, false);
}

// The picture under the same loss shows and moves: at least 95 % of the teacher's frames decode,
// the view never freezes for more than a second, and the tone is in 90 % of the sound's frames.
TEST_F(LiveClassTest, ShowsThePictureUnderTenPercentLossAndReordering) {
  start({{"LANTREL_SETTING_PEER_MEDIA_LOSS_PERCENT", "10"},
         {"LANTREL_SETTING_PEER_MEDIA_REORDER_WINDOW", "5"},
         {"LANTREL_SETTING_PEER_MEDIA_FAULT_SEED", "7"}});
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_TRUE(joinC201());
  watchAndListen(10, 0.90, true, 0.95);
}

// The relay sends a malformed packet after every tenth video packet (bad end mark or extension
// length, media shorter than its head, garbage after a head): the student's network layer drops
// and counts them, and the picture still shows and moves.
TEST_F(LiveClassTest, DropsMalformedMediaAndStillShowsThePicture) {
  start({{"LANTREL_SETTING_PEER_MEDIA_MALFORMED_EVERY", "10"}});
  signIn();
  ASSERT_TRUE(joinC201());
  ASSERT_TRUE(client_->pump(kScriptRound, every(500ms, [&] { return showsTheBars(); })));
  watchAndListen(5, -1);
  // How many arrived by now depends on how soon the picture showed; more keep coming.
  EXPECT_TRUE(client_->pump(
      10s, every(250ms,
                 [] {
                   return morvane::av::multi::room::NetworkImpl::MalformedMediaDroppedInProcess() >
                          10u;
                 })))
      << "dropped: " << morvane::av::multi::room::NetworkImpl::MalformedMediaDroppedInProcess();
}

// The room server goes away mid-class for 8 s (SIGUSR1 to the stand-in): the live window says
// the room is lost, joins again within 10 s of the server's return, takes the notice away, and
// the teacher's picture (the teacher has entered again too) shows and moves.
TEST_F(LiveClassTest, SaysTheRoomIsLostAndJoinsAgainWhenItIsBack) {
  start({{"LANTREL_SETTING_PEER_ROOM_OUTAGE_MS", "8000"}});
  signIn();
  ASSERT_TRUE(joinC201());
  // The outage starts once the teacher is in the room, which its picture shows: the stand-in
  // places the student's view of the teacher before the teacher's own entry has finished.
  ASSERT_TRUE(client_->pump(kScriptRound, every(500ms, [&] { return showsTheBars(); })))
      << "no picture of the teacher before the outage";
  ASSERT_TRUE(teacherIsInTheRoom()) << peer_->output();
  peer_->signal(SIGUSR1);
  lantrel::LiveWindowWidget* w = client_->window();
  const auto notice = [w] { return w->noticeLbl->isVisible() ? w->noticeLbl->text() : QString(); };
  ASSERT_TRUE(client_->pump(20s, [&] { return client_->controller()->roomLost(); }))
      << "the lost room never reached the window";
  EXPECT_EQ(notice().toStdString(), lantrel::LiveWindowController::kRoomLostNotice);
  ASSERT_TRUE(client_->pump(20s, every(50ms, [&] {
                              return peer_->output().find("Room server: back") != std::string::npos;
                            })));
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(client_->pump(20s, [&] { return !client_->controller()->roomLost(); }));
  const auto rejoined = std::chrono::steady_clock::now() - back;
  std::printf("joined again %lld ms after the room server was back\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(rejoined).count()));
  if (kRealTimeJudged) EXPECT_LE(rejoined, 10s) << "joined again too late";
  // The teacher enters again on its own (the notice says it is away until then).
  EXPECT_TRUE(client_->pump(kScriptRound, [&] { return notice().isEmpty(); }))
      << notice().toStdString();
  // Its encoder starts again with the room's push: the first pictures follow shortly.
  EXPECT_TRUE(client_->pump(20s, every(500ms, [&] { return showsTheBars(); })));
  watchAndListen(5, -1);
}

// A file of script lines for the demo teacher: its path, the file removed with the last copy;
// null when it could not be written.
std::shared_ptr<const std::string> scriptFile(const std::string& content) {
  char pattern[] = "/tmp/e2e_live_class_script.XXXXXX";
  const int fd = ::mkstemp(pattern);
  if (fd < 0) return nullptr;
  std::shared_ptr<const std::string> path(new std::string(pattern), [](const std::string* p) {
    ::unlink(p->c_str());
    delete p;
  });
  const bool written =
      ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  return written ? path : nullptr;
}

// The room server goes away for 8 s. The teacher is back in the room before the student (it
// tries every half second, the student every 5 s) and at once opens the student's microphone
// (one-to-one) and ends the class (in the class's group): the student's window, entering again
// meanwhile, acts on both once it is in, once each.
TEST_F(LiveClassTest, ActsOnTheTeachersCommandsSentWhileItWasOut) {
  const auto lesson = scriptFile(
      "t1\tgroup\tLiveCommand_ClassTeacher_t1|王老师|{api}/photos/teacher-t1.png||||0|0\n"
      "t1\tgroup\tLiveCommand_NormalTeacherCamera\n[teaching]\nt1\tgroup\t同学们好\n");
  const auto back =
      scriptFile("t1\tc2c\tLiveCommand_OpenMic\nt1\tgroup\tLiveCommand_ClassIsOver\n");
  ASSERT_TRUE(lesson && back);
  start({{"LANTREL_SETTING_PEER_ROOM_OUTAGE_MS", "8000"},
         {"LANTREL_SETTING_TEACHER_SCRIPT_FILE", *lesson},
         {"LANTREL_SETTING_TEACHER_REJOIN_DELAY_MS", "500"},
         {"LANTREL_SETTING_TEACHER_RETURN_SCRIPT_FILE", *back}});
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_TRUE(joinC201());
  ASSERT_TRUE(client_->pump(kScriptRound, [&] { return teacherView() != nullptr; }));
  // The teacher's own entry must have finished before the room goes: the student sees it in the
  // room while its entry still opens its camera, and an entry that fails the first time is final
  // for the teacher (it would never come back to send its lines).
  ASSERT_TRUE(teacherIsInTheRoom()) << peer_->output();
  EXPECT_EQ(micState(), 0);
  // The room goes at once, as a rule before the teacher's first line: the class's polling then
  // answered the join with an empty history, and nothing of the class reached the window.
  peer_->signal(SIGUSR1);
  ASSERT_TRUE(client_->pump(20s, [&] { return client_->controller()->roomLost(); }));
  const auto classOverBox = [&] {
    for (QMessageBox* box :
         client_->window()->waitingView->window()->findChildren<QMessageBox*>()) {
      if (box->isVisible() &&
          box->text().toStdString() == lantrel::LiveWindowController::kClassOverText) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(client_->pump(60s, every(250ms, [&] { return micState() == 1 && classOverBox(); })))
      << "microphone " << micState() << ", class-over box " << classOverBox() << ", room lost "
      << client_->controller()->roomLost() << "\nthe room facade's log:\n"
      << clientLog("kivrasdk_") << "\nmessages received:\n"
      << linesWith(clientLog("orlet_"), {"RecvMsg|3-ParseOver"})
      << "\nthe stand-in and the teacher:\n"
      << linesWith(peer_->output(),
                   {"Room server", "in room", "back in the room", "lantrel-teacher"});
  EXPECT_FALSE(client_->controller()->roomLost());
  EXPECT_EQ(client_->window()->waitingView->window()->findChildren<QMessageBox*>().size(), 1u)
      << "the class ended more than once";
}

// Leaving the class and logging out release the room (the sanitizers check the rest at the
// process's end), and the student can log in and join again.
TEST_F(LiveClassTest, LeavesLogsOutAndJoinsAgain) {
  start();
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_TRUE(joinC201());
  ASSERT_TRUE(leaveClass());
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_TRUE(joinC201()) << "the second join did not enter the room";
  // The greeting opened the lesson once; the teaching says this every round.
  EXPECT_TRUE(client_->pump(
      kScriptRound,
      [&] { return client_->window()->chatText().find("请跟我读") != std::string::npos; }))
      << "transcript: " << client_->window()->chatText();
  ASSERT_TRUE(leaveClass());
}

// The quality figures the engine reports for the teacher's camera, a 15-frame-a-second stream
// that nothing loses on the way, while the student's own microphone sends too (the relay
// numbers each client's down link apart from what it relays to the others): 0 % loss in every
// reading, and a frame rate that is the one decoded (14 to 16 where the machine lets the demo
// teacher keep its 15 a second). The lesson here is the teacher opening the student's
// microphone and the teacher's camera view, and greeting, over and over.
TEST_F(LiveClassTest, ReportsNoLossAndTheStreamsFrameRate) {
  char scriptPath[] = "/tmp/e2e_live_class_script.XXXXXX";
  const int fd = ::mkstemp(scriptPath);
  ASSERT_GE(fd, 0);
  const std::string script =
      "t1\tgroup\tLiveCommand_ClassTeacher_t1|王老师|{api}/photos/teacher-t1.png|a1|李助教|"
      "{api}/photos/assistant-a1.png|0|0\n"
      "t1\tc2c\tLiveCommand_TeacherEnter_t1\n"
      "t1\tc2c\tLiveCommand_OpenMic\n"
      "t1\tgroup\tLiveCommand_NormalTeacherCamera\n"
      "t1\tgroup\t同学们好\n";
  ASSERT_EQ(::write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
  ::close(fd);
  const std::shared_ptr<void> removeScript(nullptr, [&scriptPath](void*) { ::unlink(scriptPath); });
  start({{"LANTREL_SETTING_TEACHER_SCRIPT_FILE", scriptPath}});
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_TRUE(joinC201());
  ASSERT_TRUE(client_->pump(kScriptRound, every(250ms, [] { return micState() == 1; })))
      << "the student's microphone never turned on";
  ASSERT_TRUE(client_->pump(kScriptRound, every(500ms, [&] { return showsTheBars(); })));
  // The loss is read over five windows of 200 ms, the frame rate over its own window.
  FrameTrail trail(cpuWaits());
  client_->pump(3s);
  const FrameTrail::Mark from = FrameTrail::mark();
  const auto number = [](const platform::Value& v) -> long {
    if (const std::int64_t* i = v.asInt()) return static_cast<long>(*i);
    if (const std::string* s = v.asString()) return std::strtol(s->c_str(), nullptr, 10);
    return -1;
  };
  std::vector<long> losses, rates;
  std::vector<std::chrono::steady_clock::time_point> readAt;
  for (int second = 0; second < 8; ++second) {
    client_->pump(1s);
    readAt.push_back(std::chrono::steady_clock::now());
    auto context = kivra::KivraSDK::getInstance().getAVContext();
    auto room = context ? context->room() : nullptr;
    ASSERT_TRUE(room);
    const std::optional<platform::Value> quality = room->GetQualityParam();
    ASSERT_TRUE(quality.has_value());
    const platform::ValueList* decoders = (*quality)["video_param"]["video_decode_params"].asList();
    ASSERT_TRUE(decoders != nullptr && !decoders->empty()) << "no decoder of the teacher's camera";
    const platform::Value& teacher = decoders->front();
    losses.push_back(number(teacher["video_recv_loss_rate"]));
    rates.push_back(number(teacher["video_decode_fps"]));
  }
  // The frames the teacher's camera sent and the client decoded meanwhile, counted from the
  // pictures themselves: the figure must tell that rate, whatever a busy machine lets the
  // stand-in's teacher send (15 a second when it keeps up).
  const FrameTrail::Summary frames = trail.summarize(from, FrameTrail::mark());
  const double decodedPerSecond = frames.decoded / 8.0;
  // Each figure is the rate of the engine's last closed window: two seconds (closed by the first
  // picture decoded once two seconds have passed, or by a reading), ending up to one such
  // interval before the reading. It must tell the rate the client decoded over such a window:
  // on a busy machine the rate decoded swings within seconds, so neither the rate over the eight
  // seconds nor the figures' mean can stand for it.
  constexpr auto kWindow = 2000ms;
  constexpr auto kWindowEnds = 2200ms;
  std::string all = "loss % and fps each second (decoded over a window before it):";
  std::vector<std::pair<double, double>> decodedAround;
  for (size_t i = 0; i < rates.size(); ++i) {
    decodedAround.push_back(trail.decodedRates(readAt[i], kWindow, kWindowEnds));
    all += " " + std::to_string(losses[i]) + "/" + std::to_string(rates[i]) + " (" +
           std::to_string(decodedAround[i].first) + "-" + std::to_string(decodedAround[i].second) +
           ")";
  }
  all += "; decoded " + std::to_string(decodedPerSecond) + " a second (" + frames.describe() + ")";
  std::printf("%s\n", all.c_str());
  for (size_t i = 0; i < rates.size(); ++i) {
    // A client too slow to read its socket loses what the socket's buffer cannot hold.
    if (kRealTimeJudged) EXPECT_EQ(losses[i], 0) << all;
    EXPECT_GE(static_cast<double>(rates[i]), decodedAround[i].first - 1.0) << i << ": " << all;
    EXPECT_LE(static_cast<double>(rates[i]), decodedAround[i].second + 1.0) << i << ": " << all;
    EXPECT_LE(rates[i], 16) << all;
  }
  if (kRealTimeJudged) {
    EXPECT_GE(decodedPerSecond, 5.0) << "the teacher's 15-a-second stream: " << all;
    EXPECT_GE(frames.decodedShare(), 0.95) << "frames the teacher sent were not decoded: " << all;
  }
}

// The stand-in alone: `--help` names every port it serves, the impairments it is given are the
// ones it applies, and a rate out of range stops it before it listens.
TEST(LiveClassPeerTest, ListsItsPortsAndTakesOnlySoundImpairments) {
  std::string help;
  if (FILE* out = ::popen((std::string(LANTREL_E2E_PEER_PROGRAM) + " --help").c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, out) != nullptr) help += buf;
    ::pclose(out);
  }
  for (const char* port :
       {"peer.webapi_https_port", "peer.webapi_http_port", "peer.sso_port", "peer.sso_http_port",
        "peer.log_service_port", "peer.room_port", "peer.av_gateway_port", "peer.av_report_port",
        "peer.role_config_port", "TCP 20164", "peer.media_loss_percent",
        "peer.media_reorder_window", "peer.teacher_program", "peer.media_malformed_every",
        "peer.room_outage_ms"}) {
    EXPECT_NE(help.find(port), std::string::npos) << port << " missing from:\n" << help;
  }

  char pattern[] = "/tmp/e2e_live_class.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string home = pattern;
  {
    std::string why;
    const auto lossy = StartReadyPeer(home,
                                      {{"LANTREL_SETTING_PEER_MEDIA_LOSS_PERCENT", "10"},
                                       {"LANTREL_SETTING_PEER_MEDIA_REORDER_WINDOW", "5"},
                                       {"LANTREL_SETTING_PEER_MEDIA_DELAY_MS", "20"},
                                       {"LANTREL_SETTING_PEER_MEDIA_FAULT_SEED", "7"},
                                       {"LANTREL_SETTING_PEER_TEACHER_PROGRAM", ""}},
                                      &why);
    ASSERT_TRUE(lossy) << why;
    EXPECT_NE(lossy->output().find("Media impairments: 10 % loss, reorder window 5, 20 ms delay, "
                                   "seed 7"),
              std::string::npos)
        << lossy->output();
  }
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"LANTREL_SETTING_PEER_MEDIA_LOSS_PERCENT", "101"},
           {"LANTREL_SETTING_PEER_MEDIA_REORDER_WINDOW", "-1"},
           {"LANTREL_SETTING_PEER_MEDIA_DELAY_MS", "soon"}}) {
    PeerProcess refused(home, {{name, value}});
    EXPECT_FALSE(refused.waitReady()) << name << "=" << value;
    EXPECT_NE(refused.output().find("must be a whole number"), std::string::npos)
        << refused.output();
  }
  std::system(("rm -rf '" + home + "'").c_str());
}

// A port the stand-in would serve, held by another program: it refuses to start (a client would
// talk to the other program) and names the port and the setting that moves it.
TEST(LiveClassPeerTest, RefusesToStartWhenAPortIsTaken) {
  struct Case {
    const char* setting;  // the peer's setting, as its environment variable ends
    const char* name;     // as the refusal names it
    int type;             // the socket that holds it
  };
  const Case cases[] = {
      {"ROLE_CONFIG_PORT", "peer.role_config_port", SOCK_STREAM},
      {"FALMO_PORT", "peer.falmo_port", SOCK_STREAM},
      {"WEBAPI_HTTPS_PORT", "peer.webapi_https_port", SOCK_STREAM},
      // The room server takes TCP and UDP on one number: UDP alone held stops it too.
      {"ROOM_PORT", "peer.room_port", SOCK_DGRAM},
      // The data reports' port is fixed: another loopback address moves it.
      {"DATAREPORT_ADDRESS", "peer.datareport_address", SOCK_STREAM},
  };
  char pattern[] = "/tmp/e2e_live_class.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string home = pattern;
  for (const Case& c : cases) {
    const bool address = std::string(c.setting) == "DATAREPORT_ADDRESS";
    const std::string host =
        address ? lantrel::e2e::freeLoopbackAddress(lantrel::e2e::kDataReportPort) : "127.0.0.1";
    const std::uint16_t port = address ? lantrel::e2e::kDataReportPort : lantrel::e2e::freePort();
    const int holder = ::socket(AF_INET, c.type, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << c.name;
    if (c.type == SOCK_STREAM) ASSERT_EQ(::listen(holder, 4), 0);
    {
      PeerProcess peer(home, {{std::string("LANTREL_SETTING_PEER_") + c.setting,
                               address ? host : std::to_string(port)},
                              {"LANTREL_SETTING_PEER_TEACHER_PROGRAM", ""}});
      EXPECT_FALSE(peer.waitReady()) << c.name << ":\n" << peer.output();
      int status = 0;
      ASSERT_TRUE(peer.waitExit(10s, &status)) << c.name;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == lantrel::e2e::kPeerPortTakenStatus)
          << c.name << ": wait status " << status;
      const std::string line = host + ":" + std::to_string(port) + " (";
      const std::string out = peer.output();
      EXPECT_NE(out.find(line), std::string::npos) << c.name << ":\n" << out;
      EXPECT_NE(out.find(std::string("is taken; move it with ") + c.name), std::string::npos)
          << out;
    }
    ::close(holder);
  }
  std::system(("rm -rf '" + home + "'").c_str());
}

}  // namespace
