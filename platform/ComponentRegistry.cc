#include "platform/ComponentRegistry.h"

namespace platform {

ComponentRegistry& ComponentRegistry::instance() {
  static ComponentRegistry* registry = new ComponentRegistry;  // lives for the process
  return *registry;
}

void ComponentRegistry::putErased(const std::string& name, std::type_index type,
                                  std::shared_ptr<void> service) {
  std::shared_ptr<void> old;  // released after the lock
  std::lock_guard<std::mutex> g(mutex_);
  auto it = entries_.find(name);
  if (it == entries_.end()) {
    entries_.emplace(name, Entry{type, std::move(service)});
  } else {
    old = std::move(it->second.service);
    it->second = Entry{type, std::move(service)};
  }
}

std::shared_ptr<void> ComponentRegistry::getErased(std::string_view name,
                                                   std::type_index type) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = entries_.find(name);
  if (it == entries_.end() || it->second.type != type) return nullptr;
  return it->second.service;
}

bool ComponentRegistry::contains(std::string_view name) const {
  std::lock_guard<std::mutex> g(mutex_);
  return entries_.find(name) != entries_.end();
}

void ComponentRegistry::remove(std::string_view name) {
  std::shared_ptr<void> old;
  std::lock_guard<std::mutex> g(mutex_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return;
  old = std::move(it->second.service);
  entries_.erase(it);
}

void ComponentRegistry::clearForTesting() {
  std::map<std::string, Entry, std::less<>> old;
  std::lock_guard<std::mutex> g(mutex_);
  old.swap(entries_);
}

}  // namespace platform
