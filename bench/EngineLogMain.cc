// The main of the programs that log as the client does: the engine log writer opens before the
// first case runs (bench/EngineLog.h), then the cases run as Google Benchmark's own main runs
// them.

#include <benchmark/benchmark.h>

#include "bench/EngineLog.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::OpenEngineLogAsClient();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
