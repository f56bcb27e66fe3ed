// The SDK's node report fed by a room engine session: the session enters the loopback interface
// server's room model with the engine's own room logic (a recording media engine below it), and
// each answered hello saves the report's room part. Each case runs in a process of its own.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "MediaEngine/include/IMultiMediaEngine.h"
#include "av/client/data_report/node_report/AVNodeReportImpl.h"
#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/Include/AVGSessionBridge.h"
#include "av/engine/Session/AVGSession.h"
#include "av/engine/tests/support/RealRoomSessionFixture.h"
#include "av/engine/tests/support/RoomLogicTestSupport.h"
#include "av/engine/tests/support/SessionFixture.h"
#include "platform/ComponentRegistry.h"
#include "proto/avclient/node_report.pb.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using namespace morvane::av;
using avengine_test::RecordingQuitCallback;
using avengine_test::RecordingRequestCallback;

constexpr std::uint64_t kHelloReportUin = 0x0000000500000041ull;
constexpr std::uint32_t kHelloReportRoom = 86;

class HelloNodeReportTest : public avengine_test::RealRoomSessionFixture {
 protected:
  HelloNodeReportTest() : RealRoomSessionFixture(kHelloReportUin, kHelloReportRoom) {}
};

// The SDK's node report behind its engine port: each answered hello saves the room part, which
// then holds the cycles' audio averages (the encode and receive rates the session sampled) and
// the up and play times of the open microphones.
TEST_F(HelloNodeReportTest, EachAnsweredHelloSavesTheNodeReportsRoomPart) {
  char tmpl[] = "/tmp/lantrel_hello_report_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  AVNodeReportImpl* report = nullptr;
  ASSERT_TRUE(AVNodeReportImpl::GetInstance(&report));
  report->Init(0, dir);
  RegisterAVNodeReportPort();
  report->SetUserState(0, true);  // own microphone open
  report->SetUserState(2, true);  // another member's too
  session_->InitAV();
  session_->SetProtobufMode(true);
  ASSERT_FALSE(engines_->created.empty());
  MEAudioStat audio;
  audio.values[6] = 30;  // encode bit rate
  audio.values[3] = 20;  // receive bit rate
  engines_->created[0]->audioStat = audio;
  const std::uint8_t auth[3] = {1, 2, 3};
  TagObjPtr<tagAVGAbilityOption> option;
  option.Adopt(new tagAVGAbilityOption());
  const tagCsServerEntry entry = avengine_test::LocalTcpEntry(server_.tcpPort());
  auto* request = new RecordingRequestCallback;
  ASSERT_TRUE(
      session_->Request(kHelloReportRoom, &entry, 1, option.Get(), auth, 3, request, 1, 0, 99));
  ASSERT_TRUE(main_->runUntil([&] { return !request->answers.empty(); }));
  request->Release();

  // Hellos every 2000 ms until the file holds three cycles of up time.
  brisa::node::report::node_report m;
  auto fileHolds = [&] {
    std::ifstream in(report->RoomPartFile(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return !bytes.empty() && m.ParseFromString(bytes) && m.audio_send_info().true_up_time() >= 6000;
  };
  ASSERT_TRUE(main_->runUntil([&] {
    main_->advanceMs(100);
    avengine_test::SyncTaskThread();
    return fileHolds();
  }));
  EXPECT_EQ(m.audio_send_info().audio_send_avg(), 30u);
  EXPECT_EQ(m.audio_recv_info().audio_recv_avg(), 20u);
  EXPECT_EQ(m.audio_send_info().true_up_time() % 2000, 0u);
  EXPECT_EQ(m.audio_recv_info().true_play_time(), m.audio_send_info().true_up_time());
  // Nobody else sends: the sync buckets counted nothing.
  EXPECT_EQ(m.av_not_sync_time().not_sync_count(), 0u);

  auto* quit = new RecordingQuitCallback;
  EXPECT_TRUE(session_->Close(0, quit));
  ASSERT_TRUE(main_->runUntil([&] { return !quit->answers.empty(); }));
  quit->Release();
  Settle();
  report->Release();
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
