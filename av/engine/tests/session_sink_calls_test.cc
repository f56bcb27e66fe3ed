// The session's QoS push reaches the SDK's sink in the SDK's own records (a table of entry
// pointers, the audio record), and what the sink changes there comes back to the session.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "MediaEngine/include/StatRecords.h"
#include "av/engine/Session/SessionSinkCalls.h"
#include "av/engine/tests/support/RecordingSessionSink.h"

namespace {

using morvane::av::SessionQosVideo;

TEST(SessionSinkCalls, QosPushShowsTheSdkRecordsAndTakesTheirChangesBack) {
  auto log = std::make_shared<avengine_test::SessionSinkLog>();
  morvane::av::IAVGSessionSink* sink = avengine_test::MakeRecordingSessionSink(log);
  ::AudioQosParam audio;
  audio.codec_type = 4101;
  audio.bitrate = 48000;
  SessionQosVideo video;
  video.present[1] = true;  // main video
  const std::uint32_t main[6] = {0, 1, 640, 480, 15, 500};
  for (int k = 0; k < 6; ++k) video.values[1][k] = main[k];
  video.present[2] = true;  // sub video
  const std::uint32_t sub[6] = {0, 1, 1280, 720, 10, 800};
  for (int k = 0; k < 6; ++k) video.values[2][k] = sub[k];

  morvane::av::session_sink::QosPush(sink, nullptr, &audio, &video);
  EXPECT_THAT(log->Texts(),
              testing::ElementsAre("QosPush 4101/48000 1:640x480@15/500 2:1280x720@10/800"));
  // The sink raised the main video's frame rate; nothing else moved, no empty place filled.
  EXPECT_EQ(video.values[1][4], 30u);
  EXPECT_EQ(video.values[2][4], 10u);
  EXPECT_FALSE(video.present[0]);
  EXPECT_FALSE(video.present[3]);

  // Without video records the sink sees none; a null sink is a no-op.
  morvane::av::session_sink::QosPush(sink, nullptr, &audio, nullptr);
  EXPECT_EQ(log->Texts().back(), "QosPush 4101/48000");
  morvane::av::session_sink::QosPush(nullptr, nullptr, &audio, &video);
  avengine_test::ReleaseSessionSink(sink);
}

}  // namespace
