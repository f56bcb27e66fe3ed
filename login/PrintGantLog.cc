#include "login/PrintGantLog.h"

#include <atomic>
#include <mutex>

#include "login/OmbraSDKProxyInterface.h"

namespace gant {
namespace {

std::atomic<int> g_logLevel{0};

std::mutex& proxyMutex() {
  static std::mutex mu;
  return mu;
}

// Never destroyed: the login threads log through it while the process exits.
std::shared_ptr<OmbraSDKProxyInterface>& proxySlot() {
  static auto* const proxy = new std::shared_ptr<OmbraSDKProxyInterface>;
  return *proxy;
}

}  // namespace

void setOmbraSDKProxy(std::shared_ptr<OmbraSDKProxyInterface> proxy) {
  std::lock_guard<std::mutex> lock(proxyMutex());
  proxySlot() = std::move(proxy);
}

std::shared_ptr<OmbraSDKProxyInterface> ombraSDKProxy() {
  std::lock_guard<std::mutex> lock(proxyMutex());
  return proxySlot();
}

void setGantLogLevel(int level) { g_logLevel.store(level); }
int gantLogLevel() { return g_logLevel.load(); }

void PrintGantLogSink::write(int level, const char* tag, const std::string& line) {
  if (auto proxy = ombraSDKProxy()) proxy->log(level, tag, line);
  if (level <= g_logLevel.load()) {
    std::FILE* out = console_ ? console_ : stderr;
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
  }
}

void installPrintGantLog() {
  static std::once_flag once;
  std::call_once(once, [] { setTesselLogSink(std::make_shared<PrintGantLogSink>()); });
}

}  // namespace gant
