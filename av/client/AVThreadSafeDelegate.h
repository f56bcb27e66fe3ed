#pragma once
// How an owner hands out a completion or timer callback that may fire after the owner is gone.
//
// The delegate holds an entity (an `AVCallback` or `AVCallbackOnTimer` that calls a member
// function of the owner) and the main-thread proxy made for it; the owner hands out the proxy.
// When the owner is destroyed the delegate disarms the entity (owner and member function
// cleared) and releases entity and proxy; whatever is still queued reaches nobody.
//
// Thread: the owner's (the main thread); the entity is called there too, so arming and
// disarming need no lock.

#include <cstdint>
#include <string>

#include "av/client/AVArmedMethod.h"
#include "av/client/AVThreadSafeProxy.h"
#include "avbase/common/AVObject.h"

namespace morvane::av {

template <typename Owner>
class AVCallbackEntity : public AVCallback {
 public:
  using Method = typename AVArmedMethod<Owner, std::int32_t, const std::string&>::Method;
  AVCallbackEntity(Owner* owner, Method method) : m_call(owner, method) {}

  void OnComplete(std::int32_t result, const std::string& message) override {
    m_call.Call(result, message);
  }
  void Disarm() { m_call.Disarm(); }

 private:
  AVArmedMethod<Owner, std::int32_t, const std::string&> m_call;
};

template <typename Owner>
class AVCallbackOnTimerEntity : public AVCallbackOnTimer {
 public:
  using Method = typename AVArmedMethod<Owner, std::int32_t>::Method;
  AVCallbackOnTimerEntity(Owner* owner, Method method) : m_call(owner, method) {}

  void OnTimer(std::int32_t timerId) override { m_call.Call(timerId); }
  void Disarm() { m_call.Disarm(); }

 private:
  AVArmedMethod<Owner, std::int32_t> m_call;
};

template <typename I, typename Entity, typename Proxy>
class AVThreadSafeDelegate {
 public:
  template <typename Owner, typename Method>
  AVThreadSafeDelegate(Owner* owner, Method method)
      : m_pEntity(new Entity(owner, method)), m_pProxy(new Proxy(m_pEntity)) {}
  ~AVThreadSafeDelegate() {
    m_pEntity->Disarm();
    m_pEntity->Release();
    m_pProxy->Release();
  }
  AVThreadSafeDelegate(const AVThreadSafeDelegate&) = delete;
  AVThreadSafeDelegate& operator=(const AVThreadSafeDelegate&) = delete;

  // The callback to hand out; whoever keeps it adds a reference of its own.
  I* get() const { return m_pProxy; }

 private:
  Entity* m_pEntity;
  Proxy* m_pProxy;
};

}  // namespace morvane::av
