#pragma once
// The room engine session's one event sink, and the glue that fans its events out to the
// context and the room.
//
// `IAVGSessionSink`: the session's 26 events, in this order. "main" events reach the sink on the
// main thread (the session re-posts them); "engine" events (8, 13, 14, 25, 26) come on the room
// engine's thread.
//    1 RoomLogic_OnStateChanged            14 RoomLogic_OnRecvStreamData2 (engine)
//    2 RoomLogic_OnUserDelete              15 RoomLogic_OnUserNetStateNotify
//    3 RoomLogic_OnUserInfoUpdate          16 RoomLogic_OnGroupVideoSecuritySet
//    4 RoomLogic_OnUserJoin                17 RoomLogic_OnRoomEvent
//    5 RoomLogic_OnUserPosChanged          18 RoomLogic_OnRecvIpRedirectScPush
//    6 RoomLogic_OnUserVideoStateChanged   19 RoomLogic_OnIpRedirectStatus
//    7 RoomLogic_OnRecvOtherScPush         20 AudioLogic_OnDeviceStart
//    8 RoomLogic_QueryCpuRate (engine)     21 AudioLogic_OnDeviceStop
//    9 RoomLogic_OnServerRefused           22 AudioLogic_OnUserSwitch
//   10 RoomLogic_OnConnectBreakup          23 AudioLogic_OnDetectAudioDataIssue
//   11 RoomLogic_OnServerKickOut           24 VideoLogic_OnDeviceStart
//   12 RoomLogic_OnSelfAudioBeSelected     25 RoomLogic_OnRecvQosPush (engine)
//   13 RoomLogic_OnRecvStreamData (engine) 26 RoomLogic_OnRecvCustomData (engine)
//
// `CAVGSessionSinkAdapterMgr` holds up to three sinks: the context's adapter first (registered at
// its construction), then, in the order they come, the room's adapter (while a room exists) and
// the education extension's QoS hook sink (registered when the API's context is made). It calls
// each event on them in place order; out values pass through all, so the last one's win. A sink
// already held, or a fourth one, is not added; removing one leaves the others in their places.
// The hook has a place of its own so that it never takes the one a room needs.
//
// `CAVGSessionSinkAdapter<Host>` turns an event into a call of the host's same-named handler,
// when the host has one, through a weak reference: a host that is gone or being destroyed (its
// count not above one once referenced) gets nothing. Arguments are passed as the event got them.
// A host that is not counted holds its adapter with `AVPlainHostRef<Host>` instead and unbinds it
// (`Bind(nullptr)`) before it goes; an unbound adapter ignores every event.
//
// `AVCoreRoomMultiDelegateAdapter<Host>` (the room's delegate: room to context) and
// `CEnterRoomCallback<Host>` (the server-list completion) forward the same way.
//
// Thread safety: the manager's add and remove come on the main thread, its events on the threads
// above. Its places are one array that an add or a remove replaces whole under `m_lock` and that
// is never changed once made. An event takes the current array under the lock, lets the lock go
// and calls the sinks in it: no sink is called under the lock. The array holds a reference on
// each of its sinks, so a sink removed while an event on another thread is still using it lives
// until that event is done (its last reference may then go on the event's thread). The adapters
// take no lock but the weak reference's.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "av/client/AppLogic/Multi/AVMultiAppCallbacks.h"
#include "av/client/Proxy/AVRoomPorts.h"
#include "av/client/Proxy/IAVCoreRoomMultiDelegate.h"
#include "av/engine/Include/IAVGSessionSink.h"
#include "avbase/common/AVObjectPtr.h"
#include "avbase/common/BIBuffer.h"

namespace morvane::av {

class CAVGSessionSinkAdapterMgr : public IAVGSessionSink {
 public:
  CAVGSessionSinkAdapterMgr();
  ~CAVGSessionSinkAdapterMgr() override;
  void AddSink(IAVGSessionSink* sink);
  void RemoveSink(IAVGSessionSink* sink);
  IAVGSessionSink* GetSinkForTesting(int place) const;

  void RoomLogic_OnStateChanged(std::uint32_t o, std::uint32_t n) override;
  void RoomLogic_OnUserDelete(const AVGUserInfoList& users) override;
  void RoomLogic_OnUserInfoUpdate(const AVGUserInfoList& users) override;
  void RoomLogic_OnUserJoin(const AVGUserInfoList& users) override;
  void RoomLogic_OnUserPosChanged(const AVGUserInfoList& users) override;
  void RoomLogic_OnUserVideoStateChanged(const AVGUserInfoList& users) override;
  void RoomLogic_OnRecvOtherScPush(std::uint16_t subCmd, const std::uint8_t* body,
                                   std::uint32_t length, CBIBuffer** reply) override;
  void RoomLogic_QueryCpuRate(std::uint32_t* timeMs, std::uint16_t* appCpu,
                              std::uint16_t* sysCpu) override;
  void RoomLogic_OnServerRefused(std::uint16_t code, std::uint32_t value) override;
  void RoomLogic_OnConnectBreakup() override;
  void RoomLogic_OnServerKickOut(std::uint8_t reason) override;
  void RoomLogic_OnSelfAudioBeSelected(bool selected) override;
  void RoomLogic_OnRecvStreamData(std::uint64_t v64, std::uint32_t v32, const std::uint8_t* packet,
                                  std::uint32_t length) override;
  void RoomLogic_OnRecvStreamData2(std::uint64_t v64, std::uint32_t v32, const std::uint8_t* packet,
                                   std::uint32_t length) override;
  void RoomLogic_OnUserNetStateNotify(const void* record) override;
  void RoomLogic_OnGroupVideoSecuritySet(std::uint8_t flag) override;
  void RoomLogic_OnRoomEvent(std::uint32_t type, std::uint32_t subtype, const void* data) override;
  void RoomLogic_OnRecvIpRedirectScPush(std::u16string address, std::uint32_t type,
                                        std::uint32_t value) override;
  void RoomLogic_OnIpRedirectStatus(std::uint32_t error, std::uint32_t status) override;
  void AudioLogic_OnDeviceStart(const std::string& deviceId, std::uint32_t result) override;
  void AudioLogic_OnDeviceStop(const std::string& deviceId, std::uint32_t result) override;
  void AudioLogic_OnUserSwitch(std::vector<std::uint64_t> l1, std::vector<std::uint64_t> l2,
                               std::vector<std::uint64_t> l3,
                               std::vector<std::uint64_t> l4) override;
  void AudioLogic_OnDetectAudioDataIssue(std::uint32_t issue) override;
  void VideoLogic_OnDeviceStart(bool flag) override;
  void RoomLogic_OnRecvQosPush(const void* push, void* audioQos, void* videoQos) override;
  void RoomLogic_OnRecvCustomData(const AVRoomCustomData& data) override;

 private:
  template <typename F>
  void Each(F&& f);

  static constexpr std::size_t kPlaces = 3;
  // Each place holds one reference or is empty.
  using Places = std::array<AVObjectPtr<IAVGSessionSink>, kPlaces>;
  // The array of the events to come; never null. Replaced, never changed: an event in flight
  // keeps the array it took.
  std::shared_ptr<const Places> Current() const;

  mutable std::mutex m_lock;
  std::shared_ptr<const Places> m_places;  // guarded by m_lock
};

// Calls `host->name(args...)` when Host has that handler; otherwise nothing.
#define AVG_SINK_FORWARD(name, ...)                            \
  if constexpr (requires(Host & h) { h.name(__VA_ARGS__); }) { \
    if (auto host = m_host.Lock()) host->name(__VA_ARGS__);    \
  }

// The host reference of an adapter whose host is not counted: a plain pointer, readable from any
// thread, that the host clears before it goes.
template <typename T>
class AVPlainHostRef {
 public:
  AVPlainHostRef() = default;
  explicit AVPlainHostRef(T* p) : m_p(p) {}
  void Reset(T* p = nullptr) { m_p.store(p); }
  T* Lock() const { return m_p.load(); }

 private:
  std::atomic<T*> m_p{nullptr};
};

template <typename Host, typename HostRef = AVWeakPtr<Host>>
class CAVGSessionSinkAdapter : public IAVGSessionSink {
 public:
  CAVGSessionSinkAdapter() = default;
  explicit CAVGSessionSinkAdapter(Host* host) : m_host(host) {}
  void Bind(Host* host) { m_host.Reset(host); }

  void RoomLogic_OnStateChanged(std::uint32_t o, std::uint32_t n) override {
    AVG_SINK_FORWARD(RoomLogic_OnStateChanged, o, n)
  }
  void RoomLogic_OnUserDelete(const AVGUserInfoList& users) override {
    AVG_SINK_FORWARD(RoomLogic_OnUserDelete, users)
  }
  void RoomLogic_OnUserInfoUpdate(const AVGUserInfoList& users) override {
    AVG_SINK_FORWARD(RoomLogic_OnUserInfoUpdate, users)
  }
  void RoomLogic_OnUserJoin(const AVGUserInfoList& users) override {
    AVG_SINK_FORWARD(RoomLogic_OnUserJoin, users)
  }
  void RoomLogic_OnUserPosChanged(const AVGUserInfoList& users) override {
    AVG_SINK_FORWARD(RoomLogic_OnUserPosChanged, users)
  }
  void RoomLogic_OnUserVideoStateChanged(const AVGUserInfoList& users) override {
    AVG_SINK_FORWARD(RoomLogic_OnUserVideoStateChanged, users)
  }
  void RoomLogic_OnRecvOtherScPush(std::uint16_t subCmd, const std::uint8_t* body,
                                   std::uint32_t length, CBIBuffer** reply) override {
    AVG_SINK_FORWARD(RoomLogic_OnRecvOtherScPush, subCmd, body, length, reply)
  }
  void RoomLogic_QueryCpuRate(std::uint32_t* timeMs, std::uint16_t* appCpu,
                              std::uint16_t* sysCpu) override {
    AVG_SINK_FORWARD(RoomLogic_QueryCpuRate, timeMs, appCpu, sysCpu)
  }
  void RoomLogic_OnServerRefused(std::uint16_t code, std::uint32_t value) override {
    AVG_SINK_FORWARD(RoomLogic_OnServerRefused, code, value)
  }
  void RoomLogic_OnConnectBreakup() override {
    if constexpr (requires(Host & h) { h.RoomLogic_OnConnectBreakup(); }) {
      if (auto host = m_host.Lock()) host->RoomLogic_OnConnectBreakup();
    }
  }
  void RoomLogic_OnServerKickOut(std::uint8_t reason) override {
    AVG_SINK_FORWARD(RoomLogic_OnServerKickOut, reason)
  }
  void RoomLogic_OnSelfAudioBeSelected(bool selected) override {
    AVG_SINK_FORWARD(RoomLogic_OnSelfAudioBeSelected, selected)
  }
  void RoomLogic_OnRecvStreamData(std::uint64_t v64, std::uint32_t v32, const std::uint8_t* packet,
                                  std::uint32_t length) override {
    AVG_SINK_FORWARD(RoomLogic_OnRecvStreamData, v64, v32, packet, length)
  }
  void RoomLogic_OnRecvStreamData2(std::uint64_t v64, std::uint32_t v32, const std::uint8_t* packet,
                                   std::uint32_t length) override {
    AVG_SINK_FORWARD(RoomLogic_OnRecvStreamData2, v64, v32, packet, length)
  }
  void RoomLogic_OnUserNetStateNotify(const void* record) override {
    AVG_SINK_FORWARD(RoomLogic_OnUserNetStateNotify, record)
  }
  void RoomLogic_OnGroupVideoSecuritySet(std::uint8_t flag) override {
    AVG_SINK_FORWARD(RoomLogic_OnGroupVideoSecuritySet, flag)
  }
  void RoomLogic_OnRoomEvent(std::uint32_t type, std::uint32_t subtype, const void* data) override {
    AVG_SINK_FORWARD(RoomLogic_OnRoomEvent, type, subtype, data)
  }
  void RoomLogic_OnRecvIpRedirectScPush(std::u16string address, std::uint32_t type,
                                        std::uint32_t value) override {
    AVG_SINK_FORWARD(RoomLogic_OnRecvIpRedirectScPush, address, type, value)
  }
  void RoomLogic_OnIpRedirectStatus(std::uint32_t error, std::uint32_t status) override {
    AVG_SINK_FORWARD(RoomLogic_OnIpRedirectStatus, error, status)
  }
  void AudioLogic_OnDeviceStart(const std::string& deviceId, std::uint32_t result) override {
    AVG_SINK_FORWARD(AudioLogic_OnDeviceStart, deviceId, result)
  }
  void AudioLogic_OnDeviceStop(const std::string& deviceId, std::uint32_t result) override {
    AVG_SINK_FORWARD(AudioLogic_OnDeviceStop, deviceId, result)
  }
  void AudioLogic_OnUserSwitch(std::vector<std::uint64_t> l1, std::vector<std::uint64_t> l2,
                               std::vector<std::uint64_t> l3,
                               std::vector<std::uint64_t> l4) override {
    AVG_SINK_FORWARD(AudioLogic_OnUserSwitch, l1, l2, l3, l4)
  }
  void AudioLogic_OnDetectAudioDataIssue(std::uint32_t issue) override {
    AVG_SINK_FORWARD(AudioLogic_OnDetectAudioDataIssue, issue)
  }
  void VideoLogic_OnDeviceStart(bool flag) override {
    AVG_SINK_FORWARD(VideoLogic_OnDeviceStart, flag)
  }
  void RoomLogic_OnRecvQosPush(const void* push, void* audioQos, void* videoQos) override {
    AVG_SINK_FORWARD(RoomLogic_OnRecvQosPush, push, audioQos, videoQos)
  }
  void RoomLogic_OnRecvCustomData(const AVRoomCustomData& data) override {
    AVG_SINK_FORWARD(RoomLogic_OnRecvCustomData, data)
  }

 private:
  HostRef m_host;
};

// The room's delegate, forwarding to the host (the context): entry, switch, exit and disconnect
// completions, member and device events. Room events and custom data are left out (the host
// gets them from the session sink); the camera setting goes to the host's own delegate.
template <typename Host>
class AVCoreRoomMultiDelegateAdapter : public IAVCoreRoomMultiDelegate {
 public:
  explicit AVCoreRoomMultiDelegateAdapter(Host* host) : m_host(host) {}

  void OnEnterRoomComplete(std::int32_t r, const std::string& m) override {
    AVG_SINK_FORWARD(OnEnterRoomComplete, r, m)
  }
  void OnSwitchRoomComplete(std::int32_t r, const std::string& m) override {
    AVG_SINK_FORWARD(OnSwitchRoomComplete, r, m)
  }
  void OnExitRoomComplete() override {
    if (AVObjectPtr<Host> host = m_host.Lock()) host->OnExitRoomComplete();
  }
  void OnRoomDisconnect(std::int32_t r, const std::string& m) override {
    if (AVObjectPtr<Host> host = m_host.Lock()) host->OnExitRoomComplete(r, m);
  }
  void OnEndpointsUpdateInfo(std::int32_t id, const std::vector<std::string>& ids) override {
    AVG_SINK_FORWARD(OnEndpointsUpdateInfo, id, ids)
  }
  void OnPrivilegeDiffNotify(std::int32_t p) override { AVG_SINK_FORWARD(OnPrivilegeDiffNotify, p) }
  void OnSemiAutoRecvCameraVideo(const std::vector<std::string>& ids) override {
    AVG_SINK_FORWARD(OnSemiAutoRecvCameraVideo, ids)
  }
  void OnSemiAutoRecvScreenVideo(const std::vector<std::string>& ids) override {
    AVG_SINK_FORWARD(OnSemiAutoRecvScreenVideo, ids)
  }
  void OnSemiAutoRecvMediaFileVideo(const std::vector<std::string>& ids) override {
    AVG_SINK_FORWARD(OnSemiAutoRecvMediaFileVideo, ids)
  }
  void OnCameraSettingNotify(std::int32_t w, std::int32_t hh, std::int32_t fps) override {
    AVG_SINK_FORWARD(RelayCameraSettingNotify, w, hh, fps)
  }
  void OnRoomEvent(std::int32_t, std::int32_t, const void*) override {}
  void OnHwStateChangeNotify(std::int32_t enc, std::int32_t main, std::int32_t soft,
                             const std::string& id) override {
    AVG_SINK_FORWARD(OnHwStateChangeNotify, enc, main, soft, id)
  }
  void OnRecvCustomData(const AVRoomCustomData&) override {}
  void OnDisableAudioIssue() override {
    if constexpr (requires(Host & h) { h.OnDisableAudioIssue(); }) {
      if (AVObjectPtr<Host> host = m_host.Lock()) host->OnDisableAudioIssue();
    }
  }

 private:
  AVWeakPtr<Host> m_host;
};

template <typename Host>
class CEnterRoomCallback : public multi::app::EnterRoomCallback {
 public:
  explicit CEnterRoomCallback(Host* host) : m_host(host) {}
  void OnSuccess(std::uint32_t result, const std::vector<std::uint8_t>& buffer,
                 const AVServerEntry* servers, std::uint32_t count) override {
    if (AVObjectPtr<Host> host = m_host.Lock())
      host->EnterRoom_OnSuccess(result, buffer, servers, count);
  }
  void OnError(std::int32_t result, const std::string& text) override {
    if (AVObjectPtr<Host> host = m_host.Lock()) host->EnterRoom_OnError(result, text);
  }

 private:
  AVWeakPtr<Host> m_host;
};

#undef AVG_SINK_FORWARD

}  // namespace morvane::av
