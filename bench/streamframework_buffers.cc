// Pool allocation and the locked buffer queue, uncontended, against their anchors: malloc/free
// of the same block and a mutex-guarded std::deque. Good: pool Alloc + Release under 60 ns,
// queue Push + Pop under 150 ns.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <deque>
#include <mutex>

#include "libStreamFramework/BufQueue.h"
#include "libStreamFramework/DatBuf.h"

using namespace VELM_AACLIB_SDK;

namespace {

void BM_PoolAllocRelease(benchmark::State& state) {
  auto* alloc = new CDatBufAlloc;
  alloc->AddRef();
  alloc->Prealloc(2);
  for (auto _ : state) {
    CDatBuf* b = nullptr;
    alloc->Alloc(&b);
    benchmark::DoNotOptimize(b);
    b->Release();
  }
  alloc->Release();
  state.SetLabel("vs BM_MallocFreeSameBlock");
}
BENCHMARK(BM_PoolAllocRelease);

void BM_MallocFreeSameBlock(benchmark::State& state) {
  for (auto _ : state) {
    // Through a volatile pointer: the compiler may not pair the two calls away.
    void* volatile p = std::malloc(sizeof(CDatBuf));
    std::free(p);
  }
}
BENCHMARK(BM_MallocFreeSameBlock);

void BM_SafeBufQueuePushPop(benchmark::State& state) {
  auto* alloc = new CDatBufAlloc;
  alloc->AddRef();
  CDatBuf* b = nullptr;
  alloc->Alloc(&b);
  CSafeBufQueue queue;
  for (auto _ : state) {
    queue.Push(b);
    CDatBuf* out = nullptr;
    queue.Pop(&out);
    benchmark::DoNotOptimize(out);
    out->Release();
  }
  b->Release();
  alloc->Release();
  state.SetLabel("vs BM_MutexDequePushPop");
}
BENCHMARK(BM_SafeBufQueuePushPop);

void BM_MutexDequePushPop(benchmark::State& state) {
  std::mutex mu;
  std::deque<void*> queue;
  int item = 0;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> g(mu);
      queue.push_back(&item);
    }
    void* out = nullptr;
    {
      std::lock_guard<std::mutex> g(mu);
      out = queue.front();
      queue.pop_front();
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_MutexDequePushPop);

}  // namespace
