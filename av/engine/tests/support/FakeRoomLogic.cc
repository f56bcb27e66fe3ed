#include "av/engine/tests/support/FakeRoomLogic.h"

#include <cstring>
#include <utility>

#include "av/engine/RoomLogic/AVGAbilityOption.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/tests/support/TestMainThread.h"

namespace avengine_test {

using namespace morvane::av;

class FakeRoomLogic::ProcessorSink final : public IAVGCsSink {
 public:
  ProcessorSink(FakeRoomLogic* logic, size_t index) : m_logic(logic), m_index(index) {
    m_logic->AddRef();
  }
  ~ProcessorSink() override { m_logic->Release(); }

  void OnCsStateChanged(std::uint32_t from, std::uint32_t to) override {
    FakeRoomLogic* logic = m_logic;
    logic->AddRef();
    const size_t index = m_index;
    avbase_test::TestMainThread::get().loop().post([logic, index, from, to] {
      logic->OnState(index, from, to);
      logic->Release();
    });
  }
  void OnRecvScPush(tagScPushPacketRecv* push) override {
    if (m_logic->onPush) m_logic->onPush(push);
  }
  void OnRecvScPBPush(tagPBCmdPacket* push) override {
    {
      std::lock_guard<std::mutex> lock(m_logic->m_mutex);
      ++m_logic->m_unmatched;
    }
    if (m_logic->onPBPush) m_logic->onPBPush(push);
  }
  void OnRecvStream(tagStreamPacket*, std::uint32_t, void*) override {}
  void OnOCRequest(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                   std::uint32_t) override {}
  void OnConnectFail(std::uint32_t, std::uint32_t, const tagCsAddress&) override {}
  void OnStreamTimeOut(std::uint64_t, std::uint8_t) override {}
  void OnRecvCustomData(const std::uint64_t*) override {}

 private:
  FakeRoomLogic* m_logic;  // one reference
  const size_t m_index;
};

FakeRoomLogic::FakeRoomLogic(std::vector<tagCsServerEntry> servers, tagRoomInfo* room)
    : m_servers(std::move(servers)), m_room(room), m_pProxy(new CRoomLogicProxy(this)) {}

FakeRoomLogic::~FakeRoomLogic() { m_pProxy->Release(); }

void FakeRoomLogic::Detach() {
  m_pProxy->Clear();
  m_handler.Reset();
  m_current.Reset();
}

bool FakeRoomLogic::GetCurServerEntry(std::uint64_t* entry) {
  if (m_next == 0 || entry == nullptr) return false;
  std::memcpy(entry, &m_servers[m_next - 1], sizeof *entry);
  return true;
}

bool FakeRoomLogic::CreateCsProcessor(IAVGCsProcessor** out) {
  if (out == nullptr || m_next >= m_servers.size()) return false;
  const size_t index = m_next++;
  auto* sink = new ProcessorSink(this, index);
  ICoreCsProcessor* processor = nullptr;
  const bool ok = multi::room::CreateNetworkImpl(m_room.Get(), m_servers[index], sink, &processor);
  sink->Release();
  if (!ok) return false;
  m_current.Adopt(processor);
  processor->AddRef();
  *out = processor;
  return true;
}

void FakeRoomLogic::OnState(size_t index, std::uint32_t from, std::uint32_t to) {
  ++m_stateEvents;
  // Only the current processor's channel concerns the handler.
  if (index + 1 != m_next) return;
  AVObjectPtr<CRoomStateHandler> handler;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    handler = m_handler;
  }
  if (handler) handler->OnCsStateChanged(from, to);
}

void FakeRoomLogic::SetRequestHandler(CRoomStateHandler* handler) {
  AVObjectPtr<CRoomStateHandler> kept(handler);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::swap(m_handler, kept);
  }
  // `kept` holds the replaced handler: its last reference drops here, with no lock held.
}

CRoomStateHandler* FakeRoomLogic::Handler() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_handler.Get();
}

std::vector<std::uint32_t> FakeRoomLogic::StateHistory() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stateHistory;
}

// Runs `fn` on the main loop: at once when already there, else posted with a reference on the
// fake, as the room logic forwards its answers.
template <typename Fn>
void OnMainLoop(FakeRoomLogic* logic, Fn fn) {
  if (IsOnMainThread()) {
    fn();
    return;
  }
  logic->AddRef();
  avbase_test::TestMainThread::get().loop().post([logic, fn = std::move(fn)]() mutable {
    fn();
    logic->Release();
  });
}

void FakeRoomLogic::Quit_AsynCallback(IAVGRoomQuitCallback* callback, std::int32_t eResult,
                                      tagCsCmdDataReply* reply, std::uint32_t roomId) {
  AVObjectPtr<IAVGRoomQuitCallback> cb(callback);
  TagObjPtr<tagCsCmdDataReply> kept(reply);
  OnMainLoop(this, [this, cb, kept, eResult, roomId] {
    m_quitOutcomes.push_back({eResult, static_cast<std::int32_t>(roomId)});
    if (cb) cb->OnQuitCallback(eResult, kept.Get(), roomId);
  });
}

void FakeRoomLogic::Request_AsynCallback(IAVGRoomRequestCallback* callback, std::int32_t eResult,
                                         std::int32_t nRetCode, tagCsCmdDataReply*,
                                         std::uint32_t roomId, std::uint32_t bNewRoom,
                                         std::uint32_t value, tagAbilityOptionRes* res,
                                         const std::vector<tagRoomUserEntry>& users) {
  if (!IsOnMainThread()) {
    AVObjectPtr<IAVGRoomRequestCallback> cb(callback);
    const bool hasRes = res != nullptr;
    OnMainLoop(this, [this, cb, eResult, nRetCode, roomId, bNewRoom, value, hasRes, users] {
      tagAbilityOptionRes local;
      Request_AsynCallback(cb.Get(), eResult, nRetCode, nullptr, roomId, bNewRoom, value,
                           hasRes ? &local : nullptr, users);
    });
    return;
  }
  m_outcomes.push_back(
      {eResult, nRetCode, roomId, bNewRoom, value, res != nullptr, users.size(), callback != nullptr});
  if (callback != nullptr) {
    callback->OnRequestCallback(callback, eResult, nRetCode, nullptr, roomId, bNewRoom, value,
                                users);
  }
}

size_t FakeRoomLogic::UnmatchedFrames() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_unmatched;
}

}  // namespace avengine_test
