/*
 * Runs a scripted teacher: it signs in, enters a class room with a looped clip as camera and a WAV
 * file as microphone, and sends script lines at a fixed interval. `Start` prepares media and
 * scripts before the SDK, then `Login` leads to `JoinRoom`, and each entry starts a chain of
 * timers through `PlayNextLine`. A lost room sets the stage back to signed in and a delayed
 * `JoinRoom` follows. `stage_` decides which delayed steps still apply, and `scriptGeneration_`
 * retires line timers of an earlier stay. Callbacks that use the app first check a weak reference
 * to `alive_`, so they do nothing once it is gone.
 */
#include "tests/peer/live/teacher/Teacher.h"

#include <cmath>
#include <cstdio>

#include "av/client/AVCameraDeviceMAC.h"
#include "kivra/KivraLoginManager.h"
#include "kivra/KivraRoomManager.h"
#include "kivra/KivraRoomOption.h"
#include "kivra/KivraSDK.h"
#include "orlet/VixClassRegistry.h"
#include "orlet/VixElems.h"
#include "orlet/VixMessage.h"
#include "platform/MainLoop.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "tests/peer/audio/WavFile.h"
#include "tests/peer/clip/LessonClip.h"
#include "tests/peer/live/teacher/ClipCaptureBackend.h"

namespace teacher {

namespace {

constexpr int kToneRate = 48000;  // the sound layer's capture rate
constexpr double kToneHz = 440.0;
// The audio/video SDK's code for a connection to the room that broke (its time-out).
constexpr std::int32_t kRoomLostCode = 1005;

void Say(const std::string& line) { std::fprintf(stderr, "lantrel-teacher: %s\n", line.c_str()); }

}  // namespace

void RegisterTeacherSettings() {
  // Static, so the `c_str()` pointers in the records below stay valid after this function returns.
  static const std::string clip = peer::lessonClipFile();
  static const std::string script = peer::live::teacherScriptFile();
  platform::Settings::registerRecord({
      {"teacher.identifier", "t1", "the teacher account the demo teacher signs in as"},
      {"teacher.user_sig", "lantrel-demo-teacher-t1",
       "the teacher account's user signature at the stand-in's SSO link (never logged)"},
      {"teacher.sdk_app_id", "1400012345", "platform application id handed to the facade"},
      {"teacher.account_type", "20", "account type handed to the facade"},
      {"teacher.room_id", "1000201",
       "the class's audio/video room (class c-201); its group is "
       "the number's text"},
      {"teacher.clip_file", clip.c_str(),
       "video file sent, looped, as the teacher's camera (default: the lesson clip of the build)"},
      {"teacher.tone_file", "",
       "48 kHz WAV read, over and over, as the teacher's microphone (empty: a 440 Hz tone "
       "written into the teacher's cache folder)"},
      {"teacher.tone_seconds", "4",
       "length of the written tone file in seconds (whole periods of the tone, so its loop has "
       "no seam)"},
      {"teacher.script_file", script.c_str(), "the lesson script the teacher plays"},
      {"teacher.script_interval_ms", "1000", "time between two script lines"},
      {"teacher.api_base", "https://127.0.0.1:18443", "what {api} in the script stands for"},
      {"teacher.student", "10086", "receiver of the script's one-to-one lines"},
      {"teacher.rejoin_delay_ms", "2000",
       "wait before entering again when the room dropped "
       "the teacher"},
      {"teacher.class_minutes", "0",
       "minutes after the teacher first entered the room when it "
       "ends the class (0: never while it runs)"},
      {"teacher.return_script_file", "",
       "script lines the teacher sends once, at once, when it is back in the room after the "
       "room dropped it (empty: none)"},
  });
}

TeacherConfig TeacherConfigFromSettings() {
  using platform::Settings;
  // Registered first, so that the defaults are in place for the reads below.
  RegisterTeacherSettings();
  TeacherConfig c;
  c.identifier = Settings::getString("teacher.identifier");
  c.userSig = Settings::getString("teacher.user_sig");
  c.appId = static_cast<std::int32_t>(Settings::getInt("teacher.sdk_app_id"));
  c.accountType = static_cast<std::int32_t>(Settings::getInt("teacher.account_type"));
  c.roomId = static_cast<std::int32_t>(Settings::getInt("teacher.room_id"));
  c.clipFile = Settings::getString("teacher.clip_file");
  c.toneFile = Settings::getString("teacher.tone_file");
  c.toneSeconds = static_cast<int>(Settings::getInt("teacher.tone_seconds"));
  c.scriptFile = Settings::getString("teacher.script_file");
  c.scriptIntervalMs = static_cast<int>(Settings::getInt("teacher.script_interval_ms"));
  c.apiBase = Settings::getString("teacher.api_base");
  c.student = Settings::getString("teacher.student");
  c.rejoinDelayMs = static_cast<int>(Settings::getInt("teacher.rejoin_delay_ms"));
  c.classMinutes = static_cast<int>(Settings::getInt("teacher.class_minutes"));
  c.returnScriptFile = Settings::getString("teacher.return_script_file");
  return c;
}

std::string WriteToneWav(const std::string& path, int seconds) {
  if (seconds < 1) return "tone length must be at least one second";
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds) * kToneRate);
  // 440 cycles fit one second exactly, so every second, and the file's end into its start as
  // the microphone loops it, joins without a seam.
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The modulo restarts the phase each second: sample 48000 has phase 0 like sample 0. It also
    // keeps the argument of `sin` small in long files. The peak of 16384 is half of the 16-bit
    // range.
    const double phase = 2.0 * M_PI * kToneHz * static_cast<double>(i % kToneRate) / kToneRate;
    samples[i] = static_cast<std::int16_t>(std::lround(16384.0 * std::sin(phase)));
  }
  return peer::audio::writeWav(path, 1, kToneRate, samples) ? "" : "cannot write " + path;
}

// The facade's word that the room dropped the teacher, passed on while the app lives.
class TeacherRoomWatch final : public kivra::KivraRoomDisconnectListener {
 public:
  explicit TeacherRoomWatch(std::function<void(std::int32_t)> lost) : lost_(std::move(lost)) {}
  void onRoomDisconnect(std::int32_t code) override { lost_(code); }

 private:
  std::function<void(std::int32_t)> lost_;
};

TeacherApp::TeacherApp(TeacherConfig config, StageListener listener)
    : config_(std::move(config)), listener_(std::move(listener)) {}

// The SDK's camera backend is a static setting that outlives the app, so it is taken back here.
TeacherApp::~TeacherApp() { morvane::av::AVCameraDeviceMAC::SetBackendForTesting(nullptr); }

std::int64_t TeacherApp::cameraFramesSent() const { return camera_ ? camera_->framesSent() : 0; }

void TeacherApp::SetStage(Stage stage, const std::string& detail) {
  // Stored before the listener is told, so a listener that asks for the stage gets the new one.
  stage_ = stage;
  if (listener_) listener_(stage, detail);
}

// Rejoin timers want `kSignedIn` and line timers want `kInRoom`, so with the stage at `kFailed`
// both lapse without being cancelled.
void TeacherApp::Fail(const std::string& what) {
  Say(what);
  SetStage(Stage::kFailed, what);
}

// Failures of camera, microphone or SDK end the start with `kFailed`. An unreadable or malformed
// script does not: the teacher then enters the room without those lines.
void TeacherApp::Start() {
  // The camera: the clip's pictures, looped.
  std::string error;
  std::vector<ClipPicture> pictures = DecodeClipPictures(config_.clipFile, &error);
  if (pictures.empty()) return Fail("camera clip: " + error);
  camera_ = std::make_shared<ClipCaptureBackend>(std::move(pictures), "lesson clip");
  // Has to be in place before `JoinRoom`, whose options switch the camera on by themselves. The
  // app keeps its own reference for `cameraFramesSent`.
  morvane::av::AVCameraDeviceMAC::SetBackendForTesting(camera_);

  // The microphone: the WAV-file sound backend reading the tone over and over, so the sound
  // goes on while the class does (the speaker is discarded).
  std::string tone = config_.toneFile;
  if (tone.empty()) {
    tone = platform::Paths::cacheDir() + "/teacher-tone-440.wav";
    const std::string why = WriteToneWav(tone, config_.toneSeconds);
    if (!why.empty()) return Fail("microphone tone: " + why);
  }
  // Set ahead of `initSdk` and of the room entry that turns on the microphone.
  platform::Settings::set("velm.audio_backend", "file");
  platform::Settings::set("velm.audio_in_file", tone);
  platform::Settings::set("velm.audio_in_loop", "true");
  platform::Settings::set("velm.audio_out_file", "");

  // The lesson script and the return script: the lines of the teacher's own account.
  for (const bool lesson : {true, false}) {
    const std::string& file = lesson ? config_.scriptFile : config_.returnScriptFile;
    if (file.empty()) continue;
    error.clear();
    std::string text;
    std::vector<peer::live::ScriptLine> lines;
    if (!platform::Paths::readFile(file, &text) ||
        !peer::live::ParseTeacherScript(text, config_.apiBase, &lines, &error)) {
      Say("script " + file + " not played: " + (error.empty() ? "unreadable" : error));
      // The parser may have added lines before it met the malformed one; a script is played whole
      // or not at all.
      lines.clear();
    }
    for (auto& line : lines) {
      // Lines of other senders are dropped before counting, so `firstTeachingLine_` is an index
      // into `script_` and not a line number of the file. With two own opening lines and three
      // teaching lines it is 2.
      if (line.sender != config_.identifier) continue;
      if (lesson && line.opening) ++firstTeachingLine_;
      (lesson ? script_ : returnScript_).push_back(std::move(line));
    }
  }
  // Without a teaching line the count equals the size, say 2 of 2, and would index past the end.
  // An empty script ends up at 0 as well; `PlayNextLine` is never started for it.
  if (firstTeachingLine_ >= script_.size()) firstTeachingLine_ = 0;  // all opening: loop it all

  orlet::registerOrletStartup();
  const std::int32_t init =
      kivra::KivraSDK::getInstance().initSdk(config_.appId, config_.accountType);
  if (init != 0) return Fail("facade start-up failed: " + std::to_string(init));
  if (!kivra::KivraSDK::getInstance().getAVContext()) return Fail("no audio/video context");
  Login();
}

// A refused sign-in is final: nothing here tries it again, unlike a lost room.
void TeacherApp::Login() {
  std::weak_ptr<int> alive = alive_;
  kivra::KivraLoginManager::getInstance().kivraLogin(
      config_.identifier, config_.userSig,
      [this, alive] {
        if (!alive.lock()) return;
        SetStage(Stage::kSignedIn, config_.identifier);
        JoinRoom();
      },
      [this, alive](const std::string& module, std::int32_t code, const std::string& text) {
        if (!alive.lock()) return;
        Fail("sign-in as " + config_.identifier + " failed: " + module + " " +
             std::to_string(code) + " " + text);
      });
}

// Used for the first entry and for every return. The stage stays `kSignedIn` until the entry
// succeeds, which is what the retry timer below tests.
void TeacherApp::JoinRoom() {
  auto option = kivra::KivraRoomOption::defaultHostLiveOption();
  // A changed copy replaces the audio/video options, so the object that the default option pointed
  // to is left as it was.
  auto av = std::make_shared<kivra::KivraRoomAVOption>(*option->avOption);
  av->autoCamera = true;
  av->autoMic = true;
  av->autoSpeaker = false;
  option->avOption = av;
  std::weak_ptr<int> alive = alive_;
  // Made once and handed over again at each entry, so later entries share one listener.
  if (!roomWatch_) {
    roomWatch_ = std::make_shared<TeacherRoomWatch>([this, alive](std::int32_t code) {
      if (alive.lock()) OnRoomLost(code);
    });
  }
  option->roomDisconnectListener = roomWatch_;
  // Cleared for each attempt; a loss noted during an earlier one would otherwise make a plain
  // refusal look like an outage.
  lostWhileEntering_ = false;
  kivra::KivraRoomManager::getInstance().joinRoom(
      config_.roomId, option,
      [this, alive] {
        if (!alive.lock()) return;
        wasInRoom_ = true;
        SetStage(Stage::kInRoom, std::to_string(config_.roomId));
        // `roomLost_` is set only when a stay in the room broke, so neither the first entry nor a
        // loss on the way in sends these lines. Clearing the script afterwards means a second loss
        // does not repeat them.
        if (roomLost_ && !returnScript_.empty()) {
          Say("back in the room: the return script is sent");
          for (const auto& line : returnScript_) SendText(line.text, line.group);
          returnScript_.clear();
        }
        roomLost_ = false;
        // Only the first entry starts the class timer. It runs on while the teacher is out, so a
        // lost room does not lengthen the class.
        if (!classStarted_ && config_.classMinutes > 0) {
          platform::MainLoop::instance().postDelayed(std::chrono::minutes(config_.classMinutes),
                                                     [this, alive] {
                                                       if (alive.lock()) EndClass();
                                                     });
        }
        classStarted_ = true;
        if (!script_.empty()) {
          // Each stay gets its own number, so at most one chain of line timers is live. Otherwise
          // a room lost and entered again within one interval would leave the old timer playing
          // beside the new one, at double pace. `nextLine_` is kept, so the script goes on where
          // it stopped.
          const std::uint64_t generation = ++scriptGeneration_;
          platform::MainLoop::instance().postDelayed(
              std::chrono::milliseconds(config_.scriptIntervalMs), [this, alive, generation] {
                if (alive.lock()) PlayNextLine(generation);
              });
        }
      },
      [this, alive](const std::string& module, std::int32_t code, const std::string& text) {
        // Before the first stay, code 1005 or a loss noted by `OnRoomLost` leads to another
        // attempt, and any other code fails for good. After a first stay every code leads to
        // another attempt.
        if (!alive.lock()) return;
        const std::string why = "entering room " + std::to_string(config_.roomId) +
                                " failed: " + module + " " + std::to_string(code) + " " + text;
        // A room lost on the way in is the room server's outage, not a refusal: keep trying
        // while it is away, as after any stay in the room. Other first failures are final.
        if (!wasInRoom_ && code != kRoomLostCode && !lostWhileEntering_) return Fail(why);
        Say(why);
        // Attempts have no limit: each failure comes back here and waits again, 2000 ms by
        // default. The stage test drops the attempt if the teacher is in the room by then or has
        // failed.
        platform::MainLoop::instance().postDelayed(
            std::chrono::milliseconds(config_.rejoinDelayMs), [this, alive] {
              if (alive.lock() && !stopping_ && stage_ == Stage::kSignedIn) JoinRoom();
            });
      });
}

void TeacherApp::OnRoomLost(std::int32_t code) {
  // While stopping, a disconnect must not set off a return to the room.
  if (stopping_) return;
  if (stage_ != Stage::kInRoom) {
    // Lost while entering: the entry's failure follows and decides.
    lostWhileEntering_ = true;
    return;
  }
  // Retires the pending line timer of the broken stay, which would otherwise fire after a quick
  // return.
  ++scriptGeneration_;
  roomLost_ = true;
  // Back to signed in, not to a new `Login`: only the room is entered again.
  SetStage(Stage::kSignedIn, "room lost " + std::to_string(code));
  std::weak_ptr<int> alive = alive_;
  platform::MainLoop::instance().postDelayed(std::chrono::milliseconds(config_.rejoinDelayMs),
                                             [this, alive] {
                                               if (!alive.lock() || stopping_) return;
                                               if (stage_ == Stage::kSignedIn) JoinRoom();
                                             });
}

// Sends one line and arms the timer for the next. Any of these conditions ends the chain, since no
// new timer is set; the next entry into the room starts another.
void TeacherApp::PlayNextLine(std::uint64_t generation) {
  if (stopping_ || classOver_ || stage_ != Stage::kInRoom || script_.empty() ||
      generation != scriptGeneration_) {
    return;
  }
  // The reference stays valid while `nextLine_` moves on, as `script_` is not changed after
  // `Start`. With 5 lines and `firstTeachingLine_` 2, the order is 0, 1, 2, 3, 4, 2, 3, 4 and so
  // on.
  const peer::live::ScriptLine& line = script_[nextLine_];
  // The opening once, then the teaching over and over.
  nextLine_ = nextLine_ + 1 < script_.size() ? nextLine_ + 1 : firstTeachingLine_;
  SendText(line.text, line.group);
  std::weak_ptr<int> alive = alive_;
  // Armed without waiting for the send's result, so a line that fails is logged and passed over,
  // not sent again.
  platform::MainLoop::instance().postDelayed(std::chrono::milliseconds(config_.scriptIntervalMs),
                                             [this, alive, generation] {
                                               if (alive.lock()) PlayNextLine(generation);
                                             });
}

void TeacherApp::SendText(const std::string& text, bool group) {
  auto message = std::make_shared<orlet::VixMessage>();
  auto elem = std::make_shared<orlet::VixTextElem>();
  elem->text = text;
  message->addElem(elem);
  std::weak_ptr<int> alive = alive_;
  // Counts only sends reported as successful. The failure callback uses nothing of the app and so
  // needs no check of `alive_`.
  auto sent = [this, alive] {
    if (alive.lock()) ++scriptSent_;
  };
  auto failed = [](const std::string& module, std::int32_t code, const std::string& why) {
    Say("script line not sent: " + module + " " + std::to_string(code) + " " + why);
  };
  // A group line names no receiver and goes through the room manager; a one-to-one line goes to
  // the configured student.
  if (group) {
    kivra::KivraRoomManager::getInstance().sendGroupMessage(message, sent, failed);
  } else {
    kivra::KivraRoomManager::getInstance().sendC2CMessage(config_.student, message, sent, failed);
  }
}

void TeacherApp::EndClass() {
  if (stopping_ || classOver_) return;
  if (stage_ != Stage::kInRoom) {
    // Out of the room for a moment (a lost room): the class ends once the teacher is back.
    std::weak_ptr<int> alive = alive_;
    platform::MainLoop::instance().postDelayed(std::chrono::seconds(1), [this, alive] {
      if (alive.lock()) EndClass();
    });
    return;
  }
  // Set before the closing texts, so a line timer still pending finds it and no script line
  // follows the goodbye. It also makes a second call do nothing. The teacher stays in the room
  // until `Stop`.
  classOver_ = true;
  Say("the class length is up: the class ends");
  SendText(kGoodbyeText, true);
  SendText(kClassIsOverText, true);
}

void TeacherApp::Stop(std::function<void()> done) {
  // Set first, so that a disconnect reported during the quit, or a rejoin timer still pending,
  // does not bring the teacher back.
  stopping_ = true;
  // Shared because the success and failure callbacks both need it. They hold it instead of `this`,
  // so `done` can still be called if the app is destroyed meanwhile.
  auto finish = std::make_shared<std::function<void()>>(std::move(done));
  auto logout = [finish] {
    kivra::KivraLoginManager::getInstance().kivraLogout(
        [finish] { (*finish)(); },
        [finish](const std::string&, std::int32_t, const std::string&) { (*finish)(); });
  };
  if (stage_ != Stage::kInRoom) {
    logout();
    return;
  }
  // The room is left before the logout. A failed quit still leads to the logout, and a failed
  // logout still calls `done`, so the caller is not left waiting on an error.
  kivra::KivraRoomManager::getInstance().quitRoom(
      logout, [logout](const std::string&, std::int32_t, const std::string&) { logout(); });
}

}  // namespace teacher
