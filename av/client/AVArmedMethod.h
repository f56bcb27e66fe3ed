#pragma once
// An owner and one of its member functions, called until disarmed: the core of the adapters an
// owner hands out for completions that may arrive after it is gone.
//
// Thread: the owner's; arming, calling and disarming happen there, so they need no lock.

namespace morvane::av {

template <typename Owner, typename... Args>
class AVArmedMethod {
 public:
  using Method = void (Owner::*)(Args...);
  AVArmedMethod(Owner* owner, Method method) : m_pOwner(owner), m_pMethod(method) {}

  void Call(Args... args) const {
    if (m_pOwner != nullptr && m_pMethod != nullptr) (m_pOwner->*m_pMethod)(args...);
  }
  void Disarm() {
    m_pOwner = nullptr;
    m_pMethod = nullptr;
  }

 private:
  Owner* m_pOwner;
  Method m_pMethod;
};

}  // namespace morvane::av
