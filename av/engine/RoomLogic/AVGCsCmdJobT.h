#pragma once
// The command job template: every client command of the room protocol is one job made from
// `CAVGCsCmdJobT`, with its companion `CAVGCsCmdCallback`.
//
// A family supplies its records, its codec (`TCodec`, made fresh for every send), how it reads
// a reply (`HandleReplyData`) and what it reports (`Callback`). The job hands the request, the
// codec and its callback object to the processor; the processor keeps the callback object
// (never the job), which reaches the job through a weak pointer, so a job released while its
// command is pending hears nothing.
//
// States: idle (m_bSending false) -> sending (Send answered true) -> idle again when
// `CsCmd_OnCallback` ran or `CancelSend` dropped the command. While sending, only a job with
// `m_bAllowResend` may send again (a new codec, the same callback object). `AbortPending` (the
// owner going away) ends a job for good: what is out is answered once with the given failure,
// and a completion arriving after it is dropped. The sending flag is taken with an atomic
// exchange by whichever comes first, the completion or the abort, so the requester hears one.
// `AbortRequester` does the same for the room-state handlers, whose requester also waits before
// anything was sent, and answers it through the handler's own failure form.
//
// Thread: the public operations on the owner's thread; `CsCmd_OnCallback` on the main thread
// for sends with the main-thread flag, else on the network task thread; an abort's answer goes
// the same way. A completion on the network thread answers the requester, who may start the
// next command on its own thread at once, before the completion has released the callback it
// answered: the base's writes of the callback and that release meet under `m_callbackMutex`
// (taken alone, never across a call-out), and the release drops only the callback it answered,
// never one a later start put in place. A family's `Callback` takes the callback on the
// completion's thread before the requester hears, while no start can run.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/Include/IAVGCsProcessor.h"
#include "avbase/common/AVObjectPtr.h"
#include "avbase/common/MainThreadTask.h"

namespace morvane::av {

struct tagAVGAbilityOption;
struct tagRoomInfo;

// The log module of a family, by its request sub-command.
const char* CsCmdLogModule(std::uint16_t wSubCmdSend);

template <typename TJob>
class CAVGCsCmdCallback final : public IAVGCsCmdCallback {
 public:
  explicit CAVGCsCmdCallback(TJob* job) : m_wpJob(job) {}

  void OnCallback(std::int32_t eResult, tagCsCmdDataSend* send, tagCsCmdDataReply* reply) override {
    AVObjectPtr<TJob> job = m_wpJob.Lock();
    if (job) job->CsCmd_OnCallback(eResult, send, reply);
  }

 private:
  AVWeakPtr<TJob> m_wpJob;
};

// `kProtobuf`: the family's commands leave as protobuf frames (SendPBCsCmd).
template <typename TSend, typename TReply, typename TCodec, typename ICallback,
          typename Base = AVObject, bool kProtobuf = false>
class CAVGCsCmdJobT : public Base {
 public:
  using CmdCallback = CAVGCsCmdCallback<CAVGCsCmdJobT>;

  CAVGCsCmdJobT() : m_pCmdCallback(new CmdCallback(this)) {}
  ~CAVGCsCmdJobT() override {
    CancelSend();
    m_pCmdCallback->Release();
  }

  // Overrides the base's `SetCsProcessor` where the base declares one (request handlers).
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Winconsistent-missing-override"
#endif
  void SetCsProcessor(IAVGCsProcessor* processor) {
    if (processor != nullptr) m_wpCsProcessor.Reset(processor);
  }
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

  // Hands the request to the processor; false when a send is outstanding (and resending is not
  // allowed), when the processor is gone or when it refused.
  bool Send(TSend* send, bool mainThread) {
    if (m_bAborted || (m_bSending && !m_bAllowResend)) return false;
    AVObjectPtr<IAVGCsProcessor> processor = m_wpCsProcessor.Lock();
    if (!processor) return false;
    auto codec = std::make_unique<TCodec>();
    // Marked as sending before the processor has it: a completion on the network thread may run
    // before the processor's call returns, and it must find the command out, not leave the job
    // marked as sending for good after it.
    const bool previousMainThread = m_bMainThread;
    m_bMainThread = mainThread;
    const bool wasSending = m_bSending.exchange(true);
    const bool sent =
        kProtobuf ? processor->SendPBCsCmd(send, std::move(codec), mainThread, m_pCmdCallback)
                  : processor->SendCsCmd(send, std::move(codec), mainThread, m_pCmdCallback);
    if (!sent) {
      m_bMainThread = previousMainThread;
      if (!wasSending) m_bSending = false;
    }
    return sent;
  }

  // The owner goes away: the processor forgets what is out and its requester hears `eResult`
  // once, without request or reply record (on the main thread when the command was sent for
  // it); a completion arriving later is dropped. False when nothing was out.
  bool AbortPending(std::int32_t eResult) {
    m_bAborted = true;
    if (!m_bSending.exchange(false)) return false;
    if (AVObjectPtr<IAVGCsProcessor> processor = m_wpCsProcessor.Lock()) {
      processor->CancelCsCmd(m_pCmdCallback);
    }
    AVObjectPtr<CAVGCsCmdJobT> self(this);
    auto answer = [self, eResult] {
      self->Callback(eResult, nullptr, nullptr);
      self->m_pCallback.Reset();
    };
    if (!m_bMainThread || IsOnMainThread() || !PostMainThreadTask(answer)) answer();
    return true;
  }

  // The owner goes away while a requester may still wait, also one whose command has not left
  // yet (a handler waiting for its channel): on the main thread, where the completions of such
  // jobs run, what is out is dropped at the processor and `answer` gets the requester's callback
  // once. A completion, a channel state or a send arriving later finds no requester. Runs at once
  // on the main thread (or before one is known), else posted there.
  template <typename Answer>
  void AbortRequester(Answer answer) {
    AVObjectPtr<CAVGCsCmdJobT> self(this);
    auto run = [self, answer] {
      self->m_bAborted = true;
      if (self->m_bSending.exchange(false)) {
        if (AVObjectPtr<IAVGCsProcessor> processor = self->m_wpCsProcessor.Lock()) {
          processor->CancelCsCmd(self->m_pCmdCallback);
        }
      }
      AVObjectPtr<ICallback> callback = self->TakeCallback();
      if (callback) answer(callback.Get());
    };
    if (IsOnMainThread() || !PostMainThreadTask(run)) run();
  }

  // `Send` with the requester's callback stored first: for completions on the network thread,
  // which may run before `Send` has returned. A refused send leaves the stored callback as it was.
  bool SendWithCallback(TSend* send, bool mainThread, ICallback* callback) {
    if (m_bSending && !m_bAllowResend) return false;
    AVObjectPtr<ICallback> previous = PutCallback(AVObjectPtr<ICallback>(callback));
    if (Send(send, mainThread)) return true;
    PutCallback(std::move(previous));
    return false;
  }

  // False when `callback` is another requester's; otherwise drops what is outstanding.
  bool Cancel(ICallback* callback) {
    if (callback != nullptr && callback != m_pCallback.Get()) return false;
    CancelSend();
    return true;
  }

  // Moves the job to `next` (taking over the caller's reference on it): what is still pending
  // on the old processor is dropped, so its late completion cannot end the attempt again; the
  // kept command may leave once more, and `next` starts connecting.
  void MoveToProcessor(IAVGCsProcessor* next) {
    if (AVObjectPtr<IAVGCsProcessor> old = m_wpCsProcessor.Lock()) old->CancelCsCmd(m_pCmdCallback);
    m_bSending = false;
    SetCsProcessor(next);
    m_bAllowResend = true;
    next->Connect();
    next->Release();
  }

  // A command of this job is out and unanswered.
  bool IsBusy() const { return m_bSending; }

  // The requester goes away: the command still runs, its outcome reaches nobody. False when
  // `callback` is another requester's.
  bool DetachCallback(ICallback* callback) {
    AVObjectPtr<ICallback> gone;
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    if (callback != nullptr && callback != m_pCallback.Get()) return false;
    gone = std::move(m_pCallback);
    ++m_callbackPuts;
    return true;
  }

  void CancelSend() {
    if (m_bSending) {
      AVObjectPtr<IAVGCsProcessor> processor = m_wpCsProcessor.Lock();
      if (processor) processor->CancelCsCmd(m_pCmdCallback);
    }
    m_bSending = false;
    PutCallback(AVObjectPtr<ICallback>());
  }

  // The completion, run by the callback object.
  void CsCmd_OnCallback(std::int32_t eResult, tagCsCmdDataSend* send, tagCsCmdDataReply* reply) {
    AVObjectPtr<CAVGCsCmdJobT> self(this);
    // After an abort that answered the requester, a late completion reaches nobody.
    if (!m_bSending.exchange(false) && m_bAborted.load()) return;
    std::uint64_t answeredPut = 0;
    {
      std::lock_guard<std::mutex> lock(m_callbackMutex);
      answeredPut = m_callbackPuts;
    }
    TSend* typedSend = dynamic_cast<TSend*>(send);
    TReply* typedReply = dynamic_cast<TReply*>(reply);
    const std::uint16_t sub = typedSend != nullptr ? typedSend->wSubCmdSend : 0;
    if (eResult == EAVGCALLBACK_TIMEOUT) {
      AVLOG(1, CsCmdLogModule(sub), "ERROR!!! CsCmd(SubCmdSend=0x%X) Timeout", sub);
    } else {
      HandleReplyData(eResult, typedSend, typedReply);
      if (eResult != EAVGCALLBACK_OK) {
        if (typedReply == nullptr) {
          AVLOG(1, CsCmdLogModule(sub), "ERROR!!! CsCmd(SubCmdSend=0x%.2X) Decode Fail", sub);
        } else {
          AVLOG(1, CsCmdLogModule(sub), "ERROR!!! CsCmd(SubCmdSend=0x%.2X) Fail, RetCode=%d", sub,
                typedReply->nRetCode);
        }
      }
    }
    Callback(eResult, typedSend, typedReply);
    // A command started from inside the callback, or by the requester since, owns the callback
    // now.
    if (m_bAllowResend || !m_bReleaseCallbackOnDone) return;
    AVObjectPtr<ICallback> gone;
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    if (!m_bSending && answeredPut == m_callbackPuts) gone = std::move(m_pCallback);
  }

 protected:
  // The start the room-state handlers share (request, accept): with the room logic in `state`
  // and the processor there, records the room, a send record carrying `option` (completed by
  // `fill`) and the requester, then sends (after `beforeSend(logic)`), or starts the channel's
  // connection when it is closed (after `beforeConnect()`; the logic enters `state` before the
  // connection when `stateFirst`, else after it). The logic is in `state` again after a start.
  // False without room, option, logic or processor, in another state, while the channel
  // connects, or when the send is refused.
  template <typename SendPtr, typename Fill, typename BeforeConnect, typename BeforeSend>
  bool StartRoomStateCmd(tagRoomInfo* room, tagAVGAbilityOption* option, ICallback* callback,
                         SendPtr& sendData, std::uint32_t state, bool stateFirst, Fill fill,
                         BeforeConnect beforeConnect, BeforeSend beforeSend) {
    if (room == nullptr || option == nullptr) return false;
    auto logic = this->GetRoomLogic();
    if (!logic) return false;
    AVObjectPtr<IAVGCsProcessor> processor = m_wpCsProcessor.Lock();
    if (!processor || logic->GetRoomState() != state) return false;

    this->m_pRoomInfo.Assign(room);
    auto* send = new TSend;
    send->pAbilityOption.Assign(option);
    fill(send);
    sendData.Adopt(send);
    PutCallback(AVObjectPtr<ICallback>(callback));

    switch (processor->GetCsState()) {
      case 1:
        return false;
      case 0:
        beforeConnect();
        if (stateFirst) logic->SetRoomState(state);
        processor->Connect();
        if (!stateFirst) logic->SetRoomState(state);
        return true;
      default:
        beforeSend(logic.Get());
        if (!Send(sendData.Get(), /*mainThread=*/true)) return false;
        logic->SetRoomState(state);
        return true;
    }
  }

  // Sets `eResult`; the usual rule is -1, or 0 when the reply is there with nRetCode 0.
  virtual void HandleReplyData(std::int32_t& eResult, TSend* send, TReply* reply) = 0;
  // Reports to the requester (take m_pCallback, log one line, call it).
  virtual void Callback(std::int32_t eResult, TSend* send, TReply* reply) = 0;

  // The requester's callback taken out of the job, or a copy of it left in place, under the
  // callback lock: for completions that run on the network thread while the requester may be
  // storing the callback of its next command (hellos, member fetches, a quit sent again).
  AVObjectPtr<ICallback> TakeCallback() {
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    return std::move(m_pCallback);
  }
  AVObjectPtr<ICallback> PeekCallback() {
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    return m_pCallback;
  }

  // Puts `next` in place of the requester's callback and hands back the one it replaces, for the
  // caller to release once the lock is gone.
  AVObjectPtr<ICallback> PutCallback(AVObjectPtr<ICallback> next) {
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    std::swap(m_pCallback, next);
    ++m_callbackPuts;
    return next;
  }

  bool m_bReleaseCallbackOnDone = true;
  std::mutex m_callbackMutex;
  AVObjectPtr<ICallback> m_pCallback;  // see the header comment for its lock
  std::uint64_t m_callbackPuts = 0;    // guarded by m_callbackMutex: the base's writes of it
  AVWeakPtr<IAVGCsProcessor> m_wpCsProcessor;
  CmdCallback* m_pCmdCallback;  // one reference, for the job's life
  std::atomic<bool> m_bSending{false};
  std::atomic<bool> m_bAborted{false};
  bool m_bMainThread = false;  // the last send's completion thread
  bool m_bAllowResend = false;
};

}  // namespace morvane::av
