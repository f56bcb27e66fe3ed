#pragma once
// Identifier ↔ tiny id conversion jobs: ask the signalling channel for a list of ids, retry a
// relay time-out (6012) at most twice under the same request key, store the answer in
// `OpenIdManager` and report it on the main thread under the job's key.
//
// A job is idle while its key is 0 and in flight otherwise; a second start in flight is refused
// (false). The key goes back to 0 with the final answer; the tries are not refilled. A job whose
// channel handle holds no channel answers (after the call) with 1 "no signalling channel". A job
// released in flight is gone; its late answer is dropped. Owners bind two member functions as the
// callback (`IdToIdCallbackDelegate`) and cut them when they go.
//
// Thread: the main thread (answers hop there).

#include <cstdint>
#include <string>
#include <vector>

#include "av/client/AVArmedMethod.h"
#include "av/client/AVCallbackInterfaces.h"
#include "av/client/IMChannel/IMChannel.h"
#include "avbase/common/AVObject.h"

namespace morvane::av {

class IdToIdJobBase : public AVObject {
 public:
  IdToIdJobBase();
  ~IdToIdJobBase() override;

  // The start of an identifier job (its values are the identifier job's own).
  bool Start(std::int32_t sdkAppId, const std::string& accountType, const std::string& appIdAt3rd,
             const std::vector<std::string>& identifiers, IdToIdCallback* callback,
             std::uint32_t* key);

  // The channel's answer (through the job's safe delegate, on the main thread).
  void OnSuccess(std::uint32_t key, const std::vector<IdPair>& ids);
  void OnError(std::uint32_t key, std::int32_t code, const std::string& message);

  std::uint32_t GetKeyForTesting() const { return m_key; }
  std::int32_t GetTriesLeftForTesting() const { return m_triesLeft; }

 protected:
  virtual void Run(bool retry) = 0;
  // Asks the channel through a fresh main-thread adapter (in-call flag set during the call).
  void Ask(const std::function<void(IMChannel*, IdToIdCallback*, std::uint32_t*)>& ask, bool retry);
  void Begin(IdToIdCallback* callback);

  IMChannelHelp m_channel;
  std::uint32_t m_key = 0;
  std::int32_t m_triesLeft = 3;
  IdToIdCallback* m_pCallback = nullptr;  // one reference or null
  IdToIdCallback* m_pSafeDelegate;        // one reference; forwards while the job lives

  std::int32_t m_sdkAppId = 0;
  std::string m_accountType;
  std::string m_appIdAt3rd;
  std::vector<std::string> m_identifiers;
};

class IdentifierToTinyIdJob : public IdToIdJobBase {
 public:
  static bool Create(IdentifierToTinyIdJob** out);

 protected:
  void Run(bool retry) override;
};

class TinyIdToIdentifierJob : public IdToIdJobBase {
 public:
  static bool Create(TinyIdToIdentifierJob** out);
  bool Request(const std::vector<std::uint64_t>& tinyIds, IdToIdCallback* callback,
               std::uint32_t* key, std::int32_t tinyIdType);

 protected:
  void Run(bool retry) override;

 private:
  std::vector<std::uint64_t> m_tinyIds;
  std::int32_t m_tinyIdType = 0;
};

// An owner's two member functions as a conversion callback; cut when the delegate goes.
template <typename T>
class IdToIdCallbackImpl : public IdToIdCallback {
 public:
  using Success = void (T::*)(std::uint32_t, const std::vector<IdPair>&);
  using Error = void (T::*)(std::uint32_t, std::int32_t, const std::string&);
  IdToIdCallbackImpl(T* target, Success success, Error error)
      : m_success(target, success), m_error(target, error) {}
  void OnSuccess(std::uint32_t key, const std::vector<IdPair>& ids) override {
    m_success.Call(key, ids);
  }
  void OnError(std::uint32_t key, std::int32_t code, const std::string& message) override {
    m_error.Call(key, code, message);
  }
  void Disarm() {
    m_success.Disarm();
    m_error.Disarm();
  }

 private:
  AVArmedMethod<T, std::uint32_t, const std::vector<IdPair>&> m_success;
  AVArmedMethod<T, std::uint32_t, std::int32_t, const std::string&> m_error;
};

template <typename T>
class IdToIdCallbackDelegate {
 public:
  IdToIdCallbackDelegate(T* target, typename IdToIdCallbackImpl<T>::Success success,
                         typename IdToIdCallbackImpl<T>::Error error)
      : m_pImpl(new IdToIdCallbackImpl<T>(target, success, error)) {}
  ~IdToIdCallbackDelegate() {
    m_pImpl->Disarm();
    m_pImpl->Release();
  }
  IdToIdCallbackDelegate(const IdToIdCallbackDelegate&) = delete;
  IdToIdCallbackDelegate& operator=(const IdToIdCallbackDelegate&) = delete;
  IdToIdCallback* get() const { return m_pImpl; }

 private:
  IdToIdCallbackImpl<T>* m_pImpl;
};

}  // namespace morvane::av
