/*
 * Runs one worker thread that drains a command queue and a data queue into OnThreadData. The push
 * methods store an item under mu_, set signalled_ and wake the worker; Run takes items out under
 * the same lock and handles them after releasing it. Start and Stop create and end the worker
 * under lifecycleMu_, and the queues outlive a stop. Buffers are shared pointers, so an item being
 * handled keeps its memory even when its queue or pool is replaced.
 */
#include "MediaEngine/VideoUtil/CDorrinThreadModel.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "MediaEngine/include/LogWriter.h"
#include "platform/RunningThreads.h"

CDorrinThreadModelBase::CDorrinThreadModelBase(std::string name) : name_(std::move(name)) {}

// OnThreadData is pure virtual here and the derived part is already destroyed, so a derived class
// must call Stop in its own destructor, as CDorrinThreadModel does. This call then finds no
// thread.
CDorrinThreadModelBase::~CDorrinThreadModelBase() {
  Stop(1);
  std::lock_guard<std::mutex> lock(mu_);
  commands_.clear();
  data_.clear();
}

int CDorrinThreadModelBase::Start(unsigned long value, unsigned long second) {
  std::lock_guard<std::mutex> life(lifecycleMu_);
  if (thread_.joinable()) return 2;
  {
    std::lock_guard<std::mutex> lock(mu_);
    currentLength_ = 0;
    // Must be cleared before the thread is created, or the new worker would see the old request
    // and return at once.
    stopRequested_ = false;
    signalled_ = !commands_.empty() || !data_.empty();
  }
  try {
    thread_ = std::thread([this] {
      platform::RunningThread running("media thread model");
      Run();
    });
  } catch (const std::system_error&) {
    return 1;
  }
  AVLOG(3, "unnamed", "Thread[%p]::Start(%lu, %lu)", static_cast<void*>(this), value, second);
  startValue_ = value;
  std::lock_guard<std::mutex> lock(mu_);
  running_ = true;
  return 2;
}

int CDorrinThreadModelBase::Stop(unsigned long wait) {
  std::lock_guard<std::mutex> life(lifecycleMu_);
  if (thread_.joinable()) {
    AVLOG(3, "unnamed", "Thread[%p]::Stop(%lu)", static_cast<void*>(this), wait);
    // Moving the handle out leaves thread_ empty, so a later Start creates a new worker.
    std::thread worker = std::move(thread_);
    {
      // Setting the flags under mu_ keeps the worker from missing them between testing its wait
      // condition and going to sleep.
      std::lock_guard<std::mutex> lock(mu_);
      stopRequested_ = true;
      signalled_ = true;
    }
    wake_.notify_all();
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();  // asked by the handler itself: the loop ends after this item
    } else {
      // mu_ is already released, because the worker needs it to see the request. The join has no
      // time limit; wait is only logged.
      worker.join();
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  running_ = false;
  return 2;
}

int CDorrinThreadModelBase::PushCommand(const std::uint8_t* data, std::uint32_t length,
                                        std::int32_t v1, std::int32_t v2, std::int32_t v3,
                                        std::uint8_t v5) {
  // Pool sizes are signed 32-bit, hence the upper bound on the length.
  if (data == nullptr || length == 0 || length > 0x7FFFFFFFu) return 1;
  const auto size = static_cast<std::int32_t>(length);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!commandPool_ || commandPool_->GetBufferSize() != size) {
      commandPool_ = std::make_shared<MediaBufferPool>(kCommandPoolSize, size);
    }
    std::shared_ptr<CMediaBuffer> buffer;
    if (!MediaBufferPool::GetBuffer(commandPool_, &buffer)) {
      std::unique_ptr<std::uint8_t[]> mem(new (std::nothrow) std::uint8_t[length]);
      if (!mem) return 0;
      buffer = std::make_shared<CAutoFreeMediaBuffer>(std::move(mem), size);
    }
    std::memcpy(buffer->GetData(), data, length);
    // Commands carry no value 4, so the handler receives 0 in its place.
    commands_.push_back(WorkItem{std::move(buffer), length, v1, v2, v3, 0, v5});
    signalled_ = true;
  }
  wake_.notify_one();
  return 2;
}

int CDorrinThreadModelBase::PushDataCopy(const std::uint8_t* data, std::uint32_t length,
                                         std::int32_t v1, std::int32_t v2, std::int32_t v3,
                                         std::int32_t v4, std::uint8_t v5) {
  if (data == nullptr || length == 0 || length > 0x7FFFFFFFu) return 1;
  const auto size = static_cast<std::int32_t>(length);
  std::deque<WorkItem> dropped;  // released after the lock
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!dataPool_ || dataPool_->GetBufferSize() != size) {
      dropped.swap(data_);
      dataPool_ = std::make_shared<MediaBufferPool>(kDataPoolSize, size);
    }
    std::shared_ptr<CMediaBuffer> buffer;
    // Example: the worker holds one slice and item B the other. Pushing C drops B and reuses its
    // slice. If the dropped item came from PushDataRef, no slice is freed and the second attempt
    // can fail, giving 0.
    if (!MediaBufferPool::GetBuffer(dataPool_, &buffer)) {
      if (data_.empty()) return 0;
      data_.pop_front();  // its slice goes back to the pool
      if (!MediaBufferPool::GetBuffer(dataPool_, &buffer)) return 0;
    }
    std::memcpy(buffer->GetData(), data, length);
    data_.push_back(WorkItem{std::move(buffer), length, v1, v2, v3, v4, v5});
    signalled_ = true;
  }
  wake_.notify_one();
  return 2;
}

int CDorrinThreadModelBase::PushDataRef(const std::shared_ptr<CMediaBuffer>& buffer,
                                        std::uint32_t length, std::int32_t v1, std::int32_t v2,
                                        std::int32_t v3, std::int32_t v4, std::uint8_t v5) {
  if (length == 0 || !buffer || buffer->GetData() == nullptr) return 1;
  // The clamp turns a negative buffer length into 0; cast directly, it would become a huge
  // unsigned value and let the item through.
  if (length > static_cast<std::uint32_t>(std::max(buffer->GetLength(), 0))) return 1;
  std::deque<WorkItem> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Only the reference is queued, so the caller must leave the bytes alone until the worker is
    // done. With A and B waiting, adding C drops A, whose reference is released after the lock.
    data_.push_back(WorkItem{buffer, length, v1, v2, v3, v4, v5});
    while (data_.size() > kMaxQueuedData) {
      dropped.push_back(std::move(data_.front()));
      data_.pop_front();
    }
    signalled_ = true;
  }
  wake_.notify_one();
  return 2;
}

bool CDorrinThreadModelBase::IsRunning() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Tells what Start and Stop last recorded: after a Stop from the handler it is false although
  // the current item is still being handled.
  return running_;
}

std::size_t CDorrinThreadModelBase::QueuedCommandsForTesting() {
  std::lock_guard<std::mutex> lock(mu_);
  return commands_.size();
}

std::size_t CDorrinThreadModelBase::QueuedDataForTesting() {
  std::lock_guard<std::mutex> lock(mu_);
  return data_.size();
}

void CDorrinThreadModelBase::Run() {
  for (;;) {
    // Declared inside the loop so that its buffer is released after each item, before the worker
    // can sleep again.
    WorkItem item;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (stopRequested_) return;
      // The queues are checked before waiting, so one signal can cover several pushes. After three
      // pushes the worker takes all three, then finds signalled_ still set, clears it, looks once
      // more and sleeps.
      if (commands_.empty() && data_.empty()) {
        wake_.wait(lock, [this] { return signalled_ || stopRequested_; });
        signalled_ = false;
        continue;
      }
      // Chosen afresh for each item, so a command pushed during a data item goes ahead of the data
      // still waiting.
      std::deque<WorkItem>& from = commands_.empty() ? data_ : commands_;
      item = std::move(from.front());
      from.pop_front();
      currentLength_ = item.length;
    }
    std::uint8_t* data = item.buffer ? item.buffer->GetData() : nullptr;
    if (data != nullptr && item.length != 0) {
      // Called without mu_, so the handler may push to this same model.
      OnThreadData(data, item.length, item.v1, item.v3, item.v2, item.v4, item.v5);
    }
  }
}
