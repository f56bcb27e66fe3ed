// The AV log writer's `Write` (format, file write, flush per line) into a file of its own, with
// and without two line callbacks. Anchor: the same line, formatted once beforehand, through
// fputs + fflush, the floor any writer that flushes every line stands on. The writer and its
// floor take turns, a block of lines each (their ratio is what the writer adds to each line);
// `fputs_fflush` alone is the floor's own row. Good: at least 100,000 lines/s.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "MediaEngine/include/LogWriter.h"
#include "bench/BenchSupport.h"
#include "bench/EngineLog.h"
#include "platform/Paths.h"

namespace {

// In the cache folder of the case's temporary home, beside the client's log.
std::string BenchLogDir() {
  const std::string dir = platform::Paths::cacheDir() + "/logwriter_bench/";
  platform::Paths::makeDirs(dir);
  return dir;
}

std::string FloorLine() {
  return LogWriter::FormatLineForTesting(1'700'000'000'000, 12345, 1, "CMultiMediaEngine", __FILE__,
                                         __LINE__, "CMultiMediaEngine::SendFrameToEnc",
                                         "frame 1 sent, width 640 height 480 ts 123457");
}

void RunWrite(benchmark::State& state, bool callbacks) {
  std::FILE* floor = std::fopen((BenchLogDir() + "anchor.log").c_str(), "w");
  if (floor == nullptr) {
    state.SkipWithError("cannot open the anchor file");
    return;
  }
  const std::string line = FloorLine();
  LogWriter* w = LogWriter::GetInstance();
  std::size_t seen = 0;
  LogWriter::LineCallback cb;
  if (callbacks) cb = [&seen](const char* text, int) { seen += text[0] != 0; };
  w->Open(true, false, BenchLogDir(), cb, 1 << 30, cb);
  int i = 0;
  bench::RunInterleaved(
      state, 0,
      [&] {
        w->Write(1, "CMultiMediaEngine", __FILE__, __LINE__, "CMultiMediaEngine::SendFrameToEnc",
                 "frame %d sent, width %d height %d ts %u", i, 640, 480, 123456u + i);
        ++i;
      },
      [&] {
        std::fputs(line.c_str(), floor);
        std::fflush(floor);
      },
      64);
  std::fclose(floor);
  const std::string written = w->GetLogFilePath();
  // The program's own writer again, for the cases after this one.
  bench::OpenEngineLogAsClient();
  std::remove(written.c_str());
  std::remove((BenchLogDir() + "anchor.log").c_str());
  benchmark::DoNotOptimize(seen);
  state.SetItemsProcessed(state.iterations());
  bench::Versus(state, "fputs_fflush", false);
}

void BM_logwriter_write(benchmark::State& state) { RunWrite(state, false); }
BENCHMARK(BM_logwriter_write)->Name("logwriter_write")->Iterations(4000)->UseManualTime();

void BM_logwriter_write_callbacks(benchmark::State& state) { RunWrite(state, true); }
BENCHMARK(BM_logwriter_write_callbacks)
    ->Name("logwriter_write_two_callbacks")
    ->Iterations(4000)
    ->UseManualTime();

void BM_fputs_fflush(benchmark::State& state) {
  std::FILE* f = std::fopen((BenchLogDir() + "anchor.log").c_str(), "w");
  if (f == nullptr) {
    state.SkipWithError("cannot open the anchor file");
    return;
  }
  const std::string line = FloorLine();
  for (auto _ : state) {
    std::fputs(line.c_str(), f);
    std::fflush(f);
  }
  std::fclose(f);
  std::remove((BenchLogDir() + "anchor.log").c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_fputs_fflush)->Name("fputs_fflush");

}  // namespace
