// Objects of the send path that live on one thread (the encoder's): bound by their first call,
// a call from another thread stops debug builds; a reset keeps the binding.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "MediaEngine/VideoUtil/CFrameComplexity.h"
#include "MediaEngine/VideoUtil/CRsFecCoder.h"
#include "MediaEngine/pretreatment/WaterMark.h"

namespace {

// Runs `call` on a thread of its own and waits for it.
void tcOnOtherThread(const std::function<void()>& call) { std::thread(call).join(); }

TEST(ThreadConfinedDeathTest, CallsFromASecondThreadStop) {
#ifdef NDEBUG
  GTEST_SKIP() << "the thread checks are compiled into debug builds only";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<std::uint8_t> frame(64 * 64 * 3 / 2, 128);
  struct Row {
    const char* name;
    std::function<void()> bind;   // on this thread
    std::function<void()> other;  // then from another
  };
  auto watermark = std::make_shared<WaterMark>();
  auto coder = std::make_shared<CRsFecCoder>();
  auto complexity = std::make_shared<CFrameComplexity>();
  const Row rows[] = {
      {"watermark", [&] { watermark->Init(64, 64, 0, 8, 10, true); },
       [&] { watermark->Blending(frame.data()); }},
      {"watermark after reset",
       [&] {
         watermark->Reset();
         watermark->Init(64, 64, 0, 8, 10, true);
       },
       [&] { watermark->Init(64, 64, 0, 8, 10, true); }},
      {"fec coder", [&] { coder->SetParams(4, 2); }, [&] { coder->SetParams(4, 2); }},
      {"frame complexity", [&] { complexity->Init(64, 64); },
       [&] { complexity->AnalyseFrame(frame.data(), 64, 64); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.bind();
    EXPECT_DEATH(tcOnOtherThread(row.other), "wrong thread");
    row.bind();  // the owner still calls freely
  }
}

}  // namespace
