#include "av/engine/tests/support/SessionFixture.h"

#include "av/engine/Include/ICoreCsProcessor.h"
#include "av/engine/RoomLogic/AVGAbilityOption.h"
#include "av/engine/Session/AVGTeardown.h"
#include "avbase/common/MainThreadTask.h"

namespace avengine_test {

void RecordingQuitCallback::OnQuitCallback(std::int32_t eResult, tagCsCmdDataReply*,
                                           std::uint32_t roomId) {
  answers.push_back({eResult, static_cast<std::int32_t>(roomId)});
  onMain.push_back(IsOnMainThread());
}

void SessionFixture::SetUp() {
  VideoFakesFixture::SetUp();
  logics_ = RegisterSessionRoomLogicFactory();
  log_ = std::make_shared<SessionSinkLog>();
  sink_ = MakeRecordingSessionSink(log_);
  session_ = new CAVGSession();
  ASSERT_TRUE(session_->CreateSession(sink_));
}

void SessionFixture::TearDown() {
  Settle();
  if (session_ != nullptr) session_->Release();
  Settle();
  ReleaseSessionSink(sink_);
  UnregisterSessionRoomLogicFactory();
  logics_.reset();
  VideoFakesFixture::TearDown();
}

void SessionFixture::Settle() {
  // What closes handed to the teardown thread has ended; the sessions it held go back to the
  // main loop below.
  CAVGTeardown::Instance().Join();
  for (int i = 0; i < 3; ++i) {
    SyncTaskThread();
    main_->drain();
  }
}

namespace {
bool EnterOrSwitch(CAVGSession* session, IAVGRoomRequestCallback* callback, bool withOption,
                   bool isSwitch) {
  tagCsServerEntry servers[2] = {{0x0100007F, 18600, 1, 0}, {0x0100007F, 18601, 0, 0}};
  const std::uint8_t auth[3] = {1, 2, 3};
  TagObjPtr<tagAVGAbilityOption> option;
  if (withOption) option.Adopt(new tagAVGAbilityOption());
  return isSwitch ? session->SwitchRoom(7, servers, 2, option.Get(), auth, 3, callback, 1, 0, 99)
                  : session->Request(7, servers, 2, option.Get(), auth, 3, callback, 1, 0, 99);
}
}  // namespace

bool SessionFixture::Enter(CAVGSession* session, IAVGRoomRequestCallback* callback,
                           bool withOption) {
  const bool ok = EnterOrSwitch(session, callback, withOption, false);
  Settle();
  return ok;
}

bool SessionFixture::Switch(CAVGSession* session, IAVGRoomRequestCallback* callback) {
  const bool ok = EnterOrSwitch(session, callback, true, true);
  Settle();
  return ok;
}

}  // namespace avengine_test
