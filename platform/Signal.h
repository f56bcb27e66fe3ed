#pragma once
// Signals and slots, header-only.
//
//   class Meter : public platform::HasSlots { public: void onLevel(int db); };
//   platform::Signal<int> levelChanged;
//   levelChanged.connect(&meter, &Meter::onLevel);
//   levelChanged.emit(-20);   // or levelChanged(-20)
//
// A connection ends when either side dies: a dying signal disconnects all its slots, a dying
// `HasSlots` owner disconnects itself from every signal, and `disconnect` ends one by hand.
//
// Emission takes a snapshot of the connections under the signal's recursive lock, releases the
// lock and then calls them, so a slot may connect, disconnect (itself included) or emit again.
// Each connection counts the calls running through it: disconnecting it (or destroying its owner)
// from another thread waits until those calls have returned; from inside one of them it does not
// wait for itself. No lock is held while a slot runs, and a connection disconnected before its
// turn in a running emission is skipped.
//
// `~HasSlots` runs after a subclass's own members are gone. An owner whose slots may run on
// another thread while it is destroyed calls `disconnectAll()` first in its own destructor.
//
// Emission allocates nothing for up to 8 connections (audio threads emit per frame); `connect`
// allocates.
//
// Thread safety: every operation from any thread. A signal must outlive the calls to its own
// `emit` and `connect`; an owner must outlive the `connect` calls that name it.

#include <algorithm>
#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

class HasSlots;

namespace detail {

// One connection's liveness and the calls in flight through it.
class SlotConnection {
 public:
  explicit SlotConnection(HasSlots* owner) : owner_(owner) {}

  HasSlots* owner() const { return owner_; }

  // True when the call may go ahead; the caller then calls `leave`.
  bool enter() {
    std::lock_guard<std::mutex> g(mu_);
    if (!connected_) return false;
    running_.push_back(std::this_thread::get_id());
    return true;
  }
  void leave() {
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = std::find(running_.begin(), running_.end(), std::this_thread::get_id());
      if (it != running_.end()) running_.erase(it);
    }
    done_.notify_all();
  }
  // Ends the connection and waits for the calls other threads are making through it.
  void disconnect() {
    std::unique_lock<std::mutex> lock(mu_);
    connected_ = false;
    const std::thread::id self = std::this_thread::get_id();
    done_.wait(lock, [&] {
      return std::all_of(running_.begin(), running_.end(),
                         [&](std::thread::id id) { return id == self; });
    });
  }
  bool connected() const {
    std::lock_guard<std::mutex> g(mu_);
    return connected_;
  }

 private:
  HasSlots* const owner_;
  mutable std::mutex mu_;
  std::condition_variable done_;
  bool connected_ = true;                 // guarded by mu_
  std::vector<std::thread::id> running_;  // guarded by mu_; threads inside the slot
};

}  // namespace detail

// Base of every object that owns slots.
class HasSlots {
 public:
  HasSlots() = default;
  HasSlots(const HasSlots&) = delete;
  HasSlots& operator=(const HasSlots&) = delete;
  virtual ~HasSlots() { disconnectAll(); }

  // Ends every connection to this object's slots, waiting for calls running on other threads.
  void disconnectAll() {
    std::vector<std::shared_ptr<detail::SlotConnection>> connections;
    {
      std::lock_guard<std::mutex> g(mu_);
      connections.swap(connections_);
    }
    for (auto& c : connections) c->disconnect();
  }

  // Called by `Signal::connect`.
  void addSlotConnection(std::shared_ptr<detail::SlotConnection> connection) {
    std::lock_guard<std::mutex> g(mu_);
    std::erase_if(connections_, [](const auto& c) { return !c->connected(); });
    connections_.push_back(std::move(connection));
  }

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<detail::SlotConnection>> connections_;  // guarded by mu_
};

template <class... Args>
class Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  ~Signal() { disconnectAll(); }

  // Calls `fn` on every emission while `owner` lives and stays connected.
  void connect(HasSlots* owner, std::function<void(Args...)> fn) {
    if (owner == nullptr || !fn) return;
    auto link = std::make_shared<Link>(owner, std::move(fn));
    owner->addSlotConnection(link);
    std::lock_guard<std::recursive_mutex> g(mu_);
    std::erase_if(links_, [](const auto& l) { return !l->connected(); });
    links_.push_back(std::move(link));
  }
  template <class T>
  void connect(T* owner, void (T::*method)(Args...)) {
    connect(static_cast<HasSlots*>(owner),
            [owner, method](Args... args) { (owner->*method)(args...); });
  }

  // Ends every connection of this signal to `owner`'s slots.
  void disconnect(HasSlots* owner) {
    std::vector<std::shared_ptr<Link>> gone;
    {
      std::lock_guard<std::recursive_mutex> g(mu_);
      for (auto it = links_.begin(); it != links_.end();) {
        if ((*it)->owner() == owner) {
          gone.push_back(std::move(*it));
          it = links_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& l : gone) l->disconnect();
  }

  void disconnectAll() {
    std::vector<std::shared_ptr<Link>> gone;
    {
      std::lock_guard<std::recursive_mutex> g(mu_);
      gone.swap(links_);
    }
    for (auto& l : gone) l->disconnect();
  }

  int connectionCount() const {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return static_cast<int>(
        std::count_if(links_.begin(), links_.end(), [](const auto& l) { return l->connected(); }));
  }

  void emit(Args... args) {
    std::array<std::shared_ptr<Link>, kInlineLinks> inlineSnapshot;
    std::vector<std::shared_ptr<Link>> overflow;
    size_t count = 0;
    {
      std::lock_guard<std::recursive_mutex> g(mu_);
      count = links_.size();
      if (count <= kInlineLinks) {
        std::copy(links_.begin(), links_.end(), inlineSnapshot.begin());
      } else {
        overflow = links_;
      }
    }
    std::shared_ptr<Link>* snapshot =
        count <= kInlineLinks ? inlineSnapshot.data() : overflow.data();
    for (size_t i = 0; i < count; ++i) {
      Link& link = *snapshot[i];
      if (!link.enter()) continue;
      struct Leave {
        Link& l;
        ~Leave() { l.leave(); }
      } leave{link};
      link.fn(args...);
    }
  }
  void operator()(Args... args) { emit(args...); }

 private:
  struct Link : detail::SlotConnection {
    Link(HasSlots* owner, std::function<void(Args...)> f)
        : detail::SlotConnection(owner), fn(std::move(f)) {}
    const std::function<void(Args...)> fn;
  };
  static constexpr size_t kInlineLinks = 8;

  mutable std::recursive_mutex mu_;
  std::vector<std::shared_ptr<Link>> links_;  // guarded by mu_
};

}  // namespace platform
