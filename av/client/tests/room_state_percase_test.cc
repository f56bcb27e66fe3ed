// Whether the context is in a room: the room layer's room and the engine session's logics, as
// the utilities read them, each reference taken given back.

#include <gtest/gtest.h>

#include <string>

#include "av/client/AVContextImpl.h"
#include "av/client/AVUtil.h"
#include "avbase/tests/support/TestMainThread.h"

namespace {

using avbase_test::TestMainThread;
using morvane::av::AVContextImpl;

// Checks the two questions the utilities answer about being in a room, using small doubles with
// settable state. `IsInRoom` depends on the context's state and its room, `IsEngineRoomEntered` on
// the session's logics and the room logic's state. The doubles are reference counted, and the
// tests compare counts after the queries to show that none keeps a reference. The context is one
// shared instance, so each test takes its room or session out again before it ends.
class RsRoom : public morvane::av::AVCoreRoomMulti {
 public:
  bool IsInited() override { return inited; }
  bool inited = true;
};

class RsRoomLogic : public morvane::av::AVGRoomLogic {
 public:
  std::uint32_t GetRoomState() override { return state; }
  std::uint32_t state = 3;
};
class RsAudioLogic : public morvane::av::AVGAudioLogic {};
class RsVideoLogic : public morvane::av::AVGVideoLogic {};

// Hands out whichever logics it holds.
class RsSession : public morvane::av::AVGSession {
 public:
  // The session owns one reference to each logic and gives it back here. The casts bring the three
  // pointer types to their common base so that one list can hold them, and the null check skips a
  // logic that a test has removed.
  ~RsSession() override {
    for (morvane::av::AVObject* o : {static_cast<morvane::av::AVObject*>(room),
                                     static_cast<morvane::av::AVObject*>(audio),
                                     static_cast<morvane::av::AVObject*>(video)})
      if (o != nullptr) o->Release();
  }
  bool GetRoomLogic(morvane::av::AVGRoomLogic** out) override { return Give(room, out); }
  bool GetAudioLogic(morvane::av::AVGAudioLogic** out) override { return Give(audio, out); }
  bool GetVideoLogic(morvane::av::AVGVideoLogic** out) override { return Give(video, out); }

  RsRoomLogic* room = new RsRoomLogic;
  RsAudioLogic* audio = new RsAudioLogic;
  RsVideoLogic* video = new RsVideoLogic;

 private:
  // On success the caller gets a reference of its own and has to release it. A logic that is not
  // held sets the output to null and returns false, without touching a count.
  template <typename T, typename U>
  static bool Give(T* held, U** out) {
    *out = held;
    if (held == nullptr) return false;
    held->AddRef();
    return true;
  }
};

TEST(RoomState, InRoomNeedsAStartedContextAndAnInitialisedRoom) {
  TestMainThread::get();
  AVContextImpl* context = AVContextImpl::GetInstance();
  auto* room = new RsRoom;
  EXPECT_FALSE(morvane::av::IsInRoom());  // not started, no room

  context->SetState(2);
  EXPECT_FALSE(morvane::av::IsInRoom());  // started, no room
  context->SetRoom(room);
  // One reference belongs to the test and one to the context.
  EXPECT_EQ(room->GetRefCountForTesting(), 2);
  EXPECT_TRUE(morvane::av::IsInRoom());
  // The room stays set while only its own state changes, so the answer must be asked of the room
  // each time.
  room->inited = false;
  EXPECT_FALSE(morvane::av::IsInRoom());
  room->inited = true;
  context->SetState(0);
  EXPECT_FALSE(morvane::av::IsInRoom());  // a held room of a stopped context is not entered
  EXPECT_EQ(room->GetRefCountForTesting(), 2);  // every look gave its reference back

  // Makes the context drop its reference, leaving the test's as the last one. It also leaves the
  // shared context without a room for later tests.
  context->SetRoom(nullptr);
  EXPECT_EQ(room->GetRefCountForTesting(), 1);
  room->Release();
}

TEST(RoomState, EngineRoomEnteredNeedsAllThreeLogicsAndStateThree) {
  TestMainThread::get();
  AVContextImpl* context = AVContextImpl::GetInstance();
  EXPECT_FALSE(morvane::av::IsEngineRoomEntered());  // no session

  struct Row {
    const char* name;
    std::uint32_t state;
    bool dropAudio;
    bool dropVideo;
    bool entered;
  };
  // Only the first row counts as entered. State 4 is refused like 1 and 2, so the state has to
  // equal 3 and not merely reach it. The last two rows keep state 3 and take away one logic each.
  const Row rows[] = {
      {"in the room", 3, false, false, true},  {"requesting", 1, false, false, false},
      {"accepting", 2, false, false, false},   {"further state", 4, false, false, false},
      {"no audio logic", 3, true, false, false}, {"no video logic", 3, false, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto* session = new RsSession;
    session->room->state = row.state;
    if (row.dropAudio) {
      session->audio->Release();
      // Clearing the pointer after the release keeps both `Give` and the session's destructor away
      // from a logic that no longer exists.
      session->audio = nullptr;
    }
    if (row.dropVideo) {
      session->video->Release();
      session->video = nullptr;
    }
    context->SetSession(session);
    EXPECT_EQ(morvane::av::IsEngineRoomEntered(), row.entered);
    // Every reference taken on the way is given back.
    EXPECT_EQ(session->GetRefCountForTesting(), 2);
    // The session alone holds each logic at this point. A higher count would mean that the query
    // kept a reference, even in the rows where it gave up early.
    EXPECT_EQ(session->room->GetRefCountForTesting(), 1);
    if (session->audio != nullptr) EXPECT_EQ(session->audio->GetRefCountForTesting(), 1);
    if (session->video != nullptr) EXPECT_EQ(session->video->GetRefCountForTesting(), 1);
    // The context lets go first, so the release below is the last one and destroys the session.
    // The next row then starts without one.
    context->SetSession(nullptr);
    session->Release();
  }
}

}  // namespace
