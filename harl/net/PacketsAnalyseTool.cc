#include "harl/net/PacketsAnalyseTool.h"

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/RunLoopThread.h"
#include "platform/SerialQueue.h"

namespace harl {

struct PacketsAnalyseTool::State {
  std::mutex mu;
  std::string output;                       // guarded by mu
  platform::SerialQueue* writer = nullptr;  // guarded by mu; null once the tool is going
  int writes = 0;                           // written on the writer queue only
  std::string path;
};

PacketsAnalyseTool& PacketsAnalyseTool::instance() {
  static PacketsAnalyseTool* shared = new PacketsAnalyseTool();
  return *shared;
}

PacketsAnalyseTool::PacketsAnalyseTool(std::string path, platform::Clock* clock)
    : path_(path.empty() ? platform::Paths::dataDir() + "/PacketsAnalyse.csv" : std::move(path)),
      clock_(clock != nullptr ? clock : &platform::Clock::real()),
      state_(std::make_shared<State>()),
      writer_(std::make_unique<platform::SerialQueue>("packets-analyse", clock_)) {
  state_->path = path_;
  state_->writer = writer_.get();
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) platform::Paths::writeFileAtomically(path_, std::string());
}

PacketsAnalyseTool::~PacketsAnalyseTool() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->writer = nullptr;
  }
  writer_->shutdown();
}

void PacketsAnalyseTool::analysePackets(const std::string& command, int length, bool isSend) {
  const std::time_t t = static_cast<std::time_t>(clock_->wallMs() / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  char time[16];
  std::strftime(time, sizeof(time), "%H:%M:%S", &local);
  std::string line = std::string(time) + "," + (isSend ? "send" : "recv") + "," + command + "," +
                     std::to_string(length) + ",\r\n";
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    std::string& out = state_->output;
    out += line;
    if (out.size() > kMaxOutput) {
      // Drop whole lines from the front until the log fits.
      std::size_t cut = out.size() - kMaxOutput;
      std::size_t eol = out.find('\n', cut - 1);
      out.erase(0, eol == std::string::npos ? out.size() : eol + 1);
    }
  }
  delaySaveResult();
}

void PacketsAnalyseTool::delaySaveResult() {
  std::weak_ptr<State> weak = state_;
  auto save = [weak] {
    auto s = weak.lock();
    if (!s) return;
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->writer == nullptr) return;
    std::string snapshot = s->output;
    s->writer->post([s, snapshot = std::move(snapshot)] {
      platform::Paths::writeFileAtomically(s->path, snapshot);
      ++s->writes;
    });
  };
  constexpr auto kDelay = std::chrono::milliseconds(500);
  if (platform::RunLoopThread* loop = platform::RunLoopThread::current()) {
    loop->addTimer(kDelay, save);
  } else {
    writer_->postDelayed(kDelay, save);
  }
}

void PacketsAnalyseTool::saveResult() {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->writer == nullptr) return;
  std::string snapshot = state_->output;
  auto s = state_;
  state_->writer->post([s, snapshot = std::move(snapshot)] {
    platform::Paths::writeFileAtomically(s->path, snapshot);
    ++s->writes;
  });
}

std::string PacketsAnalyseTool::outPutString() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->output;
}

int PacketsAnalyseTool::flushForTesting() {
  // A delayed save that fell due posts its write behind this first task.
  writer_->postAndWait([] {});
  int writes = 0;
  writer_->postAndWait([&] { writes = state_->writes; });
  return writes;
}

}  // namespace harl
