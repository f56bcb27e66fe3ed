// Downloading 10 MB from the loopback HTTP peer with the AV stack's HTTP client, into memory and
// into a file, each against libcurl fetching the same body from the same server the same way
// (appended to memory; written to a file of the same folder through stdio). Each case runs for
// at least 2 s: its first download also pays for the connection and the first touch of the body's
// memory, which a single timed download would weigh as much as the transfer.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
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
    {
      std::lock_guard<std::mutex> lock(mu_);
      code_ = code;
      done_ = true;
    }
    cv_.notify_one();
  }
  // Sleeps until the completion (polling here would take the processor from the client's and
  // the server's threads on a machine with few cores).
  std::uint32_t Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return done_; });
    done_ = false;
    return code_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;       // guarded by mu_
  std::uint32_t code_ = 0;  // guarded by mu_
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
BENCHMARK(BM_HttpDownloadToMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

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
  bench::Versus(state, "BM_CurlDownloadToFile", false);
}
BENCHMARK(BM_HttpDownloadToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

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
BENCHMARK(BM_CurlDownloadToMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_CurlDownloadToFile(benchmark::State& state) {
  std::string url = downloadServer().baseUrl() + "/10mb";
  char dir[] = "/tmp/lantrel-bench-http-XXXXXX";
  if (::mkdtemp(dir) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string file = std::string(dir) + "/body.bin";
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // libcurl's default writer is fwrite to the FILE* given as the write data.
  for (auto _ : state) {
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) {
      state.SkipWithError("cannot open the file");
      break;
    }
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
    const bool ok = curl_easy_perform(curl) == CURLE_OK;
    const long size = std::ftell(out);
    std::fclose(out);
    if (!ok || size != static_cast<long>(kBodyBytes)) state.SkipWithError("curl download failed");
  }
  curl_easy_cleanup(curl);
  std::remove(file.c_str());
  ::rmdir(dir);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
}
BENCHMARK(BM_CurlDownloadToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
