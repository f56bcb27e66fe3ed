#pragma once
// The AV log writer's lines, recorded through its application line callback while alive (the
// writer stays closed: nothing reaches a file). `Texts` gives each line's text after its fixed
// prefix; `Functions` the function column ("file(line):function").
//
// Thread safety: every method from any thread.

#include <mutex>
#include <string>
#include <vector>

#include "MediaEngine/include/LogWriter.h"

namespace avclient_test {

class AvLogLines {
 public:
  AvLogLines() {
    LogWriter::GetInstance()->Open(false, false, "", nullptr, LogWriter::kDefaultMaxFileSize,
                                   [this](const char* line, int) {
                                     std::lock_guard<std::mutex> g(mu_);
                                     lines_.emplace_back(line);
                                   });
  }
  ~AvLogLines() {
    LogWriter::GetInstance()->Open(false, false, "", nullptr, LogWriter::kDefaultMaxFileSize,
                                   nullptr);
  }
  AvLogLines(const AvLogLines&) = delete;
  AvLogLines& operator=(const AvLogLines&) = delete;

  // Each line's text (after the prefix, without its line feed), and empties the record.
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<std::string> out;
    for (const std::string& l : lines_) {
      std::string text =
          l.size() > LogWriter::kPrefixLength ? l.substr(LogWriter::kPrefixLength) : std::string();
      if (!text.empty() && text.back() == '\n') text.pop_back();
      out.push_back(text);
    }
    lines_.clear();
    return out;
  }
  // Lines containing `text`.
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> g(mu_);
    int n = 0;
    for (const std::string& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }
  std::vector<std::string> Raw() {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace avclient_test
