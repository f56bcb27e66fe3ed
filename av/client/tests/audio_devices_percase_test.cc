// The microphone, speaker and accompaniment devices: what they ask of the room's audio logic,
// their thread and logic checks, and the accompaniment's refusals.

#include <gtest/gtest.h>

#include <thread>

#include "av/client/AVAudioDevices.h"
#include "av/client/tests/support/FakeAudioNeighbours.h"
#include "avbase/tests/support/TestMainThread.h"

namespace {

using avbase_test::TestMainThread;
using avclient_test::AudNeighbours;
using morvane::av::AVAccompanyDeviceImpl;
using morvane::av::AVDevice;
using morvane::av::AVMicDeviceImpl;
using morvane::av::AVPlayerDeviceImpl;

AVDevice::Info AdtInfo(const char* id) {
  AVDevice::Info info;
  info.id = id;
  return info;
}

// The devices start with one reference held by the test, so each test ends with Release on every
// device it made.
TEST(AudioDevices, MicEnableNeedsTheLogicAndAnswersBeforeCaptureStarts) {
  // Makes the calling thread the main thread that the devices check against.
  TestMainThread::get();
  AudNeighbours n;
  n.logic->report = false;  // capture has not started yet when Enable answers
  auto* mic = new AVMicDeviceImpl(AdtInfo("\\audio\\mic"));
  EXPECT_EQ(mic->GetType(), "\\audio\\mic");

  // DropLogic takes the logic from the context while n.logic stays usable, so the test can still
  // read its calls and put it back afterwards.
  n.DropLogic();
  EXPECT_EQ(mic->Enable(true), 1201);
  EXPECT_TRUE(n.logic->Calls().empty());

  n.context->logic = n.logic;
  EXPECT_EQ(mic->Enable(true), 0);
  EXPECT_EQ(mic->Enable(false), 0);
  EXPECT_EQ(n.logic->Calls(), (std::vector<std::string>{"StartRecord", "StopRecord"}));
  mic->Release();
}

TEST(AudioDevices, SpeakerEnableOffTheMainThreadIs1007WhileTheMicsProceeds) {
  TestMainThread::get();
  AudNeighbours n;
  n.logic->report = false;
  auto* mic = new AVMicDeviceImpl(AdtInfo("\\audio\\mic"));
  auto* player = new AVPlayerDeviceImpl(AdtInfo("\\audio\\player"));
  // Both start at -1, a value neither device answers with, so a call that did not run cannot pass
  // for a result.
  int micCode = -1, playerCode = -1;
  std::thread worker([&] {
    micCode = mic->Enable(true);
    playerCode = player->Enable(true);
  });
  // The join comes before the reads, so the codes written on the worker are complete here.
  worker.join();
  EXPECT_EQ(micCode, 0);
  EXPECT_EQ(playerCode, 1007);
  EXPECT_EQ(n.logic->Calls(), std::vector<std::string>{"StartRecord"});
  EXPECT_EQ(player->Enable(true), 0);  // on the main thread
  EXPECT_EQ(n.logic->Calls().back(), "StartPlay");
  mic->Release();
  player->Release();
}

TEST(AudioDevices, VolumesGoThroughTheLogicAndAnswerZeroWithoutIt) {
  TestMainThread::get();
  AudNeighbours n;
  auto* mic = new AVMicDeviceImpl(AdtInfo("\\audio\\mic"));
  auto* player = new AVPlayerDeviceImpl(AdtInfo("\\audio\\player"));
  // 150 is above the range and reads back as 100, while the speaker's 40 comes back unchanged.
  mic->SetVolume(150);
  player->SetVolume(40);
  EXPECT_EQ(mic->GetVolume(), 100u);
  EXPECT_EQ(player->GetVolume(), 40u);

  n.DropLogic();
  mic->SetVolume(7);
  EXPECT_EQ(mic->GetVolume(), 0u);
  EXPECT_EQ(player->GetVolume(), 0u);
  EXPECT_EQ(mic->GetDynamicVolume(), 0u);
  EXPECT_EQ(player->GetDynamicVolume(), 0u);
  EXPECT_EQ(n.logic->micVolume, 100u);  // the setter without a logic changed nothing

  // Off the main thread the getters answer 0 and the setters do nothing.
  n.context->logic = n.logic;
  // Starts at 1 so that the 0 read later must come from the getter. The logic is back and holds
  // 100, so that 0 is due to the thread and not to a missing logic.
  std::uint32_t read = 1;
  std::thread worker([&] {
    read = mic->GetVolume();
    mic->SetVolume(3);
  });
  worker.join();
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(n.logic->micVolume, 100u);
  mic->Release();
  player->Release();
}

TEST(AudioDevices, AccompanimentKeepsItsSourceAndRefusesToBeEnabled) {
  TestMainThread::get();
  AudNeighbours n;
  auto* acc = new AVAccompanyDeviceImpl(AdtInfo("\\audio\\accompany"));
  acc->SetSource("/players/p", "/media/song.mp3", 2);
  EXPECT_EQ(acc->GetSourceType(), 2);
  EXPECT_EQ(acc->GetPlayerPath(), "/players/p");
  EXPECT_EQ(acc->GetMediaFilePath(), "/media/song.mp3");

  // Selecting type 1 or 2 gives 1006 and selecting type 3 or 0 gives 1, but deselecting type 3
  // gives 1006, so the code depends on both values.
  struct Case {
    int type;
    bool select;
    int code;
  } cases[] = {{1, true, 1006}, {2, true, 1006}, {3, true, 1}, {0, true, 1}, {3, false, 1006}};
  for (const Case& c : cases) {
    acc->SetSource("", "", c.type);
    EXPECT_EQ(acc->Enable(c.select), c.code) << "type " << c.type << " select " << c.select;
  }
  EXPECT_FALSE(acc->IsSelected());
  acc->SetVolume(50);
  EXPECT_EQ(acc->GetVolume(), 0u);
  EXPECT_EQ(acc->GetDynamicVolume(), 0u);
  EXPECT_TRUE(n.logic->Calls().empty());  // nothing started, stopped or set

  n.DropLogic();
  // The source type is still 3 from the last case, for which selecting gave 1 with a logic
  // present. The 1201 shows that the missing logic is noticed before the type is looked at.
  EXPECT_EQ(acc->Enable(true), 1201);
  acc->Release();
}

}  // namespace
