/*
 * Lets SDK callbacks that need a user pointer be called by an engine that takes bare functions.
 * Each slot of a fixed table has its own compiled function, whose template index tells it which
 * slot to read. Binding picks a slot under the mutex and returns that slot's function. When the
 * engine calls it, it reads the slot without locking, translates the format and context, and
 * copies the results back. Slots are not given back, so a returned function stays tied to its
 * pair.
 */
#include "av/client/Proxy/AVAudioDataBinding.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <utility>

namespace morvane::av {

namespace {

using EngineFormat = VELM_AACLIB_SDK::CVELMDataInterface::audio_param;
using EngineContext = VELM_AACLIB_SDK::CallbackContext;

struct DataBinding {
  // Written once, under the lock, when the binding is taken; read by the engine's threads.
  std::atomic<AVGAudioDataFunction> fn{nullptr};
  // Changes when the same pair is bound again, possibly while an engine thread is in the callback,
  // hence atomic.
  std::atomic<void*> user{nullptr};
  std::uint32_t source = 0;  // guarded by the lock
};

DataBinding g_dataBindings[kAudioDataBindings];
std::mutex g_dataBindingMu;

template <std::size_t Index>
int CallBoundDataFunction(int src, unsigned char* data, int* length, EngineFormat* format,
                          EngineContext* ctx) {
  DataBinding& b = g_dataBindings[Index];
  const AVGAudioDataFunction fn = b.fn.load(std::memory_order_acquire);
  // Rejects a slot not yet taken and a missing or negative length, before the length is converted
  // to unsigned.
  if (fn == nullptr || length == nullptr || *length < 0) return -1;
  AVGAudioDataFormat sdkFormat;
  if (format != nullptr) {
    sdkFormat.sampleRate = static_cast<std::uint32_t>(format->sampleRate);
    sdkFormat.channels = static_cast<std::uint32_t>(format->channels);
    sdkFormat.bits = static_cast<std::uint32_t>(format->bits);
  }
  AVGAudioDataContext sdkContext;
  sdkContext.user = b.user.load(std::memory_order_acquire);
  if (ctx != nullptr) {
    // The low word goes into the upper half: `uinLow` 1 and `uinHigh` 2 give 4294967298, which is
    // 1 * 2^32 + 2.
    sdkContext.swappedTinyId = (std::uint64_t{ctx->uinLow} << 32) | ctx->uinHigh;
  }
  const auto block = static_cast<std::uint32_t>(*length);
  std::uint32_t written = block;
  // `written` goes in as the block size and comes out as the function's own count. With a 640-byte
  // block, a count of 960 is cut to 640 and 320 stays 320.
  const std::int32_t rc = fn(static_cast<std::uint32_t>(src), data, &written,
                             format != nullptr ? &sdkFormat : nullptr, &sdkContext);
  // The engine's block is `block` bytes long: a function cannot grow it.
  *length = static_cast<int>(std::min(written, block));
  // The format is copied back whatever `rc` says, so changes made by a failing function reach the
  // engine too.
  if (format != nullptr) {
    format->sampleRate = static_cast<std::int32_t>(sdkFormat.sampleRate);
    format->channels = static_cast<std::int32_t>(sdkFormat.channels);
    format->bits = static_cast<std::int32_t>(sdkFormat.bits);
  }
  return rc;
}

template <std::size_t... I>
constexpr auto BoundFunctionTable(std::index_sequence<I...>) {
  // Entry i is the function compiled for slot i, so one index serves both tables.
  return std::array<AVGEngineDataFunction, sizeof...(I)>{&CallBoundDataFunction<I>...};
}
constexpr auto kBoundDataFunctions =
    BoundFunctionTable(std::make_index_sequence<kAudioDataBindings>{});

// The binding of the pair, or null; the lock is held.
DataBinding* FindBindingLocked(std::uint32_t source, AVGAudioDataFunction fn, std::size_t* at) {
  for (std::size_t i = 0; i < kAudioDataBindings; ++i) {
    DataBinding& b = g_dataBindings[i];
    // A relaxed load is enough because slots are written under the mutex held here. The same
    // function bound for two sources takes two slots, each with its own user pointer.
    if (b.fn.load(std::memory_order_relaxed) == fn && b.source == source) {
      *at = i;
      return &b;
    }
  }
  return nullptr;
}

}  // namespace

AVGEngineDataFunction BindAudioDataFunction(std::uint32_t source, AVGAudioDataFunction fn,
                                            void* user) {
  // A null function would match a free slot in the search, since free slots hold null too.
  if (fn == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_dataBindingMu);
  std::size_t at = 0;
  if (DataBinding* b = FindBindingLocked(source, fn, &at)) {
    b->user.store(user, std::memory_order_release);
    return kBoundDataFunctions[at];
  }
  for (std::size_t i = 0; i < kAudioDataBindings; ++i) {
    DataBinding& b = g_dataBindings[i];
    if (b.fn.load(std::memory_order_relaxed) != nullptr) continue;
    b.source = source;
    b.user.store(user, std::memory_order_release);
    // Stored last with release order: an engine thread that sees the function is sure to see the
    // user pointer as well.
    b.fn.store(fn, std::memory_order_release);
    return kBoundDataFunctions[i];
  }
  // All slots belong to other pairs, so the caller must be ready for null.
  return nullptr;
}

// Gives the same pointer that binding returned for the pair, without taking a slot or changing the
// user pointer.
AVGEngineDataFunction FindAudioDataFunction(std::uint32_t source, AVGAudioDataFunction fn) {
  if (fn == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_dataBindingMu);
  std::size_t at = 0;
  return FindBindingLocked(source, fn, &at) != nullptr ? kBoundDataFunctions[at] : nullptr;
}

}  // namespace morvane::av
