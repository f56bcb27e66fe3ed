#pragma once
// Services found by name: a process-wide table of shared objects, each under a name and the
// interface it was registered as. Start-up registers the product's services; tests register
// fakes (and clear them). A name that is not registered, or was registered as another
// interface, finds nothing, which callers treat as the service being absent.
//
// One entry per name and interface: a name may carry one service per interface (the messaging
// SDK's concrete relay and the audio/video stack's view of it share "OrletInt"), and `put`
// replaces only the entry of the same name and interface.
//
// Thread safety: every method from any thread. Lookups hand out shared pointers, so a service
// replaced or removed while in use lives until its last user lets go.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace platform {

class ComponentRegistry {
 public:
  static ComponentRegistry& instance();

  // Registers (or replaces) `name` as interface `I`. A null service removes that entry only.
  template <typename I>
  void put(const std::string& name, std::shared_ptr<I> service) {
    if (!service) {
      removeErased(name, std::type_index(typeid(I)));
      return;
    }
    putErased(name, std::type_index(typeid(I)), std::shared_ptr<void>(std::move(service)));
  }

  // The service registered under `name` as interface `I`, or null.
  template <typename I>
  std::shared_ptr<I> get(std::string_view name) const {
    return std::static_pointer_cast<I>(getErased(name, std::type_index(typeid(I))));
  }

  // Whether `name` carries a service of any interface.
  bool contains(std::string_view name) const;
  // A number that grows with every change of the table (put, remove, clear), read without the
  // lock: a caller that looked a service up may keep what it found (a weak reference, or its
  // absence) for as long as the number stays the same, and spare itself the lookup.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  // Removes every entry of `name`.
  void remove(std::string_view name);
  void clearForTesting();

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<void> service;
  };
  void putErased(const std::string& name, std::type_index type, std::shared_ptr<void> service);
  void removeErased(std::string_view name, std::type_index type);
  std::shared_ptr<void> getErased(std::string_view name, std::type_index type) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Entry>, std::less<>> entries_;  // guarded by mutex_
  // Raised under mutex_ after each change of entries_.
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace platform
