#pragma once
// What the benchmark programs share: the anchor label that scripts/bench reads to print a case's
// ratio, and latency samples reported as p50 and p99.
//
// A case names its anchor with `Versus(state, "anchor_name")`: the label "vs <run name>" where
// the run name is the anchor's name with the case's own argument appended (so
// "tea_encrypt/64" is compared with "aes128cbc_encrypt/64"). Cases with latency samples are
// compared on their p50; the others on their time per iteration. A case that runs its anchor
// interleaved with itself reports that anchor's p50 too, and is compared with it.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

inline void Versus(benchmark::State& state, const std::string& anchor, bool withArg = true) {
  std::string name = anchor;
  if (withArg) name += "/" + std::to_string(state.range(0));
  state.SetLabel("vs " + name);
}

// The case's goal: at most `ratio` times its anchor (on p50 where it has samples, else on time
// per item); with `extraUs`, latency goals allow that fixed hold on top (p50 ≤ ratio × the
// anchor's p50 + extraUs). scripts/bench prints the goal and whether the run met it.
inline void Goal(benchmark::State& state, double ratio, double extraUs = 0) {
  state.counters["goal_ratio"] = ratio;
  if (extraUs > 0) state.counters["goal_extra_us"] = extraUs;
}

inline std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One sample per iteration, each also given to the benchmark as the iteration's manual time
// (unless `timesIterations` is false: samples of an anchor interleaved with the case).
// `Report` stores p50 and p99 (microseconds) as the counters "p50_us" and "p99_us".
class LatencySamples {
 public:
  explicit LatencySamples(benchmark::State& state, bool timesIterations = true)
      : state_(state), timesIterations_(timesIterations) {
    samples_.reserve(static_cast<size_t>(state.max_iterations));
  }

  void Add(std::int64_t ns) {
    samples_.push_back(ns);
    if (timesIterations_) state_.SetIterationTime(static_cast<double>(ns) * 1e-9);
  }

  // The q-quantile in microseconds (0 without samples). The samples keep their order, so that
  // two sets taken in alternation can still be read pair by pair.
  double QuantileUs(double q) const {
    if (samples_.empty()) return 0;
    std::vector<std::int64_t> sorted = samples_;
    const size_t i = std::min(sorted.size() - 1, static_cast<size_t>(q * sorted.size()));
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(i), sorted.end());
    return static_cast<double>(sorted[i]) / 1000.0;
  }

  const std::vector<std::int64_t>& Samples() const { return samples_; }

  void Report() {
    if (samples_.empty()) return;
    state_.counters["p50_us"] = QuantileUs(0.50);
    state_.counters["p99_us"] = QuantileUs(0.99);
  }

 private:
  benchmark::State& state_;
  const bool timesIterations_;
  std::vector<std::int64_t> samples_;
};

// For a case that also ran its anchor in alternation with itself (sample i of the case and
// sample i of the anchor timed back to back): the anchor's p50 over the same stretch of time,
// and the median of the pairs' ratios ("pair_ratio"), which scripts/bench takes for the verdict.
// A burst of load that lands on one pair weighs on both of its halves, and one that splits a
// pair moves that pair's ratio only, which the median leaves out; the ratio of the two p50s
// still moves when the load changes between the stretches that set each median.
inline void InterleavedAnchor(benchmark::State& state, const LatencySamples& product,
                              const LatencySamples& anchor) {
  state.counters["anchor_p50_us"] = anchor.QuantileUs(0.50);
  const std::vector<std::int64_t>& c = product.Samples();
  const std::vector<std::int64_t>& a = anchor.Samples();
  std::vector<double> ratios;
  ratios.reserve(std::min(c.size(), a.size()));
  for (size_t i = 0; i < c.size() && i < a.size(); ++i) {
    if (a[i] > 0) ratios.push_back(static_cast<double>(c[i]) / static_cast<double>(a[i]));
  }
  if (ratios.empty()) return;
  const size_t mid = ratios.size() / 2;
  std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(mid), ratios.end());
  state.counters["pair_ratio"] = ratios[mid];
}

// The file the program's product code logs into: set by the programs that open the audio/video
// stack's log writer as the client does; answers "" while there is none. A case timed in
// alternation with its anchor counts the lines each side's last timed block wrote there
// (outside the timed region; the last, as the product's state has settled by then):
// "log_lines" per call of the case, "anchor_log_lines" per call of the anchor, which must stay 0
// (an anchor is the bare work).
inline std::function<std::string()>& LoggedFile() {
  static std::function<std::string()> file;
  return file;
}

namespace detail {

inline std::int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// The line feeds in `path` from byte `from` on; -1 when the file is no longer than `from` was
// (it rolled over, or went), so that what was written is unknown.
inline std::int64_t LinesFrom(const std::string& path, std::int64_t from) {
  const std::int64_t size = FileSize(path);
  if (from < 0 || size < from) return -1;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr || std::fseek(f, static_cast<long>(from), SEEK_SET) != 0) {
    if (f != nullptr) std::fclose(f);
    return -1;
  }
  std::int64_t lines = 0;
  char buf[65536];
  for (std::int64_t left = size - from; left > 0;) {
    const std::size_t n =
        std::fread(buf, 1, static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof buf)), f);
    if (n == 0) break;
    lines += std::count(buf, buf + n, '\n');
    left -= static_cast<std::int64_t>(n);
  }
  std::fclose(f);
  return lines;
}

// Times one block through `time` and, with `count`, counts the lines it logged into `*perCall`
// (per call of a block of `calls`; left as it was when the file rolled over meanwhile).
template <typename Time>
std::int64_t TimeAndCountLines(Time& time, bool count, const std::string& logged, int calls,
                               double* perCall) {
  if (!count) return time();
  const std::int64_t before = FileSize(logged);
  const std::int64_t ns = time();
  const std::int64_t lines = LinesFrom(logged, before);
  if (lines >= 0) *perCall = static_cast<double>(lines) / calls;
  return ns;
}

// The alternation both RunInterleaved forms share: `timeCase()` and `timeAnchor()` each return
// the nanoseconds per call of one timed block of `calls`, taken back to back in alternating
// order.
template <typename TimeCase, typename TimeAnchor>
void Interleave(benchmark::State& state, std::int64_t bytesPerCall, int calls, TimeCase timeCase,
                TimeAnchor timeAnchor) {
  LatencySamples samples(state);
  LatencySamples anchorSamples(state, false);
  const std::string logged = LoggedFile() ? LoggedFile()() : std::string();
  double caseLines = -1, anchorLines = -1;
  bool caseFirst = true;
  benchmark::IterationCount done = 0;
  for (auto _ : state) {
    const bool count = !logged.empty() && ++done == state.max_iterations;
    std::int64_t c, a;
    if (caseFirst) {
      c = TimeAndCountLines(timeCase, count, logged, calls, &caseLines);
      a = TimeAndCountLines(timeAnchor, count, logged, calls, &anchorLines);
    } else {
      a = TimeAndCountLines(timeAnchor, count, logged, calls, &anchorLines);
      c = TimeAndCountLines(timeCase, count, logged, calls, &caseLines);
    }
    caseFirst = !caseFirst;
    samples.Add(c);
    anchorSamples.Add(a);
  }
  samples.Report();
  InterleavedAnchor(state, samples, anchorSamples);
  if (bytesPerCall > 0) state.SetBytesProcessed(state.iterations() * bytesPerCall);
  if (caseLines >= 0) state.counters["log_lines"] = caseLines;
  if (anchorLines >= 0) state.counters["anchor_log_lines"] = anchorLines;
}

}  // namespace detail

// A case and its anchor timed in alternation: each iteration times a block of calls of the case
// and a block of calls of the anchor back to back (the order alternating), and the case reports
// the medians per call of both. For cases a few nanoseconds or a few percent from their anchor,
// which a busy machine moves by more between two runs. An iteration is timed as one call: give
// the case a fixed number of iterations and UseManualTime.
template <typename Case, typename Anchor>
void RunInterleaved(benchmark::State& state, std::int64_t bytesPerCall, Case fn, Anchor anchor,
                    int calls = 0) {
  if (calls <= 0) {
    calls = static_cast<int>(
        std::max<std::int64_t>(1, 16384 / std::max<std::int64_t>(1, bytesPerCall)));
  }
  auto block = [&](auto& f) {
    const std::int64_t t0 = NowNs();
    for (int i = 0; i < calls; ++i) f();
    return (NowNs() - t0) / calls;
  };
  detail::Interleave(
      state, bytesPerCall, calls, [&] { return block(fn); }, [&] { return block(anchor); });
}

// As RunInterleaved, one call of each per iteration, for work that uses up its input (a
// conversion in place): `prepare` and `prepareAnchor` run before each call of theirs, outside
// the timed region, so that only the work itself is timed. Meant for calls of a millisecond or
// so, where the clock reads around one call are lost in it.
template <typename Prepare, typename Case, typename PrepareAnchor, typename Anchor>
void RunInterleavedPrepared(benchmark::State& state, std::int64_t bytesPerCall, Prepare prepare,
                            Case fn, PrepareAnchor prepareAnchor, Anchor anchor) {
  auto timed = [](auto& before, auto& f) {
    before();
    const std::int64_t t0 = NowNs();
    f();
    return NowNs() - t0;
  };
  detail::Interleave(
      state, bytesPerCall, 1, [&] { return timed(prepare, fn); },
      [&] { return timed(prepareAnchor, anchor); });
}

// Thread hops: the time from `post` on one thread to the closure starting on the receiver's
// thread. Each hop starts from an idle receiver: the poster waits for the closure to run, then
// lets the receiver go back to sleep (`kHopSettleNs`, not measured) before the next post.
inline constexpr std::int64_t kHopSettleNs = 20'000;

inline void SpinFor(std::int64_t ns) {
  const std::int64_t until = NowNs() + ns;
  while (NowNs() < until) {
  }
}

template <typename Post>
std::int64_t Hop(Post& post) {
  std::atomic<std::int64_t> ranAt{0};
  const std::int64_t postedAt = NowNs();
  post([&ranAt] { ranAt.store(NowNs(), std::memory_order_release); });
  std::int64_t t;
  while ((t = ranAt.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
  SpinFor(kHopSettleNs);
  return t - postedAt;
}

// A bare condition-variable hand-off to a receiver thread of its own: the anchor of the hops.
class CondvarReceiver {
 public:
  CondvarReceiver()
      : thread_([this] {
          std::unique_lock<std::mutex> lock(mu_);
          for (;;) {
            cv_.wait(lock, [&] { return stop_ || slot_; });
            if (stop_) return;
            auto task = std::move(slot_);
            slot_ = nullptr;
            lock.unlock();
            task();
            lock.lock();
          }
        }) {}
  ~CondvarReceiver() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  CondvarReceiver(const CondvarReceiver&) = delete;
  CondvarReceiver& operator=(const CondvarReceiver&) = delete;

  void operator()(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      slot_ = std::move(task);
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void()> slot_;  // guarded by mu_
  bool stop_ = false;           // guarded by mu_
  std::thread thread_;
};

// Hops through `post`; with `interleaveBare`, each iteration also makes one bare hand-off (in
// alternating order), whose p50 over the same stretch of time the case reports as its anchor's:
// how fast a sleeping thread wakes moves with the machine's load more than the two differ.
template <typename Post>
inline void MeasureHops(benchmark::State& state, Post post, bool interleaveBare) {
  bench::LatencySamples samples(state);
  bench::LatencySamples bareSamples(state, false);
  CondvarReceiver bare;
  bool caseFirst = true;
  for (auto _ : state) {
    if (!interleaveBare) {
      samples.Add(Hop(post));
      continue;
    }
    if (caseFirst) {
      samples.Add(Hop(post));
      bareSamples.Add(Hop(bare));
    } else {
      bareSamples.Add(Hop(bare));
      samples.Add(Hop(post));
    }
    caseFirst = !caseFirst;
  }
  samples.Report();
  if (interleaveBare) bench::InterleavedAnchor(state, samples, bareSamples);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace bench
