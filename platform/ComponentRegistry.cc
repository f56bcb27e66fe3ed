/*
 * Keeps a mutex-guarded map from each name to a list of type-erased services, one per interface
 * type. The header's put and get templates turn the interface into a type_index and the service
 * into a shared_ptr<void>, so the exact type match made here is what makes get's cast back valid.
 * Changes to the map raise a generation counter under the same mutex, which callers compare to
 * reuse an earlier lookup. Requests and the interfaces noted before main go into separate logs
 * that clearing the table leaves alone.
 */
#include "platform/ComponentRegistry.h"

#include <algorithm>

namespace platform {

ComponentRegistry& ComponentRegistry::instance() {
  static ComponentRegistry* registry = new ComponentRegistry;  // lives for the process
  return *registry;
}

void ComponentRegistry::putErased(const std::string& name, std::type_index type,
                                  std::shared_ptr<void> service) {
  std::shared_ptr<void> old;  // released after the lock
  // Locked after `old` is declared, so the lock is released first and a replaced service is
  // destroyed with the mutex free; its destructor may then use the registry without deadlock.
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<Entry>& list = entries_[name];
  for (Entry& entry : list) {
    if (entry.type == type) {
      old = std::move(entry.service);
      entry.service = std::move(service);
      generation_.fetch_add(1, std::memory_order_release);
      return;
    }
  }
  list.push_back(Entry{type, std::move(service)});
  generation_.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<void> ComponentRegistry::getErased(std::string_view name,
                                                   std::type_index type) const {
  std::lock_guard<std::mutex> g(mutex_);
  // Logged before the search, so a request that finds nothing is recorded too.
  auto asked = lookups_.find(name);
  if (asked == lookups_.end())
    asked = lookups_.emplace(std::string(name), std::vector<std::type_index>()).first;
  if (std::find(asked->second.begin(), asked->second.end(), type) == asked->second.end()) {
    asked->second.push_back(type);
  }
  auto it = entries_.find(name);
  if (it == entries_.end()) return nullptr;
  for (const Entry& entry : it->second) {
    // Only the type given to put matches: a service registered as a derived class is not found
    // through its base.
    if (entry.type == type) return entry.service;
  }
  return nullptr;
}

bool ComponentRegistry::contains(std::string_view name) const {
  std::lock_guard<std::mutex> g(mutex_);
  return entries_.find(name) != entries_.end();
}

void ComponentRegistry::removeErased(std::string_view name, std::type_index type) {
  std::shared_ptr<void> old;
  std::lock_guard<std::mutex> g(mutex_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return;
  for (auto e = it->second.begin(); e != it->second.end(); ++e) {
    if (e->type == type) {
      old = std::move(e->service);
      it->second.erase(e);
      generation_.fetch_add(1, std::memory_order_release);
      break;
    }
  }
  // No name keeps an empty list, because contains() looks only for the name. With two interfaces
  // registered, removing one keeps the name and removing the second drops it.
  if (it->second.empty()) entries_.erase(it);
}

void ComponentRegistry::remove(std::string_view name) {
  std::vector<Entry> old;
  std::lock_guard<std::mutex> g(mutex_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return;
  // Moves the whole list out, so its services are released after the lock_guard is gone.
  old.swap(it->second);
  entries_.erase(it);
  generation_.fetch_add(1, std::memory_order_release);
}

void ComponentRegistry::clearForTesting() {
  std::map<std::string, std::vector<Entry>, std::less<>> old;
  std::lock_guard<std::mutex> g(mutex_);
  old.swap(entries_);
  generation_.fetch_add(1, std::memory_order_release);
}

namespace {

// Filled before `main` from static initialisers, so a function-local object.
struct LookupInterfaces {
  std::mutex mutex;
  std::vector<std::string> names;  // guarded by mutex
};
LookupInterfaces& lookupInterfaces() {
  static LookupInterfaces* interfaces = new LookupInterfaces;  // lives for the process
  return *interfaces;
}

}  // namespace

bool ComponentRegistry::noteLookupInterface(const std::type_info& type) {
  LookupInterfaces& all = lookupInterfaces();
  std::lock_guard<std::mutex> g(all.mutex);
  all.names.push_back(type.name());
  return true;
}

std::vector<std::string> ComponentRegistry::lookupInterfacesForTesting() {
  LookupInterfaces& all = lookupInterfaces();
  std::vector<std::string> out;
  {
    std::lock_guard<std::mutex> g(all.mutex);
    out = all.names;
  }
  std::sort(out.begin(), out.end());
  // std::unique drops only neighbouring repeats, so it needs the sort above.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<ComponentRegistry::Key> ComponentRegistry::lookupsForTesting() const {
  std::vector<Key> out;
  {
    std::lock_guard<std::mutex> g(mutex_);
    for (const auto& [name, types] : lookups_) {
      for (const std::type_index& type : types) out.push_back(Key{name, type.name()});
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<ComponentRegistry::Key> ComponentRegistry::entriesForTesting() const {
  std::vector<Key> out;
  {
    std::lock_guard<std::mutex> g(mutex_);
    for (const auto& [name, list] : entries_) {
      for (const Entry& entry : list) out.push_back(Key{name, entry.type.name()});
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace platform
