// The AV log writer's `Write` (format, file write, flush per line) into a temporary file, with
// and without two line callbacks. Anchor: the same pre-formatted lines through fputs + fflush,
// the floor any writer that flushes every line stands on. Good: at least 100,000 lines/s.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "MediaEngine/include/LogWriter.h"
#include "bench/BenchSupport.h"

namespace {

std::string BenchLogDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/lantrel_bench_log_XXXXXX";
    const char* made = mkdtemp(tmpl);
    return std::string(made == nullptr ? "/tmp" : made) + "/";
  }();
  return dir;
}

void RunWrite(benchmark::State& state, bool callbacks) {
  LogWriter* w = LogWriter::GetInstance();
  std::size_t seen = 0;
  LogWriter::LineCallback cb;
  if (callbacks) cb = [&seen](const char* line, int) { seen += line[0] != 0; };
  w->Open(true, false, BenchLogDir(), cb, 1 << 30, cb);
  int i = 0;
  for (auto _ : state) {
    w->Write(1, "CMultiMediaEngine", __FILE__, __LINE__, "CMultiMediaEngine::SendFrameToEnc",
             "frame %d sent, width %d height %d ts %u", i, 640, 480, 123456u + i);
    ++i;
  }
  w->Open(false, false, "", nullptr, LogWriter::kDefaultMaxFileSize, nullptr);
  benchmark::DoNotOptimize(seen);
  state.SetItemsProcessed(state.iterations());
  bench::Versus(state, "fputs_fflush", false);
}

void BM_logwriter_write(benchmark::State& state) { RunWrite(state, false); }
BENCHMARK(BM_logwriter_write)->Name("logwriter_write");

void BM_logwriter_write_callbacks(benchmark::State& state) { RunWrite(state, true); }
BENCHMARK(BM_logwriter_write_callbacks)->Name("logwriter_write_two_callbacks");

void BM_fputs_fflush(benchmark::State& state) {
  std::string path = BenchLogDir() + "anchor.log";
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    state.SkipWithError("cannot open the anchor file");
    return;
  }
  std::string line = LogWriter::FormatLineForTesting(
      1'700'000'000'000, 12345, 1, "CMultiMediaEngine", __FILE__, __LINE__,
      "CMultiMediaEngine::SendFrameToEnc", "frame 1 sent, width 640 height 480 ts 123457");
  for (auto _ : state) {
    std::fputs(line.c_str(), f);
    std::fflush(f);
  }
  std::fclose(f);
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_fputs_fflush)->Name("fputs_fflush");

}  // namespace
