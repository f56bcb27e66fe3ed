/*
 * Wraps one libuv loop so that its owner thread blocks in `loop_run` while other threads reach it
 * through async handles. The set-up calls obtain the loop through `loop`, which creates it on
 * first use, so they may come in any order. A stop request travels from `stopUVLoop` through the
 * async handle to `onStop`, which closes the handles and lets `uv_run` return. `loop_run` then
 * closes the loop and clears the object for another set-up.
 */
#include "imcore/third_party/falmo/utils/UVLoop.h"

#include <cstring>

#include "imcore/third_party/falmo/utils/FalmoLog.h"
#include "platform/Clock.h"

namespace openfalmo {
namespace {

constexpr char kUVLoopSource[] = "imcore/third_party/falmo/utils/UVLoop";

void doNothingAsync(uv_async_t*) {}
// libuv refuses to start a timer with a null callback, so an empty function is needed even though
// only the wake-up matters.
void doNothingTimer(uv_timer_t*) {}

}  // namespace

// The zero fill is relied on later: `closeHandle` takes a null `loop` field to mean that the
// handle was never initialised.
UVLoop::UVLoop(platform::Clock* clock) : clock_(clock) {
  std::memset(&storage_, 0, sizeof storage_);
  std::memset(&stop_, 0, sizeof stop_);
  std::memset(&notify_, 0, sizeof notify_);
  std::memset(&timer_, 0, sizeof timer_);
  std::memset(&prepare_, 0, sizeof prepare_);
}

UVLoop::~UVLoop() {
  // A loop set up but never run (only its file calls used) is released here; one that still has
  // handles is left to the run that closes them.
  if (loop_ != nullptr && uv_loop_close(loop_) == 0) loop_ = nullptr;
}

uv_loop_t* UVLoop::loop() {
  if (loop_ != nullptr) return loop_;
  const int r = uv_loop_init(&storage_);
  if (r != 0) {
    FALMO_LOG(kUVLoopSource, 1, "[falmo]uv_loop_init error:%d\n", r);
    return nullptr;
  }
  // Set only after a successful init, so a failed attempt is tried again by the next caller.
  loop_ = &storage_;
  FALMO_LOG(kUVLoopSource, 1, "[falmo]call uv_loop_init succeed.\n");
  return loop_;
}

int UVLoop::initUVNotify() {
  uv_loop_t* l = loop();
  const int r = l ? uv_async_init(l, &notify_, doNothingAsync) : UV_EINVAL;
  if (r != 0) {
    FALMO_LOG(kUVLoopSource, 1, "[falmo]uv_async_init error:%d\n", r);
  } else {
    FALMO_LOG(kUVLoopSource, 1, "[falmo]initUVNotify call uv_async_init succeed.\n");
  }
  return r;
}

// Needs a successful `initUVNotify` first. libuv may merge several sends into one wake-up, so a
// notification says that something changed, not how often.
int UVLoop::notifyUVChange() {
  const int r = uv_async_send(&notify_);
  if (r != 0) FALMO_LOG(kUVLoopSource, 1, "[falmo]uv async send change event error:%d\n", r);
  return r;
}

int UVLoop::initUVStop() {
  uv_loop_t* l = loop();
  const int r = l ? uv_async_init(l, &stop_, &UVLoop::onStop) : UV_EINVAL;
  if (r != 0) {
    FALMO_LOG(kUVLoopSource, 1, "[falmo]initUVStop, uv_async_init error:%d\n", r);
  } else {
    stop_.data = this;
    FALMO_LOG(kUVLoopSource, 1, "[falmo]initUVStop call uv_async_init succeed.\n");
  }
  return r;
}

int UVLoop::stopUVLoop() {
  const int r = uv_async_send(&stop_);
  if (r != 0) {
    FALMO_LOG(kUVLoopSource, 1, "[falmo]stopUVLoop, uv async send change event error:%d\n", r);
  } else {
    FALMO_LOG(kUVLoopSource, 1, "UVLoop::stopUVLoop call 'uv_async_send' succeed.\n");
  }
  return r;
}

int UVLoop::initUVTimer() {
  uv_loop_t* l = loop();
  int r = l ? uv_timer_init(l, &timer_) : UV_EINVAL;
  if (r != 0) {
    FALMO_LOG(kUVLoopSource, 1, "[falmo]initUVTimer error:%d[%s]\n", r, uv_strerror(r));
    return r;
  }
  r = uv_timer_start(&timer_, doNothingTimer, 10, 1000);
  if (r != 0) {
    FALMO_LOG(kUVLoopSource, 1, "[falmo]loop fix timer start error:%d[%s]\n", r, uv_strerror(r));
    return r;
  }
  FALMO_LOG(kUVLoopSource, 1, "[falmo]initUVTimer call uv_timer_start succeed.\n");
  return 0;
}

void UVLoop::loop_run(void* arg) {
  auto* self = static_cast<UVLoop*>(arg);
  uv_loop_t* l = self->loop();
  if (l == nullptr) return;
  // Published before the run starts, so that `onLoopThreadOrIdle` already holds inside the first
  // callbacks and fails on other threads.
  self->runner_.store(std::this_thread::get_id());
  const int r = uv_run(l, UV_RUN_DEFAULT);
  if (r != 0) FALMO_LOG(kUVLoopSource, 1, "uv_run error:%d[%s]\n", r, uv_strerror(r));
  FALMO_LOG(kUVLoopSource, 1, "uv_run finished, return %d\n", r);
  uv_loop_close(l);
  FALMO_LOG(kUVLoopSource, 1, "call reset.\n");
  self->reset();
  // Cleared only after `reset`, so other threads do not see the loop as idle while its handles are
  // still being wiped.
  self->runner_.store(std::thread::id());
}

void UVLoop::reset() {
  std::memset(&storage_, 0xFF, sizeof storage_);
  if (loop_ == &storage_) loop_ = nullptr;
  // The handles belonged to the closed loop; a fresh loop starts them from scratch.
  std::memset(&stop_, 0, sizeof stop_);
  std::memset(&notify_, 0, sizeof notify_);
  std::memset(&timer_, 0, sizeof timer_);
  std::memset(&prepare_, 0, sizeof prepare_);
  FALMO_LOG(kUVLoopSource, 1, "[falmo]UVLoop::reset done, loop_ptr = %p.\n",
            static_cast<void*>(loop_));
}

uint64_t UVLoop::now() const {
  const platform::Clock& c = clock_ ? *clock_ : platform::Clock::process();
  return static_cast<uint64_t>(c.nowMs());
}

void UVLoop::updateTime() {
  // `now` reads the injected clock at every call, so there is no cached value to refresh; the
  // call stays for the callers that stamp an activity time right after it.
}

void UVLoop::closeNotify() { closeHandle(reinterpret_cast<uv_handle_t*>(&notify_)); }
void UVLoop::closeTimer() { closeHandle(reinterpret_cast<uv_handle_t*>(&timer_)); }
void UVLoop::closePrepare() { closeHandle(reinterpret_cast<uv_handle_t*>(&prepare_)); }

// Skips handles that were never initialised and those already closing, because libuv does not
// allow a second `uv_close`. An owner that began closing its handle earlier therefore keeps its
// own close callback.
void UVLoop::closeHandle(uv_handle_t* handle) {
  if (handle->loop == nullptr || uv_is_closing(handle)) return;
  uv_close(handle, nullptr);
}

// Runs on the loop thread, which matters because `uv_walk` and `uv_close` may not be called from
// another one; `uv_async_send` may. libuv handles pending closes later in the same iteration, so
// `uv_stop` can follow at once.
void UVLoop::onStop(uv_async_t* handle) {
  uv_walk(
      handle->loop, [](uv_handle_t* h, void*) { closeHandle(h); }, nullptr);
  uv_stop(handle->loop);
}

}  // namespace openfalmo
