/*
 * Runs one id conversion at a time against the signalling channel. Starting a job stores the
 * arguments, takes the callback and calls the virtual `Run`, which hands `Ask` a closure making
 * the actual channel call. The answer comes back through a main-thread adapter and the weak
 * delegate to `OnSuccess` or `OnError`. These either run the request again from the stored
 * arguments or clear `m_key` and call the owner. `m_key` therefore serves both as the request's
 * name and as the busy flag.
 */
#include "av/client/OpenLogic/IdToIdJobBase.h"

#include "av/client/AVCallbackOnMainThread.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/SorelLog.h"
#include "avbase/common/AVObjectPtr.h"
#include "avbase/common/MainThreadTask.h"

namespace morvane::av {

namespace {

constexpr std::int32_t kRelayTimeoutCode = 6012;

// Forwards to the job only while it lives (its weak reference locks and a reference is taken).
class IdToIdCallbackSafeDelegate : public IdToIdCallback {
 public:
  // The job owns this delegate, so a counted reference back would form a cycle and keep both
  // alive; the weak one avoids that.
  explicit IdToIdCallbackSafeDelegate(IdToIdJobBase* job) : m_job(job) {}
  void OnSuccess(std::uint32_t key, const std::vector<IdPair>& ids) override {
    if (AVObjectPtr<IdToIdJobBase> job = m_job.Lock()) job->OnSuccess(key, ids);
  }
  void OnError(std::uint32_t key, std::int32_t code, const std::string& message) override {
    if (AVObjectPtr<IdToIdJobBase> job = m_job.Lock()) job->OnError(key, code, message);
  }

 private:
  AVWeakPtr<IdToIdJobBase> m_job;
};

}  // namespace

IdToIdJobBase::IdToIdJobBase() : m_pSafeDelegate(new IdToIdCallbackSafeDelegate(this)) {}

// An adapter still in flight may outlive the job. The delegate's weak reference then fails to
// lock, and the late answer goes nowhere.
IdToIdJobBase::~IdToIdJobBase() {
  m_pSafeDelegate->Release();
  if (m_pCallback != nullptr) m_pCallback->Release();
}

void IdToIdJobBase::Begin(IdToIdCallback* callback) {
  // The new reference is taken before the old one is dropped, so passing the callback already held
  // cannot destroy it in between.
  IdToIdCallback* kept = TryAddRef(callback);
  if (m_pCallback != nullptr) m_pCallback->Release();
  m_pCallback = kept;
}

bool IdToIdJobBase::Start(std::int32_t sdkAppId, const std::string& accountType,
                          const std::string& appIdAt3rd,
                          const std::vector<std::string>& identifiers, IdToIdCallback* callback,
                          std::uint32_t* key) {
  AV_DCHECK_MAIN_THREAD();
  if (m_key != 0) return false;
  m_sdkAppId = sdkAppId;
  m_accountType = accountType;
  m_appIdAt3rd = appIdAt3rd;
  m_identifiers = identifiers;
  Begin(callback);
  Run(false);
  // Read after `Run`, because the key is filled in during the channel call.
  if (key != nullptr) *key = m_key;
  return true;
}

void IdToIdJobBase::Ask(const std::function<void(IMChannel*, IdToIdCallback*, std::uint32_t*)>& ask,
                        bool retry) {
  auto* adapter = new IdToIdCallbackSafeCallbackOnMainThread;
  adapter->SetCallback(m_pSafeDelegate);
  adapter->SetAsync(true);
  if (m_channel.IsValid()) {
    // A retry passes null for the key, so the channel cannot overwrite the one the owner was given
    // at the start.
    ask(m_channel.get(), adapter, retry ? nullptr : &m_key);
  } else {
    // No channel to ask: the answer comes after this call, as a channel's would.
    if (!retry && m_key == 0) m_key = 1;
    adapter->OnError(m_key, 1, kIMChannelNoChannelText);
  }
  // The in-call flag is cleared once the request returns, and this function's own reference to the
  // adapter goes with it.
  adapter->SetAsync(false);
  adapter->Release();
}

void IdToIdJobBase::OnSuccess(std::uint32_t, const std::vector<IdPair>& ids) {
  AV_DCHECK_MAIN_THREAD();
  OpenIdManager* manager = nullptr;
  if (OpenIdManager::GetInstance(&manager)) {
    manager->AddIdList(ids);
    manager->Release();
  } else {
    SOREL_ENGINE_LOG("IdToIdJobBase", "OpenIdService is null,failed to save openidlist");
  }
  std::uint32_t key = m_key;
  // Cleared before the callback runs, so the owner can start the next request from inside its own
  // callback.
  m_key = 0;
  if (m_pCallback != nullptr) m_pCallback->OnSuccess(key, ids);
}

void IdToIdJobBase::OnError(std::uint32_t, std::int32_t code, const std::string& message) {
  AV_DCHECK_MAIN_THREAD();
  // Every error uses up a try. Starting from 3, time-outs see 3, 2 and 1: the first two run again,
  // the third is reported.
  std::int32_t before = m_triesLeft--;
  if (code == kRelayTimeoutCode && before >= 2) {
    Run(true);
    return;
  }
  std::uint32_t key = m_key;
  m_key = 0;
  if (m_pCallback != nullptr) m_pCallback->OnError(key, code, message);
}

bool IdentifierToTinyIdJob::Create(IdentifierToTinyIdJob** out) {
  if (out == nullptr) return false;
  *out = new IdentifierToTinyIdJob;
  return true;
}

void IdentifierToTinyIdJob::Run(bool retry) {
  // The closure may capture `this` because `Ask` calls it before returning and does not store it.
  Ask(
      [this](IMChannel* channel, IdToIdCallback* adapter, std::uint32_t* key) {
        channel->IdentifierToTinyId(m_sdkAppId, m_accountType, m_appIdAt3rd, m_identifiers, adapter,
                                    key);
      },
      retry);
}

bool TinyIdToIdentifierJob::Create(TinyIdToIdentifierJob** out) {
  if (out == nullptr) return false;
  *out = new TinyIdToIdentifierJob;
  return true;
}

bool TinyIdToIdentifierJob::Request(const std::vector<std::uint64_t>& tinyIds,
                                    IdToIdCallback* callback, std::uint32_t* key,
                                    std::int32_t tinyIdType) {
  AV_DCHECK_MAIN_THREAD();
  if (m_key != 0) {
    SOREL_ENGINE_LOG("TinyIdToIdentifierJob", "id2id. ERROR. key != 0, key = %u.", m_key);
    return false;
  }
  m_tinyIds = tinyIds;
  m_tinyIdType = tinyIdType;
  Begin(callback);
  Run(false);
  if (key != nullptr) *key = m_key;
  return true;
}

void TinyIdToIdentifierJob::Run(bool retry) {
  Ask(
      [this](IMChannel* channel, IdToIdCallback* adapter, std::uint32_t* key) {
        channel->TinyIdToIdentifier(m_tinyIds, adapter, key, m_tinyIdType);
      },
      retry);
}

}  // namespace morvane::av
