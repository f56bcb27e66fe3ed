#pragma once
// The demo teacher of class c-201: a user of the product's own stack (the live-room facade over
// the messaging and audio/video SDKs), so that what a student receives has crossed the whole
// send path. It signs in as the teacher account over the SSO link, enters the class's room,
// sends the lesson clip (looped) as its camera and a 440 Hz tone file as its microphone through
// the WAV-file sound backend, and plays the teacher script's lines of its own account into the
// class group (one-to-one lines to the demo student): the lesson's opening once, then its
// teaching over and over. The class goes on until the teacher stops, or, with a class length,
// until that length after the teacher first entered the room: then the teacher says goodbye and
// ends the class ("LiveCommand_ClassIsOver" to the group) and plays no more lines. SIGUSR2 to the
// teacher program ends the class so at once.
//
// Settings (`teacher.*`, LANTREL_SETTING_TEACHER_… overrides), defaults the stand-in's demo
// values; every other address comes from the product's own settings (harl.builtin_*, …).
//
// Thread: the main loop (`platform::MainLoop`), from construction to destruction.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/peer/live/TeacherScript.h"

namespace teacher {

class ClipCaptureBackend;
class TeacherRoomWatch;

void RegisterTeacherSettings();

struct TeacherConfig {
  std::string identifier;  // the teacher account
  std::string userSig;     // its user signature at the stand-in (never logged)
  std::int32_t appId = 0;
  std::int32_t accountType = 0;
  std::int32_t roomId = 0;  // the class's room (its group id is the number's text)
  std::string clipFile;
  std::string toneFile;  // empty: a tone written into the teacher's cache folder
  int toneSeconds = 0;
  std::string scriptFile;
  int scriptIntervalMs = 0;
  std::string apiBase;    // what "{api}" in the script stands for
  std::string student;    // receiver of the script's one-to-one lines
  int rejoinDelayMs = 0;  // after the room dropped the teacher
  int classMinutes = 0;   // 0: the class never ends while the teacher runs
  // Lines sent once, at once, when the teacher is back in the room after the room dropped it
  // (empty: none).
  std::string returnScriptFile;
};

// What the teacher says when the class length is up, in order, to the class group.
inline constexpr const char* kGoodbyeText = "下课了，再见";
inline constexpr const char* kClassIsOverText = "LiveCommand_ClassIsOver";

TeacherConfig TeacherConfigFromSettings();

// Writes a 48 kHz mono 16-bit WAV of a 440 Hz sine at half scale; empty or what failed.
std::string WriteToneWav(const std::string& path, int seconds);

class TeacherApp {
 public:
  // kSignedIn also after the room dropped the teacher (detail "room lost <code>"); it enters
  // again after the re-join delay. An entry that fails is tried again the same way once the
  // teacher was in the room, or when the room was lost during it (1005, or a loss heard while
  // entering); any other failure of the first entry is final (kFailed).
  enum class Stage { kStarting, kSignedIn, kInRoom, kFailed };
  using StageListener = std::function<void(Stage, const std::string& detail)>;

  TeacherApp(TeacherConfig config, StageListener listener);
  ~TeacherApp();
  TeacherApp(const TeacherApp&) = delete;
  TeacherApp& operator=(const TeacherApp&) = delete;

  // Prepares the sources, starts the SDKs and signs in; the stages follow on the main loop.
  void Start();
  // Leaves the room and logs out; `done` runs once on the main loop when both answered.
  void Stop(std::function<void()> done);

  Stage stage() const { return stage_; }
  // Ends the class now, as its length would (once; later calls, or a call out of the room before
  // the teacher is back, as the length's end does).
  void EndClassNow() { EndClass(); }
  std::int64_t cameraFramesSent() const;
  int scriptLinesSent() const { return scriptSent_; }

 private:
  void Fail(const std::string& what);
  void SetStage(Stage stage, const std::string& detail);
  void Login();
  void JoinRoom();
  void PlayNextLine(std::uint64_t generation);
  void SendText(const std::string& text, bool group);
  void EndClass();
  void OnRoomLost(std::int32_t code);

  const TeacherConfig config_;
  StageListener listener_;
  Stage stage_ = Stage::kStarting;
  std::shared_ptr<ClipCaptureBackend> camera_;
  std::vector<peer::live::ScriptLine> script_;
  std::size_t nextLine_ = 0;
  std::size_t firstTeachingLine_ = 0;  // where the script starts again after its last line
  std::vector<peer::live::ScriptLine> returnScript_;  // sent on the first return to the room
  bool roomLost_ = false;
  bool classStarted_ = false;
  bool classOver_ = false;
  std::uint64_t scriptGeneration_ = 0;  // one playing chain per stay in the room
  std::shared_ptr<TeacherRoomWatch> roomWatch_;
  int scriptSent_ = 0;
  bool stopping_ = false;
  bool wasInRoom_ = false;
  bool lostWhileEntering_ = false;  // the room dropped during the entry in progress
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace teacher
