#pragma once
// The audio/video stack's log writer as the client has it in class, for the programs whose
// product code logs through it (bench_avclient, bench_avengine, bench_mediaengine): opened by the
// SDK's start-up function (`OpenAVLogWriter`: the cache folder of the temporary LANTREL_HOME
// scripts/bench gives each case, both line callbacks) at the level the context takes from its
// log configuration ("info" unless av_config.xml says otherwise). Their `main` does it before the
// first case; `LoggedFile()` then names the writer's file, where the interleaved cases count
// the lines each side writes.

#include <string>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/AVLogWriterSetup.h"
#include "av/client/Config/AVLocalConfig.h"
#include "bench/BenchSupport.h"

namespace bench {

inline void OpenEngineLogAsClient() {
  morvane::av::OpenAVLogWriter();
  morvane::av::AVLogConfig config;
  config.Load();
  LogWriter::GetInstance()->SetLogLevel(static_cast<int>(config.GetLevel()));
  LoggedFile() = [] {
    LogWriter* writer = LogWriter::Current();
    return writer != nullptr ? writer->GetLogFilePath() : std::string();
  };
}

}  // namespace bench
