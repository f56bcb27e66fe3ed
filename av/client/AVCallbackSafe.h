#pragma once
// Safe completion adapters between the engine and the API objects.
//
// An API object owns a plain holder (`AVDelegate<Impl>`); the holder creates a counted adapter
// bound to a member function of its owner. The engine keeps a reference of its own to the
// adapter while an operation is pending. When the API object goes, the holder disarms the
// adapter (owner and member function cleared) before dropping its reference, so a completion
// that arrives later does nothing.
//
// Thread: holders are built and destroyed on the main thread and engine completions reach the
// adapters there, so arming and disarming need no lock.

#include <cstdint>
#include <string>

#include "av/client/AVArmedMethod.h"
#include "avbase/common/AVObject.h"

namespace morvane::av {

class AVEnableCallbackSafe : public AVObject {
 public:
  virtual void OnComplete(bool enable, std::int32_t result, const std::string& message) = 0;
};

class AVSwitchCallbackSafe : public AVObject {
 public:
  virtual void OnComplete(std::int32_t cameraId, std::int32_t result,
                          const std::string& message) = 0;
};

template <typename Owner>
class AVEnableCallbackSafeImpl : public AVEnableCallbackSafe {
 public:
  using Method = typename AVArmedMethod<Owner, bool, std::int32_t, const std::string&>::Method;
  AVEnableCallbackSafeImpl(Owner* owner, Method method) : m_call(owner, method) {}

  void OnComplete(bool enable, std::int32_t result, const std::string& message) override {
    m_call.Call(enable, result, message);
  }
  void Disarm() { m_call.Disarm(); }

 private:
  AVArmedMethod<Owner, bool, std::int32_t, const std::string&> m_call;
};

template <typename Owner>
class AVSwitchCallbackSafeImpl : public AVSwitchCallbackSafe {
 public:
  using Method =
      typename AVArmedMethod<Owner, std::int32_t, std::int32_t, const std::string&>::Method;
  AVSwitchCallbackSafeImpl(Owner* owner, Method method) : m_call(owner, method) {}

  void OnComplete(std::int32_t cameraId, std::int32_t result, const std::string& message) override {
    m_call.Call(cameraId, result, message);
  }
  void Disarm() { m_call.Disarm(); }

 private:
  AVArmedMethod<Owner, std::int32_t, std::int32_t, const std::string&> m_call;
};

// One reference to an armed adapter; disarms and releases it on destruction.
template <typename Impl>
class AVDelegate {
 public:
  template <typename Owner, typename Method>
  AVDelegate(Owner* owner, Method method) : m_pImpl(new Impl(owner, method)) {}
  virtual ~AVDelegate() {
    m_pImpl->Disarm();
    m_pImpl->Release();
  }
  AVDelegate(const AVDelegate&) = delete;
  AVDelegate& operator=(const AVDelegate&) = delete;

  // The adapter to hand to the engine (the engine adds its own reference).
  Impl* get() const { return m_pImpl; }

 private:
  Impl* m_pImpl;
};

template <typename Owner>
class AVAudioEnableDelegate : public AVDelegate<AVEnableCallbackSafeImpl<Owner>> {
 public:
  using AVDelegate<AVEnableCallbackSafeImpl<Owner>>::AVDelegate;
};

template <typename Owner>
class AVSwitchDelegate : public AVDelegate<AVSwitchCallbackSafeImpl<Owner>> {
 public:
  using AVDelegate<AVSwitchCallbackSafeImpl<Owner>>::AVDelegate;
};

}  // namespace morvane::av
