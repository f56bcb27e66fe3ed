#pragma once
// A scripted `IHttpClient` for the role-configuration download: records the sink, the time-outs
// and the downloaded URL; the test completes the download by calling the sink through
// `Complete` / `Redirect` on the thread of its choice. A shared log counts the clients made and
// deleted.
//
// Thread safety: the record under one mutex; the sink is called without it.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "avbase/common/XPHttpClient.h"

namespace avclient_test {

struct FakeHttpLog {
  std::mutex mu;
  int made = 0;
  int deleted = 0;
  int stopped = 0;
  std::vector<std::string> urls;
  std::uint32_t connectMs = 0, recvMs = 0, retries = 0;
  bool sinceGiven = false;
};

class FakeHttpClient : public morvane::av::IHttpClient {
 public:
  explicit FakeHttpClient(std::shared_ptr<FakeHttpLog> log) : log_(std::move(log)) {
    std::lock_guard<std::mutex> g(log_->mu);
    log_->made++;
  }
  ~FakeHttpClient() override {
    std::lock_guard<std::mutex> g(log_->mu);
    log_->deleted++;
  }

  // The scripted outcome: code, HTTP status and body the accessors then give.
  void Complete(std::uint32_t code, std::uint32_t status, const std::string& body) {
    body_ = body;
    status_ = status;
    if (sink_ != nullptr) sink_->OnDownloadComplete(this, code);
  }
  void Redirect(const std::string& url) {
    morvane::av::xp::strutf16 u(url.c_str());
    if (sink_ != nullptr) sink_->OnRedirected(this, u);
  }
  morvane::av::IHttpClientSink* sink() const { return sink_; }

  void SetSink(morvane::av::IHttpClientSink* sink) override { sink_ = sink; }
  void SetTimeOut(std::uint32_t c, std::uint32_t r, std::uint32_t n) override {
    std::lock_guard<std::mutex> g(log_->mu);
    log_->connectMs = c;
    log_->recvMs = r;
    log_->retries = n;
  }
  bool Download(const morvane::av::xp::strutf16& url, const morvane::av::tagHttpTime* since) override;
  void Stop() override {
    std::lock_guard<std::mutex> g(log_->mu);
    log_->stopped++;
  }
  bool GetDownloadedBuffer(const std::uint8_t** data, std::uint32_t* len) override {
    *data = reinterpret_cast<const std::uint8_t*>(body_.data());
    *len = static_cast<std::uint32_t>(body_.size());
    return true;
  }
  std::uint32_t GetStatusCode() override { return status_; }

  // The rest is not used by the download.
  void SetUseProxy(bool) override {}
  void SetBindAddr(const morvane::av::xp::strutf8&, std::uint16_t) override {}
  void GetBindAddr(morvane::av::xp::strutf8*, std::uint16_t*) override {}
  void SetId(std::uint64_t) override {}
  std::uint64_t GetId() override { return 0; }
  void SetUseGBK(bool) override {}
  void SetUseCookie(bool) override {}
  void SetResume(bool) override {}
  void SetSyncRedirect(bool) override {}
  void SetNotifyFlags(std::uint8_t) override {}
  bool SetUserObject(morvane::av::CRefCount*) override { return false; }
  bool GetUserObject(morvane::av::CRefCount**) override { return false; }
  bool SetUserData(void*) override { return false; }
  bool GetUserData(void**) override { return false; }
  bool SetUserParam(int) override { return false; }
  int GetUserParam() override { return 0; }
  bool AddHeaderLine(const morvane::av::xp::strutf16&) override { return false; }
  bool AddHeader(const morvane::av::xp::strutf16&, const morvane::av::xp::strutf16&) override {
    return false;
  }
  bool AddHeader(const morvane::av::xp::strutf16&, std::uint32_t) override { return false; }
  void ClearHeaders() override {}
  void AddFormData(const morvane::av::xp::strutf16&, const morvane::av::xp::strutf16&) override {}
  void ClearFormData() override {}
  bool IsRunning() override { return false; }
  bool Download(const morvane::av::xp::strutf8&, const morvane::av::xp::strutf8&,
                const morvane::av::tagHttpTime*, bool) override {
    return false;
  }
  bool Download(const morvane::av::xp::strutf16&, const morvane::av::xp::strutf16&,
                const morvane::av::tagHttpTime*, bool) override {
    return false;
  }
  bool Download(const morvane::av::xp::strutf16&, const morvane::av::xp::strutf16&,
                const std::vector<morvane::av::xp::strutf8>&, const morvane::av::xp::strutf16&,
                const morvane::av::tagHttpTime*, bool) override {
    return false;
  }
  bool HttpRequestToBuffer(const morvane::av::xp::strutf16&, std::uint32_t, const std::uint8_t*,
                           std::uint32_t) override {
    return false;
  }
  bool HttpRequestToBuffer(const morvane::av::xp::strutf16&, const morvane::av::xp::strutf16&,
                           const std::vector<morvane::av::xp::strutf8>&, std::uint32_t,
                           const std::uint8_t*, std::uint32_t) override {
    return false;
  }
  bool Post(const char*, std::uint16_t, const morvane::av::xp::strutf8&,
            const morvane::av::xp::strutf8&) override {
    return false;
  }
  bool Upload(const morvane::av::xp::strutf16&, const morvane::av::xp::strutf16&) override {
    return false;
  }
  bool Upload(const morvane::av::xp::strutf8&, const std::uint8_t*, std::uint32_t) override {
    return false;
  }
  bool Upload(const morvane::av::xp::strutf16&, const std::uint8_t*, std::uint32_t) override {
    return false;
  }
  bool UploadFormData(const morvane::av::xp::strutf16&, const char16_t*, const char16_t*) override {
    return false;
  }
  bool UploadFormData(const morvane::av::xp::strutf16&, const char16_t*, const std::uint8_t*,
                      std::uint32_t, const char16_t*) override {
    return false;
  }
  bool GetResponseHead(morvane::av::xp::strutf16*) override { return false; }
  bool GetDownloadFileName(morvane::av::xp::strutf16*) override { return false; }
  bool QueryInfo(const morvane::av::xp::strutf16&, morvane::av::xp::strutf16*, bool) override {
    return false;
  }
  bool QueryInfo(const morvane::av::xp::strutf16&, std::uint32_t*) override { return false; }
  bool QueryInfo(const morvane::av::xp::strutf8&, morvane::av::xp::strutf8*, bool) override {
    return false;
  }
  bool GetResponseFileName(const morvane::av::xp::strutf16&, morvane::av::xp::strutf16*) override {
    return false;
  }
  bool Upload(const morvane::av::xp::strutf16&, const morvane::av::xp::strutf16&,
              std::uint64_t) override {
    return false;
  }
  void GetSockAddr(morvane::av::xp::strutf8*, std::uint16_t*) override {}
  void GetServerAddr(morvane::av::xp::strutf8*, std::uint16_t*) override {}
  std::int64_t GetSocket() override { return -1; }
  void SetSinkRef(morvane::av::IHttpClientSinkRef*) override {}

 private:
  std::shared_ptr<FakeHttpLog> log_;
  morvane::av::IHttpClientSink* sink_ = nullptr;
  std::string body_;
  std::uint32_t status_ = 0;
};

}  // namespace avclient_test
