#pragma once
// A live classroom controller over the recording fake port and a recording view, with the web
// stand-in, the manual clock and the test main loop of the harness.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "client/Main/Live/LiveWindowController.h"
#include "client/Main/tests/ClientMainFakes.h"

namespace lantrel::fakes {

struct LiveRig {
  Harness h;
  std::shared_ptr<LiveLog> log = std::make_shared<LiveLog>();
  std::shared_ptr<LiveWindowController> live;
  RoomInfo room;
  int homeBacks = 0;

  LiveRig() {
    room.classRoomID = 1234;
    room.classID = "c-live";
    room.identifier = "10086";
    room.teacherID = "t1";
    room.classTeacherIDs = {"t1"};
    room.openCamera = 1;
    room.classNameTxt = "三年级英语";
  }
  ~LiveRig() {
    live.reset();
    h.settle();
  }

  RecordingLiveServices& port() { return *h.live; }

  void open() {
    live = LiveWindowController::create(*h.context, std::make_unique<FakeLiveView>(h.center, log),
                                        room, room.openCamera, [this] {
                                          ++homeBacks;
                                          log->events.push_back("home");
                                        });
    live->showWindow();
  }
  // Opens and lets the join answer (success unless the port says otherwise).
  void openJoined() {
    open();
    h.settle();
  }

  static LiveMessage message(const std::string& sender, LiveMessage::Conversation kind,
                             const std::string& peer, const std::string& text,
                             std::vector<std::string>* reads = nullptr) {
    LiveMessage m;
    m.sender = sender;
    m.conversation = kind;
    m.peer = peer;
    m.elem0 = LiveMessage::Elem::kText;
    m.text = text;
    if (reads) m.markRead = [reads, text] { reads->push_back(text); };
    return m;
  }
  // `text` from the class's teacher in the room's group.
  void fromTeacher(const std::string& text, const std::string& sender = "t1") {
    deliver({message(sender, LiveMessage::Conversation::kGroup, *port().groupId, text)});
  }
  void deliver(const std::vector<LiveMessage>& messages) {
    auto listener = port().messageListener.lock();
    ASSERT_TRUE(listener) << "no message listener installed";
    listener->onNewMessage(messages);
    h.settle();
  }
  // Calls recorded after `from`.
  std::vector<std::string> callsSince(size_t from) const {
    return std::vector<std::string>(h.live->calls.begin() + static_cast<long>(from),
                                    h.live->calls.end());
  }
};

// The demo lesson: (sender, "group" or "c2c", text) per line, tab-separated; "#" lines skipped.
struct ScriptLine {
  std::string sender;
  std::string channel;
  std::string text;
};

inline std::vector<ScriptLine> loadTeacherScript() {
  std::ifstream in(peer::webApiFixturesDir() + "/../../live/teacher-script.txt");
  std::vector<ScriptLine> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t a = line.find('\t');
    const size_t b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    lines.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
  }
  return lines;
}

}  // namespace lantrel::fakes
