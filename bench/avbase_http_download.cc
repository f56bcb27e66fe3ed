// Downloading 10 MB from the loopback HTTP peer with the AV stack's HTTP client, into memory and
// into a file (good: >= 200 and >= 100 MB/s), against libcurl fetching the same body from the
// same server into memory.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "avbase/common/XPHttpClient.h"
#include "bench/BenchSupport.h"
#include "tests/peer/HttpServer.h"

namespace {

using morvane::av::CreateHttpClient;
using morvane::av::IHttpClient;
using morvane::av::IHttpClientSink;

constexpr std::size_t kBodyBytes = 10 * 1024 * 1024;

peer::HttpServer& downloadServer() {
  static peer::HttpServer* server = [] {
    auto* s = new peer::HttpServer();
    auto body = std::make_shared<std::string>(kBodyBytes, 'd');
    s->route("GET", "/10mb", [body](const peer::HttpRequestRecord&) {
      return peer::HttpReply::text(*body, "application/octet-stream");
    });
    return s;
  }();
  return *server;
}

// Completion without an owner task: delivered on the client's thread.
class DoneSink : public IHttpClientSink {
 public:
  void OnConnecting(IHttpClient*, const morvane::av::xp::strutf16&) override {}
  void OnConnected(IHttpClient*) override {}
  void OnDownloadStart(IHttpClient*, std::uint32_t, std::uint32_t) override {}
  void OnProgress(IHttpClient*, std::uint64_t, std::uint64_t, std::uint32_t,
                  std::uint64_t) override {}
  void OnRedirected(IHttpClient*, morvane::av::xp::strutf16&) override {}
  void OnDownloadComplete(IHttpClient*, std::uint32_t code) override {
    code_ = code;
    done_.store(true);
  }
  std::uint32_t Wait() {
    while (!done_.load()) std::this_thread::sleep_for(std::chrono::microseconds(50));
    done_.store(false);
    return code_;
  }

 private:
  std::atomic<bool> done_{false};
  std::uint32_t code_ = 0;
};

void BM_HttpDownloadToMemory(benchmark::State& state) {
  std::string url = downloadServer().baseUrl() + "/10mb";
  morvane::av::xp::strutf16 url16(url.c_str());
  DoneSink sink;
  IHttpClient* client = CreateHttpClient(nullptr);
  client->SetSink(&sink);
  for (auto _ : state) {
    client->Download(url16, nullptr);
    if (sink.Wait() != 0) state.SkipWithError("download failed");
  }
  delete client;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
  bench::Versus(state, "BM_CurlDownloadToMemory", false);
}
BENCHMARK(BM_HttpDownloadToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HttpDownloadToFile(benchmark::State& state) {
  std::string url = downloadServer().baseUrl() + "/10mb";
  char dir[] = "/tmp/lantrel-bench-http-XXXXXX";
  if (::mkdtemp(dir) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::string file = std::string(dir) + "/body.bin";
  DoneSink sink;
  IHttpClient* client = CreateHttpClient(nullptr);
  client->SetSink(&sink);
  for (auto _ : state) {
    client->Download(morvane::av::xp::strutf8(url.c_str()), morvane::av::xp::strutf8(file.c_str()),
                     nullptr, false);
    if (sink.Wait() != 0) state.SkipWithError("download failed");
  }
  delete client;
  std::remove(file.c_str());
  ::rmdir(dir);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
  bench::Versus(state, "BM_CurlDownloadToMemory", false);
}
BENCHMARK(BM_HttpDownloadToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

std::size_t appendBody(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void BM_CurlDownloadToMemory(benchmark::State& state) {
  std::string url = downloadServer().baseUrl() + "/10mb";
  CURL* curl = curl_easy_init();
  std::string body;
  body.reserve(kBodyBytes);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    body.clear();
    if (curl_easy_perform(curl) != CURLE_OK || body.size() != kBodyBytes) {
      state.SkipWithError("curl download failed");
    }
  }
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
}
BENCHMARK(BM_CurlDownloadToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
