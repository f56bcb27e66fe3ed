/*
 * Keeps a small copy-on-write table of event sinks and passes every session event to the sinks in
 * it, in place order. Adding or removing a sink builds a fresh array and swaps it in under the
 * lock, while an event takes a snapshot and walks it unlocked. A sink may therefore add or remove
 * sinks, or raise another event, from inside its handler without deadlocking. The event methods
 * hold no logic of their own: each one hands its arguments to the shared fan-out.
 */
#include "av/client/AVGSessionSink.h"

#include <algorithm>
#include <utility>

namespace morvane::av {

// Starts with an array of empty places, so the readers can dereference the pointer without a null
// check.
CAVGSessionSinkAdapterMgr::CAVGSessionSinkAdapterMgr() : m_places(std::make_shared<Places>()) {}

CAVGSessionSinkAdapterMgr::~CAVGSessionSinkAdapterMgr() = default;

// The pointer is copied under the lock because reading a `shared_ptr` while another thread
// replaces it is a data race. The copy's count keeps the array alive after the lock is released.
std::shared_ptr<const CAVGSessionSinkAdapterMgr::Places> CAVGSessionSinkAdapterMgr::Current()
    const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_places;
}

// The result carries no reference, and the snapshot is let go on return, so the sink must be kept
// alive by something else. `at` throws for a place outside 0 to 2.
IAVGSessionSink* CAVGSessionSinkAdapterMgr::GetSinkForTesting(int place) const {
  return Current()->at(place).Get();
}

// Under the lock a new array is made from the current one (adding references only); the array
// it replaces is let go after the lock, where its last holder releases its sinks.
void CAVGSessionSinkAdapterMgr::AddSink(IAVGSessionSink* sink) {
  if (sink == nullptr) return;
  // Declared before the guarded block so that it is destroyed after the guard. A sink's destructor
  // run under the lock could call back into this object and block on the non-recursive mutex.
  std::shared_ptr<const Places> replaced;
  {
    std::lock_guard<std::mutex> g(m_lock);
    const Places& now = *m_places;
    if (std::ranges::any_of(now, [sink](const auto& p) { return p.Get() == sink; })) return;
    // The first gap is reused: with places A, empty, C, a new sink lands in place 1 and is called
    // before C.
    auto free = std::ranges::find_if(now, [](const auto& p) { return !p; });
    if (free == now.end()) return;
    auto next = std::make_shared<Places>(now);
    AVObjectPtr<IAVGSessionSink>& place = (*next)[free - now.begin()];
    place.Assign(sink);
    // The unpublished copy is dropped here under the lock, which destroys no sink: `m_places`
    // still holds each one it refers to.
    if (!place) return;  // already being destroyed
    replaced = std::exchange(m_places, std::move(next));
  }
}

void CAVGSessionSinkAdapterMgr::RemoveSink(IAVGSessionSink* sink) {
  if (sink == nullptr) return;
  std::shared_ptr<const Places> replaced;
  {
    std::lock_guard<std::mutex> g(m_lock);
    const Places& now = *m_places;
    const auto gone = std::ranges::find_if(now, [sink](const auto& p) { return p.Get() == sink; });
    if (gone == now.end()) return;
    auto next = std::make_shared<Places>();
    // Copying by index keeps the gap: removing B from A, B, C gives A, empty, C. The removed
    // sink's reference stays in the old array.
    for (std::size_t i = 0; i < kPlaces; ++i) {
      if (&now[i] != &*gone) (*next)[i] = now[i];
    }
    replaced = std::exchange(m_places, std::move(next));
  }
}

// The array taken holds the sinks for the whole call: one may be removed meanwhile, by what an
// earlier one does or from another thread.
template <typename F>
void CAVGSessionSinkAdapterMgr::Each(F&& f) {
  // The snapshot also fixes who hears this event: a sink added during the call waits for the next
  // one, and one removed during it is still called.
  const std::shared_ptr<const Places> places = Current();
  for (const auto& sink : *places) {
    if (sink) f(sink.Get());
  }
}

// The arguments are evaluated again for each sink, so they must not be moved from. A parameter
// named `s` would be hidden by the lambda's own, hence `s2` in the methods below.
#define AVG_MGR_FAN(call) Each([&](IAVGSessionSink* s) { s->call; })

void CAVGSessionSinkAdapterMgr::RoomLogic_OnStateChanged(std::uint32_t o, std::uint32_t n) {
  AVG_MGR_FAN(RoomLogic_OnStateChanged(o, n));
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnUserDelete(const AVGUserInfoList& u) {
  AVG_MGR_FAN(RoomLogic_OnUserDelete(u));
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnUserInfoUpdate(const AVGUserInfoList& u) {
  AVG_MGR_FAN(RoomLogic_OnUserInfoUpdate(u));
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnUserJoin(const AVGUserInfoList& u) {
  AVG_MGR_FAN(RoomLogic_OnUserJoin(u));
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnUserPosChanged(const AVGUserInfoList& u) {
  AVG_MGR_FAN(RoomLogic_OnUserPosChanged(u));
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnUserVideoStateChanged(const AVGUserInfoList& u) {
  AVG_MGR_FAN(RoomLogic_OnUserVideoStateChanged(u));
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnRecvOtherScPush(std::uint16_t sub,
                                                            const std::uint8_t* body,
                                                            std::uint32_t len, CBIBuffer** reply) {
  AVG_MGR_FAN(RoomLogic_OnRecvOtherScPush(sub, body, len, reply));
}
// If place 0 writes 10 to `*a` and place 1 writes 20, the caller reads 20; if place 1 writes
// nothing, 10 stays.
void CAVGSessionSinkAdapterMgr::RoomLogic_QueryCpuRate(std::uint32_t* t, std::uint16_t* a,
                                                       std::uint16_t* s2) {
  AVG_MGR_FAN(RoomLogic_QueryCpuRate(t, a, s2));
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnServerRefused(std::uint16_t c, std::uint32_t v) {
  AVG_MGR_FAN(RoomLogic_OnServerRefused(c, v));
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnConnectBreakup() {
  AVG_MGR_FAN(RoomLogic_OnConnectBreakup());
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnServerKickOut(std::uint8_t r) {
  AVG_MGR_FAN(RoomLogic_OnServerKickOut(r));
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnSelfAudioBeSelected(bool b) {
  AVG_MGR_FAN(RoomLogic_OnSelfAudioBeSelected(b));
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnRecvStreamData(std::uint64_t a, std::uint32_t b,
                                                           const std::uint8_t* p, std::uint32_t n) {
  AVG_MGR_FAN(RoomLogic_OnRecvStreamData(a, b, p, n));
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnRecvStreamData2(std::uint64_t a, std::uint32_t b,
                                                            const std::uint8_t* p,
                                                            std::uint32_t n) {
  AVG_MGR_FAN(RoomLogic_OnRecvStreamData2(a, b, p, n));
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnUserNetStateNotify(const void* r) {
  AVG_MGR_FAN(RoomLogic_OnUserNetStateNotify(r));
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnGroupVideoSecuritySet(std::uint8_t f) {
  AVG_MGR_FAN(RoomLogic_OnGroupVideoSecuritySet(f));
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnRoomEvent(std::uint32_t t, std::uint32_t s2,
                                                      const void* d) {
  AVG_MGR_FAN(RoomLogic_OnRoomEvent(t, s2, d));
}
// The string is passed on as an lvalue, so each sink gets its own copy; a move would leave the
// later sinks an unspecified value.
void CAVGSessionSinkAdapterMgr::RoomLogic_OnRecvIpRedirectScPush(std::u16string a, std::uint32_t t,
                                                                 std::uint32_t v) {
  AVG_MGR_FAN(RoomLogic_OnRecvIpRedirectScPush(a, t, v));
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnIpRedirectStatus(std::uint32_t e, std::uint32_t s2) {
  AVG_MGR_FAN(RoomLogic_OnIpRedirectStatus(e, s2));
}
void CAVGSessionSinkAdapterMgr::AudioLogic_OnDeviceStart(const std::string& id, std::uint32_t r) {
  AVG_MGR_FAN(AudioLogic_OnDeviceStart(id, r));
}
void CAVGSessionSinkAdapterMgr::AudioLogic_OnDeviceStop(const std::string& id, std::uint32_t r) {
  AVG_MGR_FAN(AudioLogic_OnDeviceStop(id, r));
}
// The lists are copied for each sink called, up to twelve vector copies with three sinks.
void CAVGSessionSinkAdapterMgr::AudioLogic_OnUserSwitch(std::vector<std::uint64_t> l1,
                                                        std::vector<std::uint64_t> l2,
                                                        std::vector<std::uint64_t> l3,
                                                        std::vector<std::uint64_t> l4) {
  AVG_MGR_FAN(AudioLogic_OnUserSwitch(l1, l2, l3, l4));
}
void CAVGSessionSinkAdapterMgr::AudioLogic_OnDetectAudioDataIssue(std::uint32_t i) {
  AVG_MGR_FAN(AudioLogic_OnDetectAudioDataIssue(i));
}
void CAVGSessionSinkAdapterMgr::VideoLogic_OnDeviceStart(bool f) {
  AVG_MGR_FAN(VideoLogic_OnDeviceStart(f));
}
// All sinks get the same `a` and `v`, so a later one works on whatever an earlier one left there.
void CAVGSessionSinkAdapterMgr::RoomLogic_OnRecvQosPush(const void* p, void* a, void* v) {
  AVG_MGR_FAN(RoomLogic_OnRecvQosPush(p, a, v));
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnRecvCustomData(const AVRoomCustomData& d) {
  AVG_MGR_FAN(RoomLogic_OnRecvCustomData(d));
}

#undef AVG_MGR_FAN

}  // namespace morvane::av
