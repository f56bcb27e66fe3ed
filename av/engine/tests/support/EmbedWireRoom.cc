#include "av/engine/tests/support/EmbedWireRoom.h"

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/RoomLogic/AVGRoomLogic.h"
#include "av/engine/tests/support/RoomLogicTestSupport.h"
#include "avbase/tests/support/TestMainThread.h"
#include "tests/peer/room/RoomBodies.h"
#include "tests/peer/room/RoomServer.h"

namespace avengine_test {

struct EmbedWireRoom::Impl {
  peer::room::RoomServer server;
  RecordingRoomSink* sink = new RecordingRoomSink;
  RecordingRequest* request = new RecordingRequest;
  morvane::av::tagAVGAbilityOption* option = new morvane::av::tagAVGAbilityOption;
  morvane::av::CAVGRoomLogic* logic = new morvane::av::CAVGRoomLogic;
  bool in = false;
};

EmbedWireRoom::EmbedWireRoom(std::uint64_t uin, std::uint32_t room) : impl_(new Impl) {
  using namespace morvane::av;
  auto& tmt = avbase_test::TestMainThread::get();
  AVGAPI_SetSDKEnv(uin, 7, 0x01020304, xp::strutf16(), 1);
  impl_->server.setTarget(uin, room);
  peer::room::RoomServer::Script s;
  peer::room::RoomReply r;
  r.roomId = room;
  s.body = peer::room::RoomReplyBody(r);
  impl_->server.setScript(0x109, s);
  // Every class-control command answered at once: nothing is sent twice.
  peer::room::RoomServer::Script embed;
  embed.body = peer::room::EmbedReplyBody(0, 0);
  impl_->server.setScript(0x73, embed);
  const tagCsServerEntry entry = LocalTcpEntry(impl_->server.tcpPort());
  if (!impl_->logic->Create(room, &entry, 1, reinterpret_cast<const std::uint8_t*>("k"), 1,
                            nullptr, impl_->sink)) {
    return;
  }
  impl_->logic->SetRoomState(1);
  if (!impl_->logic->Request(true, impl_->option, impl_->request, 0, 0, 0xFFFFFFFF)) return;
  impl_->in = tmt.runUntil([&] { return !impl_->request->Calls().empty(); }) &&
              impl_->logic->GetRoomState() == 3;
}

EmbedWireRoom::~EmbedWireRoom() {
  DestroyRoomLogic(impl_->logic);
  impl_->option->Release();
  impl_->request->Release();
  impl_->sink->Release();
}

bool EmbedWireRoom::ok() const { return impl_->in; }

morvane::av::IEmbedSubCmdSender* EmbedWireRoom::sender() {
  return impl_->logic->GetEmbedCmdSender();
}

void EmbedWireRoom::SendEmbedCmd(std::uint16_t type, const std::uint8_t* data,
                                 std::uint32_t length,
                                 morvane::av::IAVEmbedCmdCallback* callback) {
  impl_->logic->SendEmbedCmd(type, data, length, callback);
}

std::vector<std::string> EmbedWireRoom::EmbedBodies(size_t count) {
  auto bodies = [&] {
    std::vector<std::string> out;
    for (const auto& r : impl_->server.requests()) {
      if (r.sub == 0x73) out.push_back(r.body);
    }
    return out;
  };
  avbase_test::TestMainThread::get().runUntil([&] { return bodies().size() >= count; });
  return bodies();
}

}  // namespace avengine_test
