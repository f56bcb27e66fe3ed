#include "av/engine/tests/support/LogCapture.h"

#include "MediaEngine/LogWriter/LogWriter.h"

namespace avengine_test {

LogCapture::LogCapture() {
  LogWriter* writer = LogWriter::GetInstance();
  savedLevel_ = writer->GetLogLevel();
  writer->SetLogLevel(4);
  writer->Open(
      false, false, "",
      [this](const char* line, int) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(line);
      },
      LogWriter::kDefaultMaxFileSize, nullptr);
}

LogCapture::~LogCapture() {
  LogWriter* writer = LogWriter::GetInstance();
  writer->Open(false, false, "", nullptr, LogWriter::kDefaultMaxFileSize, nullptr);
  writer->SetLogLevel(savedLevel_);
}

std::vector<std::string> LogCapture::Lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

int LogCapture::Count(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const std::string& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

std::string LogCapture::Find(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& line : lines_)
    if (line.find(text) != std::string::npos) return line;
  return "";
}

}  // namespace avengine_test
