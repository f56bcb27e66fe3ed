#pragma once
// The app command network and the command job frame.
//
// `NetworkImpl` numbers app packets and hands them to the signalling channel: a request whose
// sequence number is 0 takes the next value of the network's counter (1, 2, … 65535, then 1
// again; never 0); a request sent again keeps its number. Without a signalling channel the
// callback gets (1, "no signalling channel") on the main thread, after the call.
//
// `CsCmdJobT` sends one command and receives its answer through a weak delegate, so an answer
// for a job that is gone is dropped. Course of a job: idle → `Send` (in flight) → reply or error
// → idle. A reply that does not decode, at the packet or at the body, is `HandleError` (1,
// "ORLET decode fail"); the channel's time-out (1005) re-sends the same record while attempts
// remain (3 by default), any other error and the last time-out go to `HandleError`.
// Answers reach the job on the main thread, never inside `Send`.
//
// Thread: the main thread (answers hop there through the main-thread adapter).

#include <cstdint>
#include <memory>
#include <string>

#include "av/client/AVCallbackInterfaces.h"
#include "av/client/AVCallbackOnMainThread.h"
#include "av/client/AppLogic/Multi/CsCmdPacket.h"
#include "av/client/room_multi/AVRoomMultiInfoImpl.h"
#include "avbase/common/AVObject.h"
#include "avbase/common/AVObjectPtr.h"

namespace morvane::av::multi::app {

inline constexpr std::int32_t kCsCmdTimeoutCode = 1005;

class Network : public AVObject {
 public:
  // A network over `info` (one reference for the caller); false without room information.
  static bool Create(AVRoomMultiInfoImpl* info, Network** out);

  virtual void CsCmdRequest(class CsCmdRequest* request, CsCmdBodyEncoder* codec,
                            MultiVideoCsCmdCallback* callback) = 0;
  virtual void NoOp() {}
  virtual void CsCmdInfoRequest(class CsCmdRequest* request, CsCmdBodyEncoder* codec,
                                MultiVideoCsCmdCallback* callback) = 0;
};

class NetworkImpl : public Network {
 public:
  explicit NetworkImpl(AVRoomMultiInfoImpl* info);
  ~NetworkImpl() override;

  void CsCmdRequest(multi::app::CsCmdRequest* request, CsCmdBodyEncoder* codec,
                    MultiVideoCsCmdCallback* callback) override;
  void CsCmdInfoRequest(multi::app::CsCmdRequest* request, CsCmdBodyEncoder* codec,
                        MultiVideoCsCmdCallback* callback) override;

  void SetSequenceForTesting(std::uint16_t seq) { m_seq = seq; }

 private:
  void CsCmdRequestInternal(multi::app::CsCmdRequest* request, CsCmdBodyEncoder* codec,
                            MultiVideoCsCmdCallback* callback, bool info);

  AVRoomMultiInfoImpl* m_pRoomInfo;  // one reference or null
  std::uint16_t m_seq = 0;
};

// Forwards a channel answer to a live job (weak), on the thread it is called on.
template <typename Job>
class MultiVideoCsCmdCallbackSafeDelegate : public MultiVideoCsCmdCallback {
 public:
  explicit MultiVideoCsCmdCallbackSafeDelegate(Job* job) : m_job(job) {}
  void OnSuccess(const CBIBuffer& reply) override {
    if (AVObjectPtr<Job> job = m_job.Lock()) job->OnReply(reply);
  }
  void OnError(std::int32_t code, const std::string& message) override {
    if (AVObjectPtr<Job> job = m_job.Lock()) job->OnChannelError(code, message);
  }

 private:
  AVWeakPtr<Job> m_job;
};

// `Request`, `Response`: counted records of the family; `Codec`: a `CBICmdCodecBase` over them
// that is also a `CsCmdBodyEncoder`; `Callback`: the family's completion interface.
template <typename Request, typename Response, typename Codec, typename Callback>
class CsCmdJobT : public AVObject {
 public:
  using Self = CsCmdJobT<Request, Response, Codec, Callback>;

  CsCmdJobT() : m_pRequest(new Request), m_pDelegate(new MultiVideoCsCmdCallbackSafeDelegate<Self>(this)) {}
  ~CsCmdJobT() override {
    m_pDelegate->Release();
    SetCallback(nullptr);
    m_pRequest->Release();
    if (m_pRoomInfo != nullptr) m_pRoomInfo->Release();
  }

  // Binds the room information (job and request) and the network; false when either is missing.
  bool Bind(AVRoomMultiInfoImpl* info, Network* network) {
    if (info == nullptr || network == nullptr) return false;
    AVRoomMultiInfoImpl* kept = TryAddRef(info);
    if (kept == nullptr) return false;
    if (m_pRoomInfo != nullptr) m_pRoomInfo->Release();
    m_pRoomInfo = kept;
    m_pRequest->BindRoomInfo(info);
    m_network.Reset(network);
    return true;
  }

  virtual void Send() {
    AVObjectPtr<Network> network = m_network.Lock();
    if (!network) return;
    auto* adapter = new MultiVideoCsCmdCallbackOnMainThread;
    adapter->SetCallback(m_pDelegate);
    Codec codec;
    // An answer given inside the channel call is posted, never delivered re-entrantly.
    adapter->SetAsync(true);
    network->CsCmdRequest(m_pRequest, &codec, adapter);
    adapter->SetAsync(false);
    m_bInFlight = true;
    adapter->Release();
  }
  virtual void HandleResponse(std::uint32_t result, Response* response) = 0;
  virtual void HandleError(std::int32_t result, const std::string& text) = 0;

  // The delegate's halves (main thread).
  void OnReply(const CBIBuffer& reply) {
    AVObjectPtr<Self> hold(this);
    m_bInFlight = false;
    CsCmdPacketCodec packetCodec;
    CsCmdPacketResponse* packet = nullptr;
    if (!packetCodec.DecodeNew(reply.GetNativeBuf(), reply.GetSize(), &packet)) {
      HandleError(1, kCsCmdDecodeFailText);
      return;
    }
    Codec codec;
    Response* response = nullptr;
    if (!codec.DecodeNew(packet->body.data(), static_cast<std::uint32_t>(packet->body.size()),
                         &response)) {
      packet->Release();
      HandleError(1, kCsCmdDecodeFailText);
      return;
    }
    response->result = packet->result;
    response->text = packet->text;
    packet->Release();
    HandleResponse(response->result, response);
    response->Release();
  }
  void OnChannelError(std::int32_t code, const std::string& message) {
    AVObjectPtr<Self> hold(this);
    m_bInFlight = false;
    const std::int32_t attempts = m_nAttempts;
    m_nAttempts = attempts - 1;
    if (code == kCsCmdTimeoutCode && attempts >= 2) {
      Send();
      return;
    }
    HandleError(code, message);
  }

  bool IsInFlight() const { return m_bInFlight; }
  Request* GetRequest() const { return m_pRequest; }

 protected:
  void SetCallback(Callback* callback) {
    Callback* kept = TryAddRef(callback);
    if (m_pCallback != nullptr) m_pCallback->Release();
    m_pCallback = kept;
  }
  // The held callback, handed over to the caller (who releases it).
  Callback* TakeCallback() {
    Callback* cb = m_pCallback;
    m_pCallback = nullptr;
    return cb;
  }

  AVRoomMultiInfoImpl* m_pRoomInfo = nullptr;  // one reference
  AVWeakPtr<Network> m_network;
  std::int32_t m_nAttempts = 3;
  Request* m_pRequest;  // one reference
  Callback* m_pCallback = nullptr;  // one reference or null
  MultiVideoCsCmdCallbackSafeDelegate<Self>* m_pDelegate;  // one reference
  bool m_bInFlight = false;
};

}  // namespace morvane::av::multi::app
