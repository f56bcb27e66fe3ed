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
// The table also remembers every name and interface it was asked for (the lookup log), and
// every interface some code linked into the program looks up (noted before `main` by each
// instance of `get`), so a start-up check can compare what the product looks up with what its
// start-up registered.
//
// Thread safety: every method from any thread. Lookups hand out shared pointers, so a service
// replaced or removed while in use lives until its last user lets go.

#include <atomic>
#include <compare>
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
    (void)kLookupNoted<I>;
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

  // A name with an interface, the interface as `typeid(I).name()` spells it.
  struct Key {
    std::string name;
    std::string type;
    auto operator<=>(const Key&) const = default;
  };
  // Every name and interface `get` was asked for since the process started (sorted; clearing
  // the table keeps them), and every entry registered now (sorted).
  std::vector<Key> lookupsForTesting() const;
  std::vector<Key> entriesForTesting() const;
  // Every interface (`typeid(I).name()`) that code linked into the program looks up with `get`,
  // sorted, whether it ran or not.
  static std::vector<std::string> lookupInterfacesForTesting();

 private:
  static bool noteLookupInterface(const std::type_info& type);
  template <typename I>
  static inline const bool kLookupNoted = noteLookupInterface(typeid(I));

  struct Entry {
    std::type_index type;
    std::shared_ptr<void> service;
  };
  void putErased(const std::string& name, std::type_index type, std::shared_ptr<void> service);
  void removeErased(std::string_view name, std::type_index type);
  std::shared_ptr<void> getErased(std::string_view name, std::type_index type) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Entry>, std::less<>> entries_;  // guarded by mutex_
  // The lookup log: each name asked for, with the interfaces it was asked as.
  mutable std::map<std::string, std::vector<std::type_index>, std::less<>> lookups_;  // mutex_
  // Raised under mutex_ after each change of entries_.
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace platform
