#pragma once
// A worker thread with two queues, commands and data, that hands every queued item to
// `OnThreadData`. The encode session and every decode session own one.
//
// Queues (all under the queue lock):
//   commands  copied into buffers of a pool of 8 of the command's length; a pool of another
//             length replaces it (queued commands keep their old buffers). With all 8 in use a
//             command takes a stand-alone buffer: commands are never dropped.
//   data      copied into a pool of 2 (`PushDataCopy`; a new length empties the data queue) or
//             queued by reference (`PushDataRef`); at most 2 wait, the oldest is dropped.
// The worker takes commands before data, one item at a time, and calls `OnThreadData` without
// the lock, with values 2 and 3 swapped: (data, length, value 1, value 3, value 2, value 4,
// value 5). Items still queued at `Stop` wait for the next `Start` or the destructor.
//
// A length beyond the referenced buffer's own length is refused.
//
// Answers: 2 done (also `Start` on a running and `Stop` on a stopped model), 1 refused (null or
// empty data, thread creation failed), 0 no buffer free.
//
// Thread safety: any thread pushes; one worker consumes. `Start` and `Stop` are serialised by
// the lifecycle lock (taken before the queue lock, never the other way). `Stop` from the worker
// itself ends the loop after the current item without joining.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "MediaEngine/MediaBuffer.h"

class CDorrinThreadModelBase {
 public:
  static constexpr int kCommandPoolSize = 8;
  static constexpr int kDataPoolSize = 2;
  static constexpr std::size_t kMaxQueuedData = 2;

  explicit CDorrinThreadModelBase(std::string name);
  virtual ~CDorrinThreadModelBase();
  CDorrinThreadModelBase(const CDorrinThreadModelBase&) = delete;
  CDorrinThreadModelBase& operator=(const CDorrinThreadModelBase&) = delete;

  int Start(unsigned long value, unsigned long second);
  int Stop(unsigned long wait);
  int PushCommand(const std::uint8_t* data, std::uint32_t length, std::int32_t v1, std::int32_t v2,
                  std::int32_t v3, std::uint8_t v5);
  int PushDataCopy(const std::uint8_t* data, std::uint32_t length, std::int32_t v1, std::int32_t v2,
                   std::int32_t v3, std::int32_t v4, std::uint8_t v5);
  int PushDataRef(const std::shared_ptr<CMediaBuffer>& buffer, std::uint32_t length,
                  std::int32_t v1, std::int32_t v2, std::int32_t v3, std::int32_t v4,
                  std::uint8_t v5);

  bool IsRunning() const;
  std::size_t QueuedCommandsForTesting();
  std::size_t QueuedDataForTesting();

 protected:
  virtual void OnThreadData(std::uint8_t* data, std::uint32_t length, std::int32_t a,
                            std::int32_t b, std::int32_t c, std::int32_t d, std::uint8_t e) = 0;

 private:
  struct WorkItem {
    std::shared_ptr<CMediaBuffer> buffer;
    std::uint32_t length = 0;
    std::int32_t v1 = 0, v2 = 0, v3 = 0, v4 = 0;
    std::uint8_t v5 = 0;
  };

  void Run();

  const std::string name_;
  std::mutex lifecycleMu_;  // serialises Start and Stop; taken before mu_
  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool signalled_ = false;                        // the auto-reset wake-up, guarded by mu_
  bool stopRequested_ = false;                    // the handle was forgotten, guarded by mu_
  std::shared_ptr<MediaBufferPool> commandPool_;  // guarded by mu_
  std::shared_ptr<MediaBufferPool> dataPool_;     // guarded by mu_
  std::deque<WorkItem> commands_;                 // guarded by mu_
  std::deque<WorkItem> data_;                     // guarded by mu_
  std::uint32_t currentLength_ = 0;               // guarded by mu_
  std::thread thread_;                            // guarded by lifecycleMu_
  unsigned long startValue_ = 0;
  bool running_ = false;  // guarded by mu_
};

// Binds the worker to a member function of its owner; the owner binds in its Init and clears
// the binding in its UnInit (after stopping the thread).
template <typename T>
class CDorrinThreadModel : public CDorrinThreadModelBase {
 public:
  using Handler = void (T::*)(std::uint8_t* data, std::uint32_t length, std::int32_t a,
                              std::int32_t b, std::int32_t c, std::int32_t d, std::uint8_t e);

  explicit CDorrinThreadModel(std::string name) : CDorrinThreadModelBase(std::move(name)) {}
  ~CDorrinThreadModel() override { Stop(1); }

  void Bind(T* owner, Handler handler) {
    std::lock_guard<std::mutex> lock(bindMu_);
    owner_ = owner;
    handler_ = handler;
  }
  void Unbind() { Bind(nullptr, nullptr); }

 protected:
  void OnThreadData(std::uint8_t* data, std::uint32_t length, std::int32_t a, std::int32_t b,
                    std::int32_t c, std::int32_t d, std::uint8_t e) override {
    T* owner;
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(bindMu_);
      owner = owner_;
      handler = handler_;
    }
    if (data == nullptr || length == 0 || owner == nullptr || handler == nullptr) return;
    (owner->*handler)(data, length, a, b, c, d, e);
  }

 private:
  std::mutex bindMu_;
  T* owner_ = nullptr;
  Handler handler_ = nullptr;
};
