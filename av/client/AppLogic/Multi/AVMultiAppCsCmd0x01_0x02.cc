/*
 * Builds the server-list request, parses its reply and drives the sending, either as one request
 * or as a staggered series. `EnterRoom` fills the request from the room information and must come
 * before `RedirectRoom`, which edits that same request and sends it again in the mode `EnterRoom`
 * chose. In the series, a send arms the retry timer, whose firing returns through
 * `OnTimerMainThread` to make the next send. `HandleResponse` and `HandleError` share the try and
 * answer counters, and in the series a try count of 0 tells them the round is over.
 */
#include "av/client/AppLogic/Multi/AVMultiAppCsCmd0x01_0x02.h"

#include <cstring>

#include "av/client/AVCallbackOnMainThread.h"
#include "av/client/AVSdkVersionInfo.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/SorelLog.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/Clock.h"

namespace morvane::av::multi::app::CsCmd0x01_0x02 {

namespace {

constexpr char kJobFile[] = "AVMultiAppCsCmd0x01_0x02";
constexpr std::int32_t kRetryTimerId = 1;
std::uint32_t g_requestNumber = 0;  // main thread

std::uint64_t NowMs() { return static_cast<std::uint64_t>(platform::Clock::process().nowMs()); }

// Writes the low `bytes` bytes of `v`, highest first: 0x0102 with 2 bytes gives 01 02.
void PutBE(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reaches the job on the main thread while it lives.
class RetryTimerTarget : public AVTimerCallBack {
 public:
  explicit RetryTimerTarget(Job* job) : m_job(job) {}
  void OnTimer(AVTimerCallBack*) override {
    if (AVObjectPtr<Job> job = m_job.Lock()) job->OnTimerMainThread(kRetryTimerId);
  }

 private:
  // Weak because the job owns this target; a strong reference back would form a cycle and keep
  // both alive.
  AVWeakPtr<Job> m_job;
};

}  // namespace

// Peeks at the number the next multi-request send will take, without consuming it.
std::uint32_t NextRequestNumberForTesting() { return g_requestNumber + 1; }

// Stores the element already in wire form, so encoding only copies it. Tag 4 with the single byte
// 7 becomes 00 04 00 01 07. Setting a tag again replaces its earlier element.
void Request::SetElement(std::uint16_t tag, const std::vector<std::uint8_t>& value) {
  std::vector<std::uint8_t> encoded;
  PutBE(encoded, tag, 2);
  PutBE(encoded, value.size(), 2);
  encoded.insert(encoded.end(), value.begin(), value.end());
  elements[tag] = std::move(encoded);
}

void Request::SetElementU8(std::uint16_t tag, std::uint8_t v) { SetElement(tag, {v}); }

void Request::SetElementU32(std::uint16_t tag, std::uint32_t v) {
  std::vector<std::uint8_t> value;
  PutBE(value, v, 4);
  SetElement(tag, value);
}

void Request::SetElementU64(std::uint16_t tag, std::uint64_t v) {
  std::vector<std::uint8_t> value;
  PutBE(value, v, 8);
  SetElement(tag, value);
}

void Codec::EncodeBody(Request& send, CBIPack& pack) {
  // The extra bytes count as one element however many they hold: 9 map entries with extra bytes
  // give 10.
  const std::uint16_t count =
      static_cast<std::uint16_t>(send.elements.size() + (send.extra.empty() ? 0 : 1));
  bool ok = pack.PutUInt16(send.relationType, true) && pack.PutUInt32(send.tick, true) &&
            pack.PutUInt16(count, true);
  // The map iterates by tag, so the order of the `SetElement` calls does not affect the packet.
  // Once a write fails, `ok` short-circuits the remaining ones.
  for (const auto& [tag, bytes] : send.elements) {
    ok = ok && pack.PutBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  }
  if (!send.extra.empty()) {
    ok = ok && pack.PutBytes(reinterpret_cast<const std::uint8_t*>(send.extra.data()),
                             static_cast<std::uint32_t>(send.extra.size()));
  }
  ok = ok && pack.PutUInt32(send.requestNumber, true);
  if (!ok) m_bResult = false;
}

void Codec::DecodeBody(Response& reply, CBIPack& pack) {
  std::uint8_t len = 0;
  const std::uint8_t* buffer = nullptr;
  std::uint8_t count = 0;
  // The last check covers the whole rest of the body: 7 bytes per server (4 address, 2 port, 1
  // flag) plus the 4 trailing bytes, so 3 servers need 25. That is why the reads in the loop below
  // go unchecked. A count of 0 decodes successfully and is turned into an error later, by
  // `HandleResponse`.
  if (!pack.GetUInt8(&len) || !pack.GetBytesPtr(&buffer, len) || !pack.Skip(1 + 1 + 2 + 2) ||
      !pack.GetUInt8(&count) || !pack.HasRemain(static_cast<std::uint32_t>(count) * 7 + 4)) {
    m_bResult = false;
    return;
  }
  reply.replyBuffer.assign(buffer, buffer + len);
  reply.servers.clear();
  for (std::uint8_t i = 0; i < count; ++i) {
    AVServerEntry entry;
    const std::uint8_t* ip = nullptr;
    pack.GetBytesPtr(&ip, 4);
    std::memcpy(&entry.ip, ip, 4);  // kept in network order
    pack.GetUInt16(&entry.port, true);
    pack.GetUInt8(&entry.isTcp);
    reply.servers.push_back(entry);
  }
  pack.Skip4();
}

Job::Job() : m_pTimerTarget(new RetryTimerTarget(this)) {}

Job::~Job() {
  if (m_pTimer != nullptr) {
    m_pTimer->Stop();
    m_pTimer->Release();
  }
  m_pTimerTarget->Release();
}

void Job::ArmTimer(std::uint32_t intervalMs) {
  // Made on first use: single mode never runs a timer.
  if (m_pTimer == nullptr) {
    auto* wrapper = new CAVTimerCallBackOnMainThread;
    wrapper->SetCallback(m_pTimerTarget);
    wrapper->SetAsync(true);  // a firing always reaches the job on a later main-loop turn
    AVTimer::Create(&m_pTimer, wrapper);
    wrapper->Release();
  }
  if (m_pTimer == nullptr) return;
  // Stopped first so that the new interval replaces any wait still running.
  m_pTimer->Stop();
  m_pTimer->Start(intervalMs, true);
}

void Job::KillTimer() {
  if (m_pTimer != nullptr) m_pTimer->Stop();
}

// Returns false without touching the request when the callback or the room information is absent;
// the callback is then not called.
bool Job::EnterRoom(EnterRoomCallback* callback) {
  AV_DCHECK_MAIN_THREAD();
  if (callback == nullptr || m_pRoomInfo == nullptr) return false;
  AVRoomMultiInfoImpl& info = *m_pRoomInfo;
  m_multiRequest = info.GetEnableMultiRequestIplist();
  SOREL_ENGINE_LOG(kJobFile, m_multiRequest ? "[enterroom req] MultiReqIpList: On"
                                            : "[enterroom req] MultiReqIpList: Off");
  SOREL_ENGINE_LOG(kJobFile, "Job::EnterRoom bussType(%d) authType(%d) extraLength(%d)",
                   info.GetBussType(), info.GetRelationType(),
                   static_cast<int>(info.GetExtraData().size()));
  Request& req = *m_pRequest;
  req.relationType = static_cast<std::uint16_t>(info.GetRelationType());
  m_startMs = NowMs();
  // The same clock reading serves twice: its low 32 bits go into the packet, the full value times
  // the round for the log.
  req.tick = static_cast<std::uint32_t>(m_startMs);
  req.extra = info.GetExtraData();

  const std::int32_t buss = info.GetBussType();
  req.SetElementU8(1, 1);
  if (buss == 5 || buss == 12) req.SetElementU32(2, info.GetRelationId());
  if (buss == 7) req.SetElementU32(3, info.GetRelationId());
  req.SetElementU8(4, static_cast<std::uint8_t>(buss));
  req.SetElementU8(5, 1);
  const std::uint32_t appId = static_cast<std::uint32_t>(GetSdkAppId());
  if (appId != 0) req.SetElementU32(11, appId);
  req.SetElementU64(12, info.GetAuthBits());
  req.SetElementU8(14, 0);
  const std::string& auth = info.GetAuthBuffer();
  if (!auth.empty()) req.SetElement(15, std::vector<std::uint8_t>(auth.begin(), auth.end()));
  req.SetElementU8(21, info.GetCreateRoom() ? 0 : 1);
  req.SetElementU32(22, GetSDKVersionNumber());
  const std::string& signature = info.GetFreeFlowSignature();
  if (!signature.empty()) {
    req.SetElement(29, std::vector<std::uint8_t>(signature.begin(), signature.end()));
    // A credential: only its length reaches the log.
    SOREL_ENGINE_LOG(kJobFile, "freeFlowSignature length = %d", static_cast<int>(signature.size()));
  }

  if (m_multiRequest) {
    // `Reset` relies on `m_multiRequest` being set already, since it stops the timer only in that
    // mode. It ends any earlier round, so the new one starts counting from zero.
    Reset();
    SetCallback(callback);
    return SendNextTimerReq();
  }
  req.requestNumber = 0;
  m_nAttempts = 3;
  // Set before `Send`, so that an answer finds the callback in place.
  SetCallback(callback);
  Send();
  return true;
}

// Reuses the elements left by `EnterRoom`, swapping the authority data: the bits go, the buffer is
// replaced and element 14 turns to 1. The room information is not read again.
bool Job::RedirectRoom(const std::vector<std::uint8_t>& authBuffer, EnterRoomCallback* callback) {
  AV_DCHECK_MAIN_THREAD();
  if (callback == nullptr || IsInFlight()) return false;
  Request& req = *m_pRequest;
  req.RemoveElement(12);
  req.RemoveElement(15);
  if (authBuffer.empty()) return false;
  req.SetElement(15, authBuffer);
  // `EnterRoom` is what first writes element 14, so its absence means there is no earlier request
  // to redirect.
  if (!req.HasElement(14)) return false;
  req.SetElementU8(14, 1);
  m_startMs = NowMs();
  req.tick = static_cast<std::uint32_t>(m_startMs);
  if (m_multiRequest) {
    Reset();
    SetCallback(callback);
    return SendNextTimerReq();
  }
  m_nAttempts = 3;
  SetCallback(callback);
  Send();
  return true;
}

// Returns the round to idle but leaves the callback in place; callers set or take it themselves.
void Job::Reset() {
  AV_DCHECK_MAIN_THREAD();
  m_tries = 0;
  m_answers = 0;
  m_responded = true;
  if (m_multiRequest) KillTimer();
}

bool Job::SendNextTimerReq() {
  if (m_tries >= 6) {
    SOREL_ENGINE_LOG(kJobFile, "[enterroom req] trytimes:%d not need try again!", m_tries);
    return false;
  }
  ++m_tries;
  // The first four sends get one attempt each because the timer follows them up. The fifth has no
  // timer after it, so it gets three attempts instead.
  m_nAttempts = m_tries == 5 ? 3 : 1;
  // The counter is shared by all jobs and never restarts with a round, so each send carries its
  // own number.
  m_pRequest->requestNumber = ++g_requestNumber;
  Send();
  SOREL_ENGINE_LOG(kJobFile, "[enterroom req] req times:%d", m_tries);
  m_responded = false;
  // The wait depends on the send just made: after the third, `m_intervals[2]` is 4000, so a send
  // made at 3 s is followed by one at 7 s.
  if (m_tries >= 1 && m_tries <= 4) ArmTimer(m_intervals[m_tries - 1]);
  return true;
}

void Job::OnTimerMainThread(std::int32_t timerId) {
  AV_DCHECK_MAIN_THREAD();
  // A firing reaches the job on a later loop turn, so it may arrive after `Reset` has stopped the
  // timer. The zero try count and the responded flag make it a no-op then.
  if (timerId != kRetryTimerId || m_tries == 0 || m_responded) return;
  SOREL_ENGINE_LOG(kJobFile, "[enterroom req] timer on main thread, times:%d", m_tries);
  SendNextTimerReq();
}

void Job::HandleResponse(std::uint32_t result, Response* response) {
  AV_DCHECK_MAIN_THREAD();
  // Drops answers to the other sends of a round that has already ended. The mode must be tested
  // too, because single mode leaves the try count at 0.
  if (m_multiRequest && m_tries < 1) {
    SOREL_ENGINE_LOG(kJobFile,
                     "[enterroom req] HandleResponse, not request | last request has responsed");
    return;
  }
  SOREL_ENGINE_LOG(kJobFile, "[enterroom req] HandleResponse, retrytime:%d, responsetime:%d",
                   m_tries, m_answers);
  if (response != nullptr && !response->servers.empty()) {
    ++m_answers;
    SOREL_ENGINE_LOG(kJobFile, "[enterroom req] Job::EnterRoom succ, timeelapse:%llu, trytimes:%d",
                     static_cast<unsigned long long>(NowMs() - m_startMs), m_tries);
    // Done before the callback runs, so a new round started from inside it is not wiped
    // afterwards.
    Reset();
    if (EnterRoomCallback* callback = TakeCallback()) {
      callback->OnSuccess(result, response->replyBuffer, response->servers.data(),
                          static_cast<std::uint32_t>(response->servers.size()));
      callback->Release();
    }
    return;
  }
  // A reply without servers is a failure whatever its result code; its own text, if any, replaces
  // the default.
  std::string text = kServerResponseErrorText;
  if (response != nullptr && !response->text.empty()) text = response->text;
  HandleError(static_cast<std::int32_t>(result), text);
}

void Job::HandleError(std::int32_t result, const std::string& text) {
  AV_DCHECK_MAIN_THREAD();
  if (m_multiRequest) {
    if (m_tries == 0) {
      SOREL_ENGINE_LOG(kJobFile,
                       "[enterroom req] handleerror, not request | last request has responsed");
      return;
    }
    ++m_answers;
    SOREL_ENGINE_LOG(kJobFile,
                     "[enterroom req] handleerror, responsetime:%d retrytimes:%d result:%d "
                     "errinfo:%s",
                     m_answers, m_tries, result, text.c_str());
    // Earlier failures are only counted: they neither send again nor stop the timer. If all five
    // sends fail, the first four return here and the fifth brings the count to 5 and is the one
    // reported.
    if (m_answers < 5) return;
    SOREL_ENGINE_LOG(kJobFile, "[enterroom req] handleerror, timeelapse:%llu",
                     static_cast<unsigned long long>(NowMs() - m_startMs));
    Reset();
  } else {
    SOREL_ENGINE_LOG(kJobFile, "[enterroom req] handleerror, timeelapse:%llu",
                     static_cast<unsigned long long>(NowMs() - m_startMs));
  }
  // Taking the callback out keeps a later answer from reaching it again. After `DropCallback`
  // there is none, and the failure is only logged.
  if (EnterRoomCallback* callback = TakeCallback()) {
    callback->OnError(result, text);
    callback->Release();
  }
}

}  // namespace morvane::av::multi::app::CsCmd0x01_0x02
