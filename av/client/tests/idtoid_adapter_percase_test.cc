// The identifier conversion's main-thread adapter against a channel double that answers inside
// the request, later on the main thread, or from a worker.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "av/client/AVCallbackOnMainThread.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/tests/support/TestMainThread.h"

namespace {

using morvane::av::IdPair;
using morvane::av::IdToIdCallbackSafeCallbackOnMainThread;

class IdTarget : public morvane::av::IdToIdCallback {
 public:
  void OnSuccess(std::uint32_t key, const std::vector<IdPair>& ids) override {
    got.push_back("ok " + std::to_string(key) + " " + std::to_string(ids.size()) +
                  (ids.empty() ? "" : " " + ids[0].second) +
                  (morvane::av::IsOnMainThread() ? " main" : " other"));
  }
  void OnError(std::uint32_t key, std::int32_t code, const std::string& message) override {
    got.push_back("error " + std::to_string(key) + " " + std::to_string(code) + " " + message +
                  (morvane::av::IsOnMainThread() ? " main" : " other"));
  }
  std::vector<std::string> got;
};

enum class Answer { kInsideTheRequest, kLaterOnMain, kFromWorker };

struct AdapterCase {
  const char* what;
  Answer answer;
  bool error;
  bool withTarget;
  std::vector<std::string> afterCall;  // what the target saw when the request returned
  std::vector<std::string> atEnd;      // after the main loop ran
};

TEST(IdToIdAdapter, DeliveryTable) {
  auto& main = avbase_test::TestMainThread::get();
  const std::vector<IdPair> ids = {{1001, "alice"}};
  const AdapterCase kCases[] = {
      {"inside the request", Answer::kInsideTheRequest, false, true, {}, {"ok 7 1 alice main"}},
      {"error inside the request",
       Answer::kInsideTheRequest,
       true,
       true,
       {},
       {"error 7 1005 timeout main"}},
      {"later on main", Answer::kLaterOnMain, false, true, {}, {"ok 7 1 alice main"}},
      {"from a worker", Answer::kFromWorker, false, true, {}, {"ok 7 1 alice main"}},
      {"error from a worker", Answer::kFromWorker, true, true, {}, {"error 7 1005 timeout main"}},
      {"no target", Answer::kFromWorker, false, false, {}, {}},
  };
  for (const AdapterCase& c : kCases) {
    auto* target = new IdTarget;
    auto* adapter = new IdToIdCallbackSafeCallbackOnMainThread;
    if (c.withTarget) adapter->SetCallback(target);
    auto report = [&c, &ids](morvane::av::IdToIdCallback* cb) {
      if (c.error) {
        cb->OnError(7, 1005, "timeout");
      } else {
        cb->OnSuccess(7, ids);
      }
    };
    // The job's request: the flag set around the channel call, its own reference let go after.
    adapter->SetAsync(true);
    adapter->AddRef();  // the channel's pending record
    morvane::av::IdToIdCallback* pending = adapter;
    if (c.answer == Answer::kInsideTheRequest) {
      report(pending);
      pending->Release();
      pending = nullptr;
    }
    adapter->SetAsync(false);
    adapter->Release();  // the job's reference
    EXPECT_EQ(target->got, c.afterCall) << c.what;
    if (c.answer == Answer::kLaterOnMain) {
      report(pending);
      pending->Release();
    } else if (c.answer == Answer::kFromWorker) {
      std::thread([&] {
        report(pending);
        pending->Release();
      }).join();
    }
    main.drain();
    EXPECT_EQ(target->got, c.atEnd) << c.what;
    target->Release();
  }
}

}  // namespace
