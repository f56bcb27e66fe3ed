/*
 * Drives one room from entry to quit over a list of candidate servers. Request, Accept and Quit
 * each install a state handler as the current one and give it the processor of the server in use.
 * Channel events come back through weak-link sinks, reach that handler or the room sink, and move
 * the room state. m_linkMutex guards the links these paths share (processor, handler, room sink,
 * server index), so they copy a reference under it and call out with the lock released. Create has
 * to come before an entry, because it supplies the server list and the sink; Destroy answers what
 * is pending and then drops the links.
 */
#include "av/engine/RoomLogic/AVGRoomLogic.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "MediaEngine/include/CNetTrafficStatistics.h"
#include "MediaEngine/include/LogWriter.h"
#include "av/engine/Common/AVGInsideParam.h"
#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/RoomLogic/ChangeAVAbility.h"
#include "av/engine/RoomLogic/Cs0x115_0x116.h"
#include "av/engine/RoomLogic/Cs0x15_0x16.h"
#include "av/engine/RoomLogic/Cs0x701_0x702/Cs0x701_0x702.h"
#include "av/engine/RoomLogic/Network/TLVCodec.h"
#include "av/engine/RoomLogic/RoomPBAcceptHandler.h"
#include "av/engine/RoomLogic/RoomPBRequestHandler.h"
#include "av/engine/RoomLogic/RoomPushFamilies.h"
#include "av/engine/RoomLogic/RoomQuitHandler.h"
#include "av/engine/RoomLogic/RoomRequestHandler.h"
#include "av/engine/RoomLogic/Sc0x23_0x24.h"
#include "avbase/arch/xpnet.h"
#include "avbase/arch/xpthread.h"
#include "avbase/common/RefCountObjectPool.h"
#include "platform/Clock.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

constexpr const char* kLogicModule = "CAVGRoomLogic";
constexpr std::uint32_t kMaxAuthKeyBytes = 255;

// Binary and protobuf pushes have separate key spaces, 16 and 32 bits wide, so the same number can
// be registered in both with different routes. One mutex covers both maps.
struct PushRoutes {
  std::mutex mutex;
  std::map<std::uint16_t, CAVGRoomLogic::ScPushRoute> binary;    // guarded by mutex
  std::map<std::uint32_t, CAVGRoomLogic::PBPushRoute> protobuf;  // guarded by mutex
};

// Raised by the CsSinkDelegate constructor and lowered by its destructor, so a value above 0 means
// some channel sink is still referenced.
std::atomic<std::int32_t> g_liveChannelSinks{0};

PushRoutes& Routes() {
  // Built on first use, once even when threads race for it. Because it is never deleted, a lookup
  // made while static objects are being destroyed at exit still finds valid maps.
  static PushRoutes* routes = new PushRoutes;  // lives until process exit
  return *routes;
}

}  // namespace

// ---- weak-link sinks: each call reaches the room logic only while it lives ----

class CAVGRoomLogic::CsSinkDelegate final : public IAVGCsSink {
 public:
  // The index is the position in m_servers of the server whose channel this delegate listens to;
  // it never changes, while the room logic's own index moves on with the walk.
  CsSinkDelegate(CAVGRoomLogic* logic, std::int32_t index) : m_logic(logic), m_index(index) {
    g_liveChannelSinks.fetch_add(1);
  }
  ~CsSinkDelegate() override { g_liveChannelSinks.fetch_sub(1); }
  void OnCsStateChanged(std::uint32_t oldState, std::uint32_t newState) override {
    // Only state changes are filtered by server. The other events take the plain weak lock, so
    // data still arriving from an earlier server's channel is delivered.
    if (auto logic = Current()) logic->CsSink_OnCsStateChanged(oldState, newState);
  }
  void OnRecvScPush(tagScPushPacketRecv* push) override {
    if (auto logic = m_logic.Lock()) logic->CsSink_OnRecvScPush(push);
  }
  void OnRecvScPBPush(tagPBCmdPacket* push) override {
    if (auto logic = m_logic.Lock()) logic->CsSink_OnRecvScPBPush(push);
  }
  void OnRecvStream(tagStreamPacket* packet, std::uint32_t flag, void* context) override {
    if (auto logic = m_logic.Lock()) logic->CsSink_OnRecvStream(packet, flag, context);
  }
  void OnRecvStreamArrival(std::uint64_t uin, std::uint32_t seq, const std::uint8_t* media,
                           std::uint32_t length) override {
    if (auto logic = m_logic.Lock()) {
      if (auto sink = logic->GetRoomSink()) {
        sink->RoomLogic_OnRecvStreamArrival(logic.Get(), uin, seq, media, length);
      }
    }
  }
  void OnOCRequest(std::uint32_t op, std::uint32_t v1, std::uint32_t v2, std::uint32_t v3,
                   std::uint32_t v4) override {
    if (auto logic = m_logic.Lock()) {
      // The operation is cut to 8 bits and the second and fourth values to 16: an op of 0x101
      // arrives as 1, and a v2 of 0x10050 as 0x50.
      logic->CsSink_OnOCEvent(static_cast<std::uint8_t>(op), v1, static_cast<std::uint16_t>(v2), v3,
                              static_cast<std::uint16_t>(v4));
    }
  }
  void OnConnectFail(std::uint32_t kind, std::uint32_t detail,
                     const tagCsAddress& address) override {
    if (auto logic = m_logic.Lock()) logic->CsSink_OnRoomEvent(kind, detail, address);
  }
  void OnStreamTimeOut(std::uint64_t uin, std::uint8_t mediaType) override {
    if (auto logic = m_logic.Lock()) logic->CsSink_OnStreamTimeOut(uin, mediaType);
  }
  void OnRecvCustomData(const std::uint64_t* value) override {
    if (auto logic = m_logic.Lock()) logic->CsSink_OnRecvCustomData(value);
  }

 private:
  // Channel states of a processor the room logic has moved away from concern nobody.
  AVObjectPtr<CAVGRoomLogic> Current() {
    // Declared before the lock guard so that the mutex is unlocked before this reference goes. If
    // it were the last one, the reverse order could destroy the mutex while it is held.
    AVObjectPtr<CAVGRoomLogic> logic = m_logic.Lock();
    if (!logic) return logic;
    std::lock_guard<std::mutex> lock(logic->m_linkMutex);
    // After the walk has gone from server 0 to server 1, the delegate with index 0 no longer
    // matches and its caller gets an empty pointer. After Create has reset the index to -1, no
    // delegate matches.
    if (logic->m_nCurServer != m_index) return {};
    return logic;
  }
  AVWeakPtr<CAVGRoomLogic> m_logic;
  const std::int32_t m_index;
};

// The hello code holds this object instead of the room logic, so a hello that completes after the
// room logic is gone finds an empty weak pointer and is dropped.
class CAVGRoomLogic::HelloCallback final : public IHelloCallback {
 public:
  explicit HelloCallback(CAVGRoomLogic* logic) : m_logic(logic) {}
  void OnHelloCallback(std::int32_t eResult, tagHelloSend* send, tagHelloReply* reply) override {
    if (auto logic = m_logic.Lock()) logic->Hello_OnCallback(eResult, send, reply);
  }

 private:
  AVWeakPtr<CAVGRoomLogic> m_logic;
};

class CAVGRoomLogic::UserInfoSink final : public IAVGUserInfoSink {
 public:
  explicit UserInfoSink(CAVGRoomLogic* logic) : m_logic(logic) {}
  void CreateFetchJob(Cs0x0B_0x0C::CCsCmdJob** out) override {
    // When the room logic is gone, *out is not written, so the caller has to initialise it before
    // the call.
    if (auto logic = m_logic.Lock()) logic->CreateFetchJob(out);
  }
  void OnServerRefused(std::uint16_t sub, std::int32_t code) override {
    Raise([&](IAVGRoomSink* s, ICoreRoomLogic* l) { s->RoomLogic_OnServerRefused(l, sub, code); });
  }
  void OnUserDelete(bi_array* users) override {
    Raise([&](IAVGRoomSink* s, ICoreRoomLogic* l) { s->RoomLogic_OnUserDelete(l, users); });
  }
  void OnUserInfoUpdate(bi_array* users) override {
    Raise([&](IAVGRoomSink* s, ICoreRoomLogic* l) { s->RoomLogic_OnUserInfoUpdate(l, users); });
  }
  void OnUserJoin(bi_array* users) override {
    Raise([&](IAVGRoomSink* s, ICoreRoomLogic* l) { s->RoomLogic_OnUserJoin(l, users); });
  }
  void OnUserPosChanged(bi_array* users) override {
    Raise([&](IAVGRoomSink* s, ICoreRoomLogic* l) { s->RoomLogic_OnUserPosChanged(l, users); });
  }

 private:
  // Shared by the user events: f runs before Raise returns, so the lambdas may capture their
  // arguments by reference. Both the logic and the sink are held by counted pointers for the
  // length of the call, even if Destroy drops the sink meanwhile.
  template <typename F>
  void Raise(F&& f) {
    AVObjectPtr<CAVGRoomLogic> logic = m_logic.Lock();
    if (!logic) return;
    if (AVObjectPtr<IAVGRoomSink> sink = logic->GetRoomSink()) f(sink.Get(), logic.Get());
  }
  AVWeakPtr<CAVGRoomLogic> m_logic;
};

class CAVGRoomLogic::MergePacketSink final : public Sc0x23_0x24::IMergePacketSink {
 public:
  explicit MergePacketSink(CAVGRoomLogic* logic) : m_logic(logic) {}
  void OnMergePacket(const std::uint8_t* data, std::uint32_t len) override {
    if (auto logic = m_logic.Lock()) logic->OnMergePacket(data, len);
  }

 private:
  AVWeakPtr<CAVGRoomLogic> m_logic;
};

class CAVGRoomLogic::UserNetStateSink final : public Sc0x2D_0x2E::IUserNetStateSink {
 public:
  explicit UserNetStateSink(CAVGRoomLogic* logic) : m_logic(logic) {}
  void OnUserNetState(bi_array* states) override {
    AVObjectPtr<CAVGRoomLogic> logic = m_logic.Lock();
    if (!logic) return;
    if (auto sink = logic->GetRoomSink()) sink->RoomLogic_OnUserNetStateNotify(logic.Get(), states);
  }

 private:
  AVWeakPtr<CAVGRoomLogic> m_logic;
};

class CAVGRoomLogic::UserVideoStateSink final : public IUserVideoStateSink {
 public:
  explicit UserVideoStateSink(CAVGRoomLogic* logic) : m_logic(logic) {}
  void OnUserVideoState(bi_array* members) override {
    AVObjectPtr<CAVGRoomLogic> logic = m_logic.Lock();
    // A null member list stops here, so the room sink is not called for it.
    if (!logic || members == nullptr) return;
    if (auto sink = logic->GetRoomSink()) {
      sink->RoomLogic_OnUserVideoStateChanged(logic.Get(), members);
    }
  }

 private:
  AVWeakPtr<CAVGRoomLogic> m_logic;
};

class CAVGRoomLogic::SecuritySetSink final : public Sc0x60_0x61::IGroupVideoSecuritySetNotifySink {
 public:
  explicit SecuritySetSink(CAVGRoomLogic* logic) : m_logic(logic) {}
  void OnSecuritySet(std::uint8_t flag) override {
    AVObjectPtr<CAVGRoomLogic> logic = m_logic.Lock();
    if (!logic) return;
    if (auto sink = logic->GetRoomSink()) {
      AVLOG(2, kLogicModule, "CAVGRoomLogic::GroupVideoSecuritySet_OnNotify");
      sink->RoomLogic_OnGroupVideoSecuritySet(logic.Get(), flag);
    }
  }

 private:
  AVWeakPtr<CAVGRoomLogic> m_logic;
};

// Keeps a one-off ability job alive until its completion (the processor holds only the job's
// completion object, which reaches the job weakly). The room logic drops what is left at
// Destroy, so a command that never completes leaks nothing.
class CAVGRoomLogic::AbilityJobHolder final : public IAVGChangeAVAbilityCallback {
 public:
  // Takes a reference of its own on the job, so the job outlives the function that started it. The
  // same holder is passed to the job as its callback, which is how the completion leads to Drop.
  explicit AbilityJobHolder(CChangeAVAbilityHandler* job) { m_job.Assign(job); }
  // The outcome is ignored; the completion only serves to let the job go.
  void OnChangeAVAbility(std::int32_t, tagCsCmdDataReply*) override { Drop(); }
  void Drop() {
    // The completion and the owner's clean-up can both come here, from different threads. The
    // second one finds the pointer empty and Reset changes nothing.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_job.Reset();
  }

 private:
  std::mutex m_mutex;
  AVObjectPtr<CChangeAVAbilityHandler> m_job;  // guarded by m_mutex
};

// ---- construction and lifetime ----

void CAVGRoomLogic::RegisterScPushRoute(std::uint16_t sub, ScPushRoute route) {
  std::lock_guard<std::mutex> lock(Routes().mutex);
  // A null route removes the entry, and removing a number that was not registered does nothing.
  // Registering a number again replaces its earlier route.
  if (route == nullptr) {
    Routes().binary.erase(sub);
  } else {
    Routes().binary[sub] = route;
  }
}

void CAVGRoomLogic::RegisterPBPushRoute(std::uint32_t sub, PBPushRoute route) {
  std::lock_guard<std::mutex> lock(Routes().mutex);
  if (route == nullptr) {
    Routes().protobuf.erase(sub);
  } else {
    Routes().protobuf[sub] = route;
  }
}

CAVGRoomLogic::ScPushRoute CAVGRoomLogic::FindScPushRoute(std::uint16_t sub) {
  std::lock_guard<std::mutex> lock(Routes().mutex);
  auto it = Routes().binary.find(sub);
  // The route is returned as a copy, so the caller runs it without the table lock, and a route may
  // itself register or look up others without a deadlock. An unknown number gives an empty route,
  // which has to be tested before it is called.
  return it == Routes().binary.end() ? nullptr : it->second;
}

CAVGRoomLogic::PBPushRoute CAVGRoomLogic::FindPBPushRoute(std::uint32_t sub) {
  // Works as the binary lookup does, but on the 32-bit keys of the protobuf map.
  std::lock_guard<std::mutex> lock(Routes().mutex);
  auto it = Routes().protobuf.find(sub);
  return it == Routes().protobuf.end() ? nullptr : it->second;
}

std::int32_t CAVGRoomLogic::LiveChannelSinksForTesting() { return g_liveChannelSinks.load(); }

ICoreRoomLogic* CreateAVGRoomLogic() { return new CAVGRoomLogic; }

namespace {
// Makes the engine's own room logic for each room a session's proxy opens.
class AVGRoomLogicFactory final : public IAVGRoomLogicFactory {
 public:
  ICoreRoomLogic* CreateRoomLogic() override { return CreateAVGRoomLogic(); }
};
}  // namespace

void RegisterRoomPushFamilyRoutes() {
  // Each lambda copies the route out of the table entry, so it does not depend on the loop
  // variable. Registering overwrites, so a route set earlier for one of these numbers is replaced
  // by the family's.
  for (const RoomScPushFamilyRoute& r : RoomScPushFamilyRoutes()) {
    CAVGRoomLogic::RegisterScPushRoute(
        r.sub,
        [route = r.route](CAVGRoomLogic* logic, tagScPushPacketRecv* push) { route(logic, push); });
  }
  for (const RoomPBPushFamilyRoute& r : RoomPBPushFamilyRoutes()) {
    CAVGRoomLogic::RegisterPBPushRoute(
        r.sub,
        [route = r.route](CAVGRoomLogic* logic, tagPBCmdPacket* push) { route(logic, push); });
  }
}

void RegisterAVGRoomLogicFactory() {
  auto& registry = platform::ComponentRegistry::instance();
  // The routes go in before the factory, so a room made through the factory finds its push
  // families in place.
  RegisterRoomPushFamilyRoutes();
  // A factory already registered under this name is kept, whereas the push routes above are
  // written again on each call.
  if (!registry.get<IAVGRoomLogicFactory>(kAVGRoomLogicFactoryName)) {
    registry.put<IAVGRoomLogicFactory>(kAVGRoomLogicFactoryName,
                                       std::make_shared<AVGRoomLogicFactory>());
  }
}

// The sinks and the hello callback are created with one reference each, which the destructor gives
// back. They point to this object only weakly, so they do not keep it alive.
CAVGRoomLogic::CAVGRoomLogic() : CXPTimer(/*threadSafe=*/true) {
  SetTask(m_task.get());
  m_pOwnProxy = new CRoomLogicProxy(nullptr);
  m_pRoomInfo.Adopt(new tagRoomInfo);
  m_pUserInfoMgr = new CAVGUserInfoMgr;
  m_pHelloInfo.Adopt(new CHelloInfo);
  m_pHelloCallback = new HelloCallback(this);
  m_pUserInfoSink = new UserInfoSink(this);
  m_pMergeSink = new MergePacketSink(this);
  m_pNetStateSink = new UserNetStateSink(this);
  m_pVideoStateSink = new UserVideoStateSink(this);
  m_pSecuritySink = new SecuritySetSink(this);
  // Without a statistics instance the access type keeps its initial value.
  if (CNetTrafficStatistics* traffic = CNetTrafficStatistics::Instance()) {
    m_nApType = traffic->GetApnType();
  }
  AVLOG(2, kLogicModule, "CAVGRoomLogic::CAVGRoomLogic");
  // The proxy was created with no target and gets this object only now, when the members its
  // callers may reach exist.
  m_pOwnProxy->Set(this);
  m_pUserInfoMgr->SetSink(m_pUserInfoSink);
}

CAVGRoomLogic::~CAVGRoomLogic() {
  // Timers and posted calls run methods of this object, so both are stopped before any member is
  // taken down.
  CXPTimer::StopTimers();
  DetachAsynCalls();
  m_pUserInfoMgr->SetSink(nullptr);
  AVLOG(2, kLogicModule, "CAVGRoomLogic::~CAVGRoomLogic");
  // Handlers finishing meanwhile must not reach an object being destroyed.
  m_pOwnProxy->Clear();
  // Runs again here for an object that was never passed through Destroy. After a Destroy the links
  // it cleared are empty, and a job whose sending flag is already taken answers nobody a second
  // time.
  AbortPendingCommands();
  m_handlerSlots.clear();
  // Destroy swaps this list out, so holders are left here only when Destroy did not run or a later
  // RequestAbility added one.
  for (AbilityJobHolder* holder : m_oneOffJobs) {
    holder->Drop();
    holder->Release();
  }
  m_pSecuritySink->Release();
  m_pVideoStateSink->Release();
  m_pNetStateSink->Release();
  m_pMergeSink->Release();
  m_pUserInfoSink->Release();
  m_pHelloCallback->Release();
  m_pUserInfoMgr->Release();
  m_pOwnProxy->Release();
  // This reference was taken in Create and is kept through Destroy; SetRoomState needs the proxy
  // to find the session for as long as the object lives.
  if (m_pSessionProxy != nullptr) m_pSessionProxy->Release();
}

void CAVGRoomLogic::AbortPendingCommands() {
  // Every requester whose command is still out hears one failure: the jobs go with us, and a
  // job gone before its reply would leave its caller waiting for good.
  AVObjectPtr<CChangeAVAbilityHandler> ability;
  {
    // The jobs are only copied under the lock and aborted after it. An abort may call the
    // requester at once, and a requester that calls back into the room logic would deadlock on
    // this non-recursive mutex.
    std::lock_guard<std::mutex> lock(m_linkMutex);
    ability = m_pAbilityJob;
  }
  const std::int32_t failed = EAVGCALLBACK_FAIL;
  const auto abort = [failed](auto& slot) {
    auto job = slot;  // a reference of our own for the call
    // A job with nothing out returns false and its requester hears nothing, so it does no harm to
    // pass idle jobs through here.
    if (job) job->AbortPending(failed);
  };
  AVObjectPtr<Cs0x13_0x14::CCsCmdJob> view;
  AVObjectPtr<Cs0x25_0x26::CCsCmdJob> avState;
  AVObjectPtr<Cs0x7B_0x7C::CCsCmdJob> shareRequest;
  AVObjectPtr<Cs0x7D_0x7E::CCsCmdJob> shareRelease;
  AVObjectPtr<Cs0x27_0x28::CCsCmdJob> ban;
  AVObjectPtr<Cs0x2B_0x2C::CCsCmdJob> option;
  AVObjectPtr<Cs0x71_0x72::CCsCmdJob> admin;
  AVObjectPtr<Cs0x209_0x20A::CCsCmdJob> connRoom;
  AVObjectPtr<Cs0x20B_0x20C::CCsCmdJob> cancelConn;
  AVObjectPtr<CRoomStateHandler> handler;
  {
    std::lock_guard<std::mutex> lock(m_linkMutex);
    connRoom = m_pConnRoomJob;
    cancelConn = m_pCancelConnJob;
    handler = m_pHandler;
    view = m_pViewJob;
    avState = m_pAVStateJob;
    shareRequest = m_pShareRequestJob;
    shareRelease = m_pShareReleaseJob;
    ban = m_pBanJob;
    option = m_pModifyOptionJob;
    admin = m_pModifyGAdminJob;
  }
  abort(view);
  abort(avState);
  abort(shareRequest);
  abort(shareRelease);
  abort(ban);
  abort(option);
  abort(admin);
  abort(connRoom);
  abort(cancelConn);
  if (handler) handler->AbortForOwner(failed);
  if (ability) ability->AbortAbility(failed);
  m_micHolder.AbortPending(failed);
  m_embedHandler.AbortPending(failed);
}

// False when there is no task at all, so a true result also tells that m_task is set.
bool CAVGRoomLogic::OnTaskThread() const {
  return m_task && m_task->GetThreadId() == xpthread_selfid();
}

// The object is deleted in place when there is no task, when this already is the task thread, or
// when the post is refused. Otherwise the posted call deletes it later. It captures the bare
// pointer because the last reference is gone and a weak pointer could no longer be locked, so
// nothing may touch the object after a successful post.
void CAVGRoomLogic::DeleteObject() {
  // Timers fire on the task thread; the last reference may drop anywhere.
  if (!m_task || OnTaskThread() || !PostAsynCall(m_task.get(), "DeleteObject", [this] {
        CXPTimer::KillTimer(0xFFFFFFFF);
        delete this;
      })) {
    CXPTimer::KillTimer(0xFFFFFFFF);
    delete this;
  }
}

bool CAVGRoomLogic::Create(std::uint32_t roomId, const tagCsServerEntry* servers,
                           std::uint32_t count, const std::uint8_t* key, std::uint32_t keyLen,
                           SessionProxy* session, IAVGRoomSink* sink) {
  // A head carries the key behind a one-byte length.
  if (servers == nullptr || count == 0 || key == nullptr || keyLen == 0 ||
      keyLen > kMaxAuthKeyBytes) {
    return false;
  }
  m_pRoomInfo->dwRoomID = roomId;
  m_pRoomInfo->bufAuthKey.SetData(key, keyLen);
  std::lock_guard<std::mutex> lock(m_linkMutex);
  // The entries are copied, so the caller's array may go after the call. Their order is the order
  // in which the walk tries them.
  m_servers.assign(servers, servers + count);
  for (const tagCsServerEntry& e : m_servers) {
    AVLOG(2, kLogicModule, e.cTCP != 0 ? "tcp server %s:%d" : "udp server %s:%d",
          xpnet_iptostr(e.dwIP), e.wPort);
  }
  // -1 stands before the first server: CreateCsProcessor adds 1 and so begins at index 0, and
  // until then GetCurrentServer reports none.
  m_nCurServer = -1;
  // The new proxy is referenced before the old one is released. If both are the same object, the
  // reverse order could delete it in between.
  if (session != nullptr) session->AddRef();
  if (m_pSessionProxy != nullptr) m_pSessionProxy->Release();
  m_pSessionProxy = session;
  m_pRoomSink.Assign(sink);
  return true;
}

void CAVGRoomLogic::Destroy() {
  // These locals take over the members under the lock and are destroyed when the function returns.
  // The releases, which may run foreign destructors, therefore happen with m_linkMutex free.
  AVObjectPtr<IAVGRoomSink> sink;
  AVObjectPtr<ICoreCsProcessor> processor;
  std::vector<AVObjectPtr<ICoreCsProcessor>> retired;
  std::vector<AbilityJobHolder*> holders;
  AVObjectPtr<CRoomStateHandler> handler;
  AVObjectPtr<IAVGChangeAVStateCallback> avCallback;
  std::map<std::uint32_t, ViewMemory> views;
  // Every command still out is answered now: its job may hold the processor only weakly, and
  // the processor goes below.
  AbortPendingCommands();
  {
    std::lock_guard<std::mutex> lock(m_linkMutex);
    sink = std::move(m_pRoomSink);
    processor = std::move(m_pCsProcessor);
    retired.swap(m_retired);
    holders.swap(m_oneOffJobs);
    handler = std::move(m_pHandler);
    avCallback = std::move(m_pAVStateCallback);
    views.swap(m_viewMemory);
    m_pUDTParam.reset();
    m_pRequestOption.Assign(nullptr);
  }
  // Cleared only after the abort, unlike in the destructor, so a handler that answers its
  // requester during the abort still reaches this object through the proxy.
  m_pOwnProxy->Clear();
  CXPTimer::KillTimer(0xFFFFFFFF);
  m_pUserInfoMgr->KillFetchAllTimer();
  for (AbilityJobHolder* holder : holders) {
    // Drop lets the job go, and Release gives back the reference the list held. A holder that
    // something else still references then stays behind empty.
    holder->Drop();
    holder->Release();
  }
}

// An outcome reported off the main thread travels there on its own: the room logic may be gone
// when it arrives, and the requester is then answered directly (`alone`: also here, when the
// post is refused). False when the call is on the main thread already (or none is known).
bool CAVGRoomLogic::ForwardToMain(std::function<void(CAVGRoomLogic* logic)> again,
                                  std::function<void()> alone) {
  // A main thread id of 0 means none is known; the caller then carries on and answers on its own
  // thread.
  if (GetMainThreadId() == 0 || xpthread_selfid() == GetMainThreadId()) return false;
  AVWeakPtr<CAVGRoomLogic> weak(this);
  // The post below gets a copy of this closure, so the original can still be called when the post
  // is refused.
  auto answer = [weak, again = std::move(again), alone = std::move(alone)](bool onMain) {
    AVObjectPtr<CAVGRoomLogic> logic;
    // After a refused post the room logic is left aside even if it lives: `again` re-enters the
    // method that called us, which is still off the main thread, would post again and could
    // recurse without end.
    if (onMain) logic = weak.Lock();
    if (logic) {
      again(logic.Get());
    } else {
      alone();
    }
  };
  if (!PostMainThreadTask([answer] { answer(true); })) answer(false);
  return true;
}

// ---- room state ----

void CAVGRoomLogic::SetRoomState(std::uint32_t state) {
  // The exchange lets one caller see each change: when two threads set the same state, the second
  // reads it back as the old one and returns without reporting it twice.
  const std::uint32_t old = m_dwRoomState.exchange(state);
  if (old == state) return;
  AVLOG(2, kLogicModule, "Room State Changed - OldState = %lu, NewState = %lu",
        static_cast<unsigned long>(old), static_cast<unsigned long>(state));
  {
    AVGQualityStatistics* stats = nullptr;
    if (AVGQualityStatistics::GetInstance(&stats) && stats != nullptr) {
      stats->SetRoomState(state);
      stats->Release();
    }
  }
  AVObjectPtr<IAVGRoomSink> sink = GetRoomSink();
  // Going from 3 to 4 puts the session into the pool, and 4 to 0 takes it out again. The two have
  // to pair up, or the pool would keep the session alive.
  if (state == 4 || (state == 0 && old == 4)) {
    SessionProxy* proxy = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_linkMutex);
      proxy = m_pSessionProxy;
      // Referenced under the lock because Create may replace and release the member; Lock is then
      // called with the mutex free.
      if (proxy != nullptr) proxy->AddRef();
    }
    AVObjectPtr<ICoreSession> session;
    if (proxy != nullptr) {
      session.Adopt(proxy->Lock());
      proxy->Release();
    }
    RefCountObjectPool* pool = nullptr;
    if (session && RefCountObjectPool::GetInstance(&pool)) {
      // The pool keeps the session alive until the quit has ended.
      if (state == 4) {
        pool->AddObject(session.Get());
      } else {
        pool->RemoveObject(session.Get());
      }
      pool->Release();
    }
  } else if (state == 3) {
    // The processor is told about state 3 before the room sink is, so the sink's handler already
    // finds the channel informed.
    if (AVObjectPtr<ICoreCsProcessor> processor = GetProcessor()) {
      processor->SetUDTRoomState(3);
    } else {
      AVLOG(1, kLogicModule, "SetRoomState_fail: m_pCsProcessor is NULL!");
    }
  } else if (state == 0 && old == 3) {
    // Only a direct fall from 3 to 0 counts as a break-up, and the sink hears it before the state
    // change itself. A quit that went through 4 arrives with old equal to 4 and takes the pool
    // branch instead.
    if (sink) sink->RoomLogic_OnConnectBreakup(this);
  }
  if (sink) sink->RoomLogic_OnStateChanged(this, old, state);
}

void CAVGRoomLogic::SetRequestHandler(CRoomStateHandler* handler) {
  // Declared before the lock so that the replaced handler is released after the mutex is unlocked.
  // Passing null just removes the current handler.
  AVObjectPtr<CRoomStateHandler> old;
  std::lock_guard<std::mutex> lock(m_linkMutex);
  old = std::move(m_pHandler);
  m_pHandler.Assign(handler);
}

AVObjectPtr<CRoomStateHandler> CAVGRoomLogic::CurrentHandler() {
  std::lock_guard<std::mutex> lock(m_linkMutex);
  return m_pHandler;
}

AVObjectPtr<IAVGRoomSink> CAVGRoomLogic::GetRoomSink() {
  // The getters return a counted copy, which stays usable when Destroy empties the member right
  // afterwards. They lock m_linkMutex, so they must not be called while it is held.
  std::lock_guard<std::mutex> lock(m_linkMutex);
  return m_pRoomSink;
}

AVObjectPtr<ICoreCsProcessor> CAVGRoomLogic::GetProcessor() {
  std::lock_guard<std::mutex> lock(m_linkMutex);
  return m_pCsProcessor;
}

void CAVGRoomLogic::CsSink_OnCsStateChanged(std::uint32_t oldState, std::uint32_t newState) {
  AVLOG(2, kLogicModule, "CAVGRoomLogic::CsSink_OnCsStateChanged - OldState = %lu, NewState = %lu",
        static_cast<unsigned long>(oldState), static_cast<unsigned long>(newState));
  // The handler or the sink may drop the last outside reference during these calls; this one keeps
  // the object alive until the function returns.
  AVObjectPtr<CAVGRoomLogic> self(this);
  AVObjectPtr<CRoomStateHandler> handler;
  std::int32_t server = 0;
  {
    std::lock_guard<std::mutex> lock(m_linkMutex);
    // Handler and server index are read in one locked step, so they belong to the same moment.
    // ForwardCsState compares both with the current values when it finally runs, which may be
    // after a trip to the main thread.
    handler = m_pHandler;
    server = m_nCurServer;
  }
  // A handler's completions run on the main thread; its channel states go there too, so that a
  // reply and the channel's close (a server that refuses and hangs up) reach it one after the
  // other, never at once, and its requester is answered once.
  if (handler && GetMainThreadId() != 0 && xpthread_selfid() != GetMainThreadId()) {
    // The room logic travels weakly, so a waiting task does not prolong its life, while the
    // handler travels as a counted pointer and is still valid for the comparison.
    AVWeakPtr<CAVGRoomLogic> weak(this);
    if (PostMainThreadTask([weak, handler, server, oldState, newState] {
          if (AVObjectPtr<CAVGRoomLogic> logic = weak.Lock()) {
            logic->ForwardCsState(handler.Get(), server, oldState, newState);
          }
        })) {
      if (newState == 0) PassRoomEndPoint(RoomEndPoint::kCloseDelivered);
      return;
    }
  }
  // Reached without a handler, on the main thread, with no main thread known, or when the post was
  // refused.
  ForwardCsState(handler.Get(), server, oldState, newState);
  if (newState == 0) PassRoomEndPoint(RoomEndPoint::kCloseDelivered);
}

void CAVGRoomLogic::ForwardCsState(CRoomStateHandler* handler, std::int32_t server,
                                   std::uint32_t oldState, std::uint32_t newState) {
  bool handlerCurrent = false;
  {
    std::lock_guard<std::mutex> lock(m_linkMutex);
    // The walk moved on to another server meanwhile: this channel concerns nobody any more.
    if (m_nCurServer != server) return;
    // Only the decision is made under the lock. The handler is called after it, since it may move
    // on to the next server, and CreateCsProcessor takes the same mutex.
    handlerCurrent = handler != nullptr && m_pHandler.Get() == handler;
  }
  // A handler that has ended meanwhile hears nothing more.
  if (handlerCurrent) handler->OnCsStateChanged(oldState, newState);
  // While requesting or accepting, the handler decides (it moves on to the next server).
  const std::uint32_t room = GetRoomState();
  // Only the loss of an open channel, 2 to 0, ends the room. With the room in state 3 it falls to
  // 0 and the sink hears the break-up; a connection attempt that fails, 1 to 0, leaves the room
  // state alone.
  if (oldState == 2 && newState == 0 && room != 1 && room != 2) SetRoomState(0);
}

// ---- the server walk ----

bool CAVGRoomLogic::GetCurServerEntry(std::uint64_t* entry) {
  tagCsServerEntry server;
  if (entry == nullptr || !GetCurrentServer(&server)) return false;
  // Copies just the first 8 bytes of the entry, so what the caller gets depends on the order of
  // the fields in tagCsServerEntry.
  std::memcpy(entry, &server, sizeof *entry);
  return true;
}

bool CAVGRoomLogic::GetCurrentServer(tagCsServerEntry* out) {
  std::lock_guard<std::mutex> lock(m_linkMutex);
  // The negative test has to come before the cast: -1 turned into an unsigned size would be a huge
  // number. The result is a copy, so a later Create does not change it.
  if (out == nullptr || m_nCurServer < 0 ||
      static_cast<std::size_t>(m_nCurServer) >= m_servers.size()) {
    return false;
  }
  *out = m_servers[m_nCurServer];
  return true;
}

bool CAVGRoomLogic::CreateCsProcessor(IAVGCsProcessor** out) {
  tagCsServerEntry entry;
  std::int32_t index = 0;
  {
    std::lock_guard<std::mutex> lock(m_linkMutex);
    index = m_nCurServer + 1;
    // With two servers the first call takes index 0 and the second index 1; the third computes 2
    // and fails, leaving the index at 1 and the processor of server 1 in place.
    if (static_cast<std::size_t>(index) >= m_servers.size()) return false;
    // Released later on the task thread: this may run on the old processor's own thread.
    if (m_pCsProcessor) m_retired.push_back(std::move(m_pCsProcessor));
    // The index moves before the new channel exists. From here the old delegate's states are
    // dropped, and the new one's match from its first event. If making the channel fails, the
    // index stays advanced and the next call tries the following server.
    m_nCurServer = index;
    entry = m_servers[index];
  }
  auto* delegate = new CsSinkDelegate(this, index);
  ICoreCsProcessor* raw = nullptr;
  const bool made = multi::room::CreateNetworkImpl(m_pRoomInfo.Get(), entry, delegate, &raw);
  // Gives up the creation reference; from now on the delegate lives as long as the network side
  // refers to it.
  delegate->Release();
  if (!made || raw == nullptr) return false;
  AVObjectPtr<ICoreCsProcessor> processor;
  processor.Adopt(raw);
  {
    std::lock_guard<std::mutex> lock(m_linkMutex);
    m_pCsProcessor = processor;
  }
  // These three members outlive a single channel, so they are pointed at each new processor. The
  // request handler is not among them; its processor reaches it through `out`.
  m_pUserInfoMgr->SetCsProcessor(processor.Get());
  m_embedHandler.SetCsProcessor(processor.Get());
  m_micHolder.SetCsProcessor(processor.Get());
  EnableUDTFromParam(processor.Get());
  // Detach passes the reference of a temporary copy to the caller, who has to adopt or release it,
  // while m_pCsProcessor keeps its own.
  if (out != nullptr) *out = AVObjectPtr<ICoreCsProcessor>(processor).Detach();
  return true;
}

void CAVGRoomLogic::EnableUDTFromParam(ICoreCsProcessor* processor) {
  std::int32_t flag = 0;
  std::uint32_t version = 0;
  bool have = false;
  {
    // The setting is copied out because Destroy may reset m_pUDTParam; the processor is then
    // switched with the lock free.
    std::lock_guard<std::mutex> lock(m_linkMutex);
    if (m_pUDTParam) {
      have = true;
      flag = m_pUDTParam->dwFlag;
      version = m_dwUDTVersion;
    }
  }
  if (!have || processor == nullptr) {
    AVLOG(2, kLogicModule, "m_pUDTParam or m_pCsProcessor is NULL!");
    return;
  }
  // A flag of 0 returns here as well. With flag 1 and version 0 the first two switches below are
  // set; a version above 0 adds the V2 one.
  if (flag <= 0) return;  // -1: the configuration has no setting
  m_bUDTStarted = true;
  processor->EnableUDT(true);
  processor->EnableUDTSend(true);
  if (version > 0) processor->EnableUDT_V2(true);
  AVLOG(2, kLogicModule, "set udt enable because of web config, m_enUDTVersion %d, dwFlag %d.",
        static_cast<int>(version), static_cast<int>(flag));
}

void CAVGRoomLogic::ReleaseRetiredProcessors() {
  std::vector<AVObjectPtr<ICoreCsProcessor>> retired;
  {
    std::lock_guard<std::mutex> lock(m_linkMutex);
    // The swap empties the list under the lock, and the local vector releases the processors after
    // the inner block has unlocked it.
    retired.swap(m_retired);
  }
}

// ---- entry and exit ----

namespace {

// The current handler's callback detached, when the handler is of `THandler` in `state`.
template <typename THandler, typename TCallback>
void DetachHandlerCallback(CRoomStateHandler* handler, std::uint32_t state, TCallback* callback) {
  // State and type both have to fit: a quit handler that has meanwhile replaced the entry handler
  // is left untouched.
  if (handler == nullptr || handler->GetState() != state) return;
  if (auto* h = dynamic_cast<THandler*>(handler)) h->RemoveCallback(callback);
}

}  // namespace

// The common start of Request and Accept. It opens a channel to the next server, lets `prepare`
// record the caller's settings, installs the handler and runs `start`. Both functions run before
// this returns, so their lambdas may capture locals by reference.
template <typename THandler>
bool CAVGRoomLogic::StartEntry(THandler* handler, tagAVGAbilityOption* option,
                               const std::function<void()>& prepare,
                               const std::function<bool()>& start) {
  ReleaseRetiredProcessors();
  IAVGCsProcessor* raw = nullptr;
  if (!CreateCsProcessor(&raw)) return false;
  AVObjectPtr<IAVGCsProcessor> processor;
  processor.Adopt(raw);
  // Runs only once a processor exists, so when the server list is used up the settings of the
  // earlier entry stay as they were.
  prepare();
  {
    std::lock_guard<std::mutex> lock(m_linkMutex);
    m_pRequestOption.Assign(option);
  }
  handler->SetSink(m_pOwnProxy);
  handler->SetCsProcessor(processor.Get());
  // The handler has to be current before `start`, because starting may open the connection and
  // ForwardCsState passes channel states only to the current handler.
  SetRequestHandler(handler);
  if (start()) return true;
  // Removes the handler but does not step the server index back, so another attempt begins with
  // the next server in the list.
  SetRequestHandler(nullptr);
  return false;
}

void CAVGRoomLogic::TakeReplyValue(const tagAbilityOptionRes* res) {
  // An answer without a video limit leaves the last value in place, and the sink is not called.
  if (res == nullptr || res->pVideoLimit == nullptr) return;
  // The signed limit is stored with its bits unchanged: -1 becomes 4294967295.
  m_dwReplyValue = static_cast<std::uint32_t>(*res->pVideoLimit);
  if (auto sink = GetRoomSink()) sink->RoomLogic_OnRecvCodecHwFlag(this, m_dwReplyValue.load());
}

bool CAVGRoomLogic::Request(bool protobuf, tagAVGAbilityOption* option,
                            IAVGRoomRequestCallback* callback, std::uint32_t videoRecvMode,
                            std::uint32_t param2, std::uint32_t extra) {
  // The room has to be in state 1 already; a call in another state is refused before a server is
  // used up. The same holds for a room without a sink, such as one after Destroy.
  if (GetRoomState() != 1 || !GetRoomSink()) return false;
  AVObjectPtr<CBaseRequestHandler> handler;
  if (protobuf) {
    handler.Adopt(new CRoomPBRequestHandler);
  } else {
    handler.Adopt(new CRoomRequestHandler);
  }
  return StartEntry(
      handler.Get(), option,
      [&] {
        ResetCsConnectRecord();
        // This flag outlives the request: it later decides which ability job ChangeAVAbility makes
        // and whether RequestAbility sends anything.
        m_bProtobuf = protobuf;
        m_dwVideoRecvMode = videoRecvMode;
        m_dwRequestParam2 = param2;
      },
      [&] {
        if (handler->Request(m_pRoomInfo.Get(), option, callback, videoRecvMode, param2, extra)) {
          AVLOG(2, kLogicModule, "Request Start");
          return true;
        }
        AVLOG(1, kLogicModule, "Request Error");
        return false;
      });
}

bool CAVGRoomLogic::Request_RemoveCallback(IAVGRoomRequestCallback* callback) {
  // The temporary that CurrentHandler returns lives until the end of this statement, so the bare
  // pointer stays valid for the call. The result is true whether or not a callback was detached.
  DetachHandlerCallback<CBaseRequestHandler>(CurrentHandler().Get(), 1, callback);
  return true;
}

void CAVGRoomLogic::Request_AsynCallback(IAVGRoomRequestCallback* callback, std::int32_t eResult,
                                         std::int32_t nRetCode, tagCsCmdDataReply* reply,
                                         std::uint32_t roomId, std::uint32_t bNewRoom,
                                         std::uint32_t value, tagAbilityOptionRes* res,
                                         const std::vector<tagRoomUserEntry>& users) {
  // The callback and the reply are held by counted pointers because the lambdas below may run
  // after the caller has returned.
  AVObjectPtr<IAVGRoomRequestCallback> cb;
  cb.Assign(callback);
  TagObjPtr<tagCsCmdDataReply> keptReply(reply);
  // `res` is a plain pointer that may be gone when the posted call runs, so the one value needed
  // from it is copied and put into a fresh record on the other side.
  const bool hasHw = res != nullptr && res->pVideoLimit != nullptr;
  const std::int32_t hw = hasHw ? *res->pVideoLimit : 0;
  const bool forwarded = ForwardToMain(
      [=](CAVGRoomLogic* logic) {
        tagAbilityOptionRes local;
        if (hasHw) local.pVideoLimit = std::make_unique<std::int32_t>(hw);
        logic->Request_AsynCallback(cb.Get(), eResult, nRetCode, keptReply.Get(), roomId, bNewRoom,
                                    value, hasHw ? &local : nullptr, users);
      },
      [=] {
        if (cb) {
          cb->OnRequestCallback(cb.Get(), eResult, nRetCode, keptReply.Get(), roomId, bNewRoom,
                                value, users);
        }
      });
  if (forwarded) return;
  // The value is stored before the requester is called, so a requester that looks at the room from
  // its callback already finds it.
  TakeReplyValue(res);
  if (callback != nullptr) {
    callback->OnRequestCallback(callback, eResult, nRetCode, reply, roomId, bNewRoom, value, users);
  }
}

// The unnamed first argument is not used; the room id comes from the record that Create filled.
bool CAVGRoomLogic::Accept(std::uint32_t, tagAVGAbilityOption* option,
                           IAVGRoomAcceptCallback* callback) {
  // Accepting needs room state 2, where Request needs 1, so one room cannot start both from the
  // same state.
  if (GetRoomState() != 2 || !GetRoomSink()) return false;
  AVObjectPtr<CRoomPBAcceptHandler> handler;
  handler.Adopt(new CRoomPBAcceptHandler);
  return StartEntry(
      handler.Get(), option,
      // An accepted room speaks protobuf: its hello and ability commands follow.
      [&] { m_bProtobuf = true; },
      [&] {
        if (handler->Accept(m_pRoomInfo.Get(), option, callback)) {
          AVLOG(2, kLogicModule, "Accept Start(dwRoomID=%lu)",
                static_cast<unsigned long>(GetRoomID()));
          return true;
        }
        AVLOG(1, kLogicModule, "Accept Error");
        return false;
      });
}

bool CAVGRoomLogic::Accept_RemoveCallback(IAVGRoomAcceptCallback* callback) {
  DetachHandlerCallback<CBaseAcceptHandler>(CurrentHandler().Get(), 2, callback);
  return true;
}

void CAVGRoomLogic::Accept_AsynCallback(IAVGRoomAcceptCallback* callback, std::int32_t eResult,
                                        std::int32_t nRetCode, tagCsCmdDataReply* reply,
                                        std::uint32_t roomId, bi_array* members,
                                        std::uint32_t value, tagAbilityOptionRes* res) {
  AVObjectPtr<IAVGRoomAcceptCallback> cb;
  cb.Assign(callback);
  TagObjPtr<tagCsCmdDataReply> keptReply(reply);
  // The member list is kept by reference, not copied, so its contents must not be changed until
  // the answer has been given.
  AVObjectPtr<bi_array> keptMembers;
  keptMembers.Assign(members);
  // The ability answer takes effect only when the call is already on the main thread.
  const bool forwarded = ForwardToMain(
      [=](CAVGRoomLogic* logic) {
        logic->Accept_AsynCallback(cb.Get(), eResult, nRetCode, keptReply.Get(), roomId,
                                   keptMembers.Get(), value, nullptr);
      },
      [=] {
        if (cb) cb->OnAcceptCallback(eResult, nRetCode, roomId, keptMembers.Get(), value);
      });
  if (forwarded) return;
  TakeReplyValue(res);
  if (callback != nullptr) callback->OnAcceptCallback(eResult, nRetCode, roomId, members, value);
}

void CAVGRoomLogic::ResetUserList(const pt_ar<tagUserInfo>& users) {
  m_pUserInfoMgr->ResetUserList(users);
}

bool CAVGRoomLogic::Quit(std::uint32_t reason, IAVGRoomQuitCallback* callback) {
  const std::uint32_t state = GetRoomState();
  if (state != 2 && state != 3) return false;
  // Reason 2 reports a timeout and reason 3 a failure, both without a reply, and the callback runs
  // while the old state still stands. Without a callback this block is skipped and the handler
  // below sees the unchanged state.
  if ((reason == 2 || reason == 3) && callback != nullptr) {
    callback->OnQuitCallback(reason == 2 ? EAVGCALLBACK_TIMEOUT : EAVGCALLBACK_FAIL, nullptr,
                             GetRoomID());
    SetRoomState(0);
  }
  if (!GetRoomSink()) return false;
  AVObjectPtr<CRoomQuitHandler> handler;
  handler.Adopt(new CRoomQuitHandler);
  handler->SetSink(m_pOwnProxy);
  if (AVObjectPtr<ICoreCsProcessor> processor = GetProcessor()) {
    handler->SetCsProcessor(processor.Get());
  }
  // Replaces the entry handler, so from here the channel's state changes go to the quit. When the
  // quit cannot start, the slot is left empty and the former handler is not put back.
  SetRequestHandler(handler.Get());
  // Reasons 2 and 3 ended above: the handler finds state 0 and sends nothing.
  if (handler->Quit(m_pRoomInfo.Get(), reason, callback)) {
    AVLOG(2, kLogicModule, "Quit Start(dwRoomID=%lu)", static_cast<unsigned long>(GetRoomID()));
    return true;
  }
  AVLOG(1, kLogicModule, "Quit Error");
  SetRequestHandler(nullptr);
  return false;
}

bool CAVGRoomLogic::Quit_RemoveCallback(IAVGRoomQuitCallback* callback) {
  AVLOG(2, kLogicModule, "Quit_RemoveCallback");
  AVObjectPtr<CRoomStateHandler> handler = CurrentHandler();
  // Only the callback is detached; the quit handler stays current and continues to receive the
  // channel's states.
  if (handler && handler->GetState() == 4) {
    if (auto* quit = dynamic_cast<CRoomQuitHandler*>(handler.Get())) quit->DetachCallback(callback);
  }
  return true;
}

void CAVGRoomLogic::Quit_AsynCallback(IAVGRoomQuitCallback* callback, std::int32_t eResult,
                                      tagCsCmdDataReply* reply, std::uint32_t roomId) {
  AVObjectPtr<IAVGRoomQuitCallback> cb;
  cb.Assign(callback);
  TagObjPtr<tagCsCmdDataReply> keptReply(reply);
  // Nothing is stored in the room logic here, so the requester gets the same answer whether or not
  // the object still lives.
  const bool forwarded = ForwardToMain(
      [=](CAVGRoomLogic* logic) {
        logic->Quit_AsynCallback(cb.Get(), eResult, keptReply.Get(), roomId);
      },
      [=] {
        if (cb) cb->OnQuitCallback(eResult, keptReply.Get(), roomId);
      });
  if (forwarded) return;
  if (callback != nullptr) callback->OnQuitCallback(eResult, reply, roomId);
}

// ---- ability changes ----

bool CAVGRoomLogic::ChangeAVAbility(tagAVGAbilityOption* option,
                                    IAVGChangeAVAbilityCallback* callback) {
  if (option == nullptr) return false;
  // The sink may complete the option before it is sent. It does so even when the change is then
  // refused because another one is under way.
  if (auto sink = GetRoomSink()) sink->RoomLogic_OnFillRequestInfo(this, option);
  AVObjectPtr<CChangeAVAbilityHandler> job;
  // Fetched before the block below because GetProcessor takes m_linkMutex itself and would
  // deadlock inside it.
  AVObjectPtr<ICoreCsProcessor> processor = GetProcessor();
  {
    std::lock_guard<std::mutex> lock(m_linkMutex);
    // The job is made at the first change and then kept. m_bProtobuf at that moment chooses
    // between the 0x1B9 and the 0xB9 family, so the entry, which sets the flag, has to come first.
    if (!m_pAbilityJob) {
      if (m_bProtobuf) {
        auto* pb = new Cs0x1B9_0x1BA::CCsCmdJob;
        if (processor) pb->SetCsProcessor(processor.Get());
        m_pAbilityJob.Adopt(pb);
      } else {
        auto* bin = new Cs0xB9_0xBA::CCsCmdJob;
        if (processor) bin->SetCsProcessor(processor.Get());
        m_pAbilityJob.Adopt(bin);
      }
    }
    job = m_pAbilityJob;
  }
  // One change at a time: a second one gets false and its callback is not called from here.
  if (job->IsAbilityBusy()) {
    AVLOG(1, kLogicModule, "ChangeAVAbility refused: a change is under way");
    return false;
  }
  return job->ChangeAVAbility(option, callback);
}

void CAVGRoomLogic::RequestAbility(tagAVGAbilityOption* option) {
  const bool protobuf = m_bProtobuf.load();
  TagObjPtr<tagAVGAbilityOption> kept;
  {
    std::lock_guard<std::mutex> lock(m_linkMutex);
    // A new option replaces the stored one only when there is one, that is after an entry has
    // stored it and before Destroy clears it. A null argument sends the stored option again.
    if (m_pRequestOption && option != nullptr) m_pRequestOption.Assign(option);
    kept = m_pRequestOption;
  }
  // In a binary room this ends here, though the stored option has been updated.
  if (!protobuf || !kept) return;
  AVObjectPtr<Cs0x1B9_0x1BA::CCsCmdJob> job;
  // A job of its own, separate from m_pAbilityJob, so this send does not make a ChangeAVAbility
  // call find its job busy.
  job.Adopt(new Cs0x1B9_0x1BA::CCsCmdJob);
  if (AVObjectPtr<ICoreCsProcessor> processor = GetProcessor()) {
    job->SetCsProcessor(processor.Get());
  }
  auto* holder = new AbilityJobHolder(job.Get());
  if (job->ChangeAVAbility(kept.Get(), holder)) {
    AVLOG(2, kLogicModule, "Request Start");
    std::lock_guard<std::mutex> lock(m_linkMutex);
    // The completion may already have run by now; the holder is then empty and simply stays in the
    // list until Destroy.
    m_oneOffJobs.push_back(holder);  // the list's reference
    return;
  }
  AVLOG(1, kLogicModule, "Request Error");
  // No completion will come for a refused send, so the job is let go by hand and the creation
  // reference is given back.
  holder->Drop();
  holder->Release();
}

// ---- channel events ----

void CAVGRoomLogic::CsSink_OnRecvStream(tagStreamPacket* packet, std::uint32_t flag,
                                        void* context) {
  // A null packet is left out of the statistics but still passed on, so the sink has to cope with
  // it.
  if (packet != nullptr) {
    m_roomStats.CountRecv(packet->ddwUin, packet->dwSeq, packet->bufPayload.m_pData,
                          packet->bufPayload.m_uLength, flag, m_pHelloInfo.Get());
  }
  if (auto sink = GetRoomSink()) sink->RoomLogic_OnRecvStream(this, packet, context);
}

std::int32_t CAVGRoomLogic::CsSink_OnRoomEvent(std::uint32_t kind, std::uint32_t detail,
                                               const tagCsAddress& address) {
  // Only events of kind 1 store their address; the latest one overwrites the one before. Events of
  // other kinds go straight to the sink.
  if (kind == 1) {
    std::lock_guard<std::mutex> lock(m_linkMutex);
    m_eventAddress = address;
    m_bHaveEventAddress = true;
  }
  if (auto sink = GetRoomSink()) return sink->RoomLogic_OnRoomEvent(this, kind, detail, &address);
  return 0;
}

void CAVGRoomLogic::CsSink_OnStreamTimeOut(std::uint64_t uin, std::uint8_t mediaType) {
  // Time-outs count only in room state 3; during an entry or a quit they are dropped.
  if (GetRoomState() != 3) return;
  if (auto sink = GetRoomSink()) sink->RoomLogic_OnStreamTimeout(this, uin, mediaType);
}

void CAVGRoomLogic::CsSink_OnRecvCustomData(const std::uint64_t* value) {
  // A null value is logged as 0, yet the sink receives the null pointer itself.
  AVLOG(2, kLogicModule, "CAVGRoomLogic::CsSink_OnRecvCustomData :data = %lld",
        static_cast<long long>(value != nullptr ? *value : 0));
  if (auto sink = GetRoomSink()) sink->RoomLogic_OnRecvCustomData(this, value);
}

tagAVGRoomHelloStat CAVGRoomLogic::GetHelloStatForTesting() {
  // Returns a copy taken under m_statMutex, so the fields belong together even while hellos go on
  // updating them.
  std::lock_guard<std::mutex> lock(m_statMutex);
  return m_helloStat;
}

}  // namespace morvane::av
