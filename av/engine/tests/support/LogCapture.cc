#include "av/engine/tests/support/LogCapture.h"

#include "MediaEngine/include/LogWriter.h"

namespace avengine_test {

LogCapture::LogCapture() {
  LogWriter* writer = LogWriter::GetInstance();
  savedLevel_ = writer->GetLogLevel();
  writer->SetLogLevel(4);
  writer->Open(
      false, false, "",
      [state = state_](const char* line, int) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->lines.emplace_back(line);
      },
      LogWriter::kDefaultMaxFileSize, nullptr);
}

LogCapture::~LogCapture() {
  LogWriter* writer = LogWriter::GetInstance();
  writer->Open(false, false, "", nullptr, LogWriter::kDefaultMaxFileSize, nullptr);
  writer->SetLogLevel(savedLevel_);
}

std::vector<std::string> LogCapture::Lines() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lines;
}

int LogCapture::Count(const std::string& text) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  int n = 0;
  for (const std::string& line : state_->lines) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

std::string LogCapture::Find(const std::string& text) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (const std::string& line : state_->lines)
    if (line.find(text) != std::string::npos) return line;
  return "";
}

}  // namespace avengine_test
