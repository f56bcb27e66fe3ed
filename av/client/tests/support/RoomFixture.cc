/*
 * Brings a real client context up on the test main loop, lets a test enter rooms through it and
 * takes it down again. The doubles go in first, then the context starts. Its requests reach the
 * relay double, which hands its answers back when flushed, and room events end in the recording
 * delegate, whose call list the waiting helpers poll. Two helpers swap in the real video device
 * manager or a real session; both need the doubles installed already and change entries in the
 * shared component registry.
 */
#include "av/client/tests/support/RoomFixture.h"

#include "MediaEngine/MediaEngine/MediaEngineModule.h"
#include "MediaEngine/include/IMultiMediaEngine.h"
#include "av/client/AVDeviceServices.h"
#include "av/client/AVGSessionPort.h"
#include "av/client/AVVideoDeviceMgrImpl.h"
#include "av/client/IMChannel/SorelORLETChannel.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/Proxy/AVContextProxyImpl.h"
#include "av/client/SorelAppChannelMgr.h"
#include "av/engine/Session/AVGTeardown.h"
#include "platform/ComponentRegistry.h"
#include "tests/peer/room/RoomServer.h"

namespace avclient_test {

using namespace morvane::av;  // test support only

namespace {

class RfStartDone : public AVCallback {
 public:
  // Overwrites the starting value -100, which StartContext polls as "not answered yet"; a start
  // that answered -100 would look like no answer.
  void OnComplete(std::int32_t code, const std::string&) override { result = code; }
  std::int32_t result = -100;
};

}  // namespace

void RoomFixture::SetUp() {
  InstallDoubles();
  StartContext();
}

void RoomFixture::InstallDoubles() {
  main_ = &avbase_test::TestMainThread::get();
  partsFakes_ = InstallContextPartsFakes();
  engine_ = RoomEngineFakes::Install();
  engine_.parts->roles = roles_;
  app_ = std::make_shared<peer::avapp::AvAppPeer>();
  peer::avapp::AvAppServerList::Script script;
  script.servers = {{9000, 1}, {9001, 1}};
  app_->serverList().SetScript(script);
  relay_ = std::make_shared<FakeRelay>();
  relay_->tinyId = 424242;
  relay_->app = app_;
  UseRelayChannel(relay_);
  delegate_ = new RecordingCoreDelegate(engine_.log);
  ctx_ = AVContextImpl::GetInstance();
}

void RoomFixture::StartContext() {
  AVContext::StartParam p;
  p.sdk_app_id = 1400012345;
  p.account_type = "20";
  p.app_id_at3rd = "1400012345";
  p.identifier = "student";
  auto* done = new RfStartDone;
  ctx_->Start(p, done);
  ASSERT_TRUE(main_->runUntil([&] { return done->result != -100; }));
  ASSERT_EQ(done->result, 0);
  done->Release();
  ctx_->InitNetType(2);
}

// The order matters: leave the room, stop the context, join the engine teardown, then let the
// worker finish. Settling between the steps delivers what one step queued before the next one
// removes its target.
void RoomFixture::TearDown() {
  Settle();
  if (ctx_->GetRoomState() != 0) {
    ctx_->ExitRoom();
    Settle();
  }
  ctx_->Stop();
  Settle();
  // The engines the exits handed to the teardown thread are gone, and their sessions with them.
  morvane::av::CAVGTeardown::Instance().Join();
  Settle();
  relay_->Flush();
  // Objects released to the worker thread (the room's timers) are deleted there: let it finish
  // before the case's process ends.
  avbase_test::WorkerSync();
  // Released last, because the exit and the stop above can still report events to this delegate.
  delegate_->Release();
}

AVContext::EnterParam RoomFixture::Param() {
  AVContext::EnterParam p;
  p.relation_id = 1234;
  p.buss_type = 7;
  p.relation_type = 6;
  p.auth_buffer = "auth";
  return p;
}

// The index is taken before the call, so events left from earlier steps are not mistaken for the
// answer. With two calls already recorded it waits for a third and returns calls[2].
std::string RoomFixture::Enter(const AVContext::EnterParam& param) {
  const std::size_t before = delegate_->calls.size();
  // Raised just around EnterRoom, so an event fired synchronously is recorded as inside the call
  // and one from the later wait is not.
  delegate_->inCall = true;
  ctx_->EnterRoom(delegate_, param);
  delegate_->inCall = false;
  if (!WaitCalls(before + 1)) return "no answer";
  return delegate_->calls[before];
}

bool RoomFixture::WaitCalls(std::size_t n) {
  return main_->runUntil([&] {
    // Flushed on every check, since the loop may send new requests while it runs; one flush before
    // the wait would leave those unanswered.
    relay_->Flush();
    return delegate_->calls.size() >= n;
  });
}

namespace {

// The doubles' audio manager and camera, the real video manager.
class RealVideoDeviceFactory : public morvane::av::AVDeviceFactory {
 public:
  explicit RealVideoDeviceFactory(std::shared_ptr<FakeDeviceFactory> fakes)
      : fakes_(std::move(fakes)) {}
  morvane::av::AVCoreDeviceMgr* CreateAudioDeviceMgr() override {
    return fakes_->CreateAudioDeviceMgr();
  }
  morvane::av::AVCoreDeviceMgr* CreateVideoDeviceMgr() override {
    return new morvane::av::AVVideoDeviceMgrCore(morvane::av::AVVideoDeviceMgrImpl::Create());
  }
  morvane::av::AVCoreCamera* GetCamera() override { return fakes_->GetCamera(); }

 private:
  std::shared_ptr<FakeDeviceFactory> fakes_;
};

}  // namespace

// The device factory must be replaced before the services are registered and the context starts.
// It wraps engine_.devices, which InstallDoubles fills.
bool RoomFixture::StartWithRealVideoDevices() {
  platform::ComponentRegistry::instance().put<morvane::av::AVDeviceFactory>(
      morvane::av::kAVDeviceFactoryName, std::make_shared<RealVideoDeviceFactory>(engine_.devices));
  morvane::av::RegisterAVDeviceServices();
  StartContext();
  morvane::av::OpenIdManager* ids = nullptr;
  if (!morvane::av::OpenIdManager::GetInstance(&ids)) return false;
  // The join event below carries just the number 11, so the mapping to "A" has to be known first.
  ids->AddIdList({{11, "A"}});
  ids->Release();
  // "enter 0" is what the delegate notes for result 0 with an empty message; a message would be
  // appended and fail this comparison.
  if (Enter(Param()) != "enter 0") return false;
  engine_.sessions->last->sink()->RoomLogic_OnUserJoin([] {
    morvane::av::AVGUserInfo u;
    u.tinyId = 11;
    u.cFlag = 0x01;
    return morvane::av::AVGUserInfoList{u};
  }());
  Settle();
  return true;
}

// Call it before Enter. The registry changes stay after the test, as TearDown does not undo them.
void RoomFixture::UseRealSessionAt(peer::room::RoomServer& server) {
  server.setRoomModel(true);
  server.setDefaultRoom(5678);  // a request names no room: the server's choice
  server.setHelloReplies(0, 5);
  auto& registry = platform::ComponentRegistry::instance();
  registry.remove(morvane::av::kAVGSessionFactoryName);
  registry.put<morvane::av::IMultiMediaEngineFactory>(morvane::av::kMultiMediaEngineFactoryName,
                                                      nullptr);
  morvane::av::RegisterAVGSessionFactory();
  RegisterMediaEngineModule();
  // Starts from the current script and replaces just its server list, so other scripted settings
  // survive.
  peer::avapp::AvAppServerList::Script script = app_->serverList().script();
  script.servers = {{server.tcpPort(), 1}};
  app_->serverList().SetScript(script);
}

// A flush can queue main loop work, and that work can send another request, hence three rounds.
// Longer exchanges need WaitCalls.
void RoomFixture::Settle() {
  for (int i = 0; i < 3; ++i) {
    relay_->Flush();
    main_->drain();
  }
}

std::vector<std::uint32_t> RoomFixture::NodesOf(std::uint32_t path) {
  std::vector<std::uint32_t> nodes;
  for (const NodeRecordEntry& e : partsFakes_.recorder->Entries()) {
    if (e.path == path) nodes.push_back(e.node);
  }
  return nodes;
}

std::shared_ptr<morvane::av::SorelContext> RoomFixture::CreateSorelContext() {
  platform::ComponentRegistry::instance().put<morvane::av::AVContextProxyFactory>(
      morvane::av::kAVContextProxyFactoryName,
      std::make_shared<morvane::av::AVContextProxyImplFactory>());
  morvane::av::SorelContext::setFactory(nullptr);
  return morvane::av::SorelContext::CreateContext();
}

// Repeats the values StartContext uses, so change both together.
std::shared_ptr<morvane::av::SorelContextStartParam> RoomFixture::StudentStartParam() {
  auto start = std::make_shared<morvane::av::SorelContextStartParam>();
  start->sdkAppId = 1400012345;
  start->accountType = "20";
  start->appidAt3rd = "1400012345";
  start->identifier = "student";
  return start;
}

}  // namespace avclient_test
