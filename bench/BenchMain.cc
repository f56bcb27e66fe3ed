// The main of every benchmark program: the cases run as Google Benchmark's own main runs them,
// and the program ends as the product's programs do, through the process's end, which stops and
// joins the threads the product started and closes the log writers with every line on disk.
// The programs of the audio/video stack (LANTREL_BENCH_ENGINE_LOG) log as the client does: the
// engine log writer opens before the first case (bench/EngineLog.h).

#include <benchmark/benchmark.h>

#include "platform/ProcessEnd.h"
#ifdef LANTREL_BENCH_ENGINE_LOG
#include "bench/EngineLog.h"
#endif

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
#ifdef LANTREL_BENCH_ENGINE_LOG
  bench::OpenEngineLogAsClient();
#endif
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return platform::ProcessEnd::process().finish(0);
}
