#pragma once
// The audio/video SDK's role configuration document: downloaded over plain HTTP from the
// role-configuration endpoint (`avclient.role_config_host`), kept in a scrambled cache file in the
// documents folder ("av_control_config_<app_id_at3rd>.config", every byte's eight bits reversed)
// and handed out as copies.
//
// A document is valid when the root and "data" are objects, "data"/"conf" is an object (a list)
// and its member index0 is an object; only valid documents are stored, always whole.
//
// Answers through `AVCallback::OnComplete(code, "")`: 0 success, 1 failure.
//   Read   node 1100 of path 1000; loads the cache (a second Read with a callback after a
//          success answers 0 without touching the file).
//   Write  saves the cache (likewise once with a callback).
//   Update one download (node 1101 at the start, 1102 with the result at the end). A second
//          Update while one runs answers 1 at once; the one it superseded is answered 1 too.
//          A redirect is not followed (1). A body that parses as JSON answers 0 even when it is
//          not a valid document (the server's "nothing new"); anything else answers 1.
//   UpdateStop (also at deletion) stops a running download and answers its update 1.
// A cache name is only made of an app_id_at3rd of [A-Za-z0-9_-]; any other gives no cache
// (Read and Write answer 1). The identifier is percent-encoded in the query.
//
// Threads: Read, Write, Update, UpdateStop, the sink's notifications and the deletion run on the
// worker thread ("sdk_task_default"); called elsewhere they post themselves there and return.
// The answers come on the worker thread. `GetConfig` and `IsUpdated` from any thread (the
// document is copied and replaced under its own mutex).

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "av/client/Config/AVConfigValue.h"
#include "av/client/Proxy/AVContext.h"
#include "avbase/common/AVThreadObjects.h"
#include "avbase/common/XPHttpClient.h"
#include "avbase/common/XPTaskManager.h"

namespace morvane::av {

class AVLocalConfig {
 public:
  virtual ~AVLocalConfig() = default;
  virtual void Read(AVCallback* callback) = 0;
  virtual void Write(AVCallback* callback) = 0;
};

class AVRemoteConfig {
 public:
  virtual void Update(AVCallback* callback) = 0;
  virtual bool IsUpdated() = 0;

 protected:
  ~AVRemoteConfig() = default;
};

class AVControlConfig : public AVWorkerThreadObjectRefCount,
                        public AVLocalConfig,
                        public AVRemoteConfig,
                        public IHttpClientSink {
 public:
  // Makes the client of one download on the given owner task; the caller deletes it.
  using HttpClientFactory = std::function<IHttpClient*(CXPTaskBase* owner)>;

  explicit AVControlConfig(const AVContext::StartParam& param);
  ~AVControlConfig() override;  // through `Release` only

  void DeleteObject() override;

  void Read(AVCallback* callback) override;
  void Write(AVCallback* callback) override;
  void Update(AVCallback* callback) override;
  bool IsUpdated() override { return m_updated.load(); }
  void UpdateStop();

  // A copy of the stored document (null while none was stored).
  void GetConfig(AVConfigValue* out);

  void OnConnecting(IHttpClient*, const xp::strutf16&) override {}
  void OnConnected(IHttpClient*) override {}
  void OnDownloadStart(IHttpClient*, std::uint32_t, std::uint32_t) override {}
  void OnProgress(IHttpClient*, std::uint64_t, std::uint64_t, std::uint32_t,
                  std::uint64_t) override {}
  void OnRedirected(IHttpClient* client, xp::strutf16& url) override;
  void OnDownloadComplete(IHttpClient* client, std::uint32_t code) override;

  // The cache in its JSON form (the start sequence's) and its XML form; on the caller's thread.
  bool ConvertAVConfigFromJson();
  bool ConvertAVConfigToJson();
  bool ConvertAVConfigFromXml();
  bool ConvertAVConfigToXml();

  // The cache file's path; empty when the name or the documents folder allows no cache.
  std::string CachePath() const;
  // The download URL as `Update` builds it from the stored document.
  std::string BuildUpdateUrl();

  static bool IsValidDocument(const AVConfigValue& document);
  // The cache file's byte permutation (its own inverse).
  static void Scramble(std::string* bytes);
  // Replaces the client maker (null: the AV base HTTP client) for every later download.
  static void SetHttpClientFactoryForTesting(HttpClientFactory factory);

 private:
  // True when on the worker thread (or when no worker is left: the process's end); otherwise
  // posts `call` there under `name` and answers false.
  bool OnWorker(const char* name, std::function<void()> call);
  void FinishUpdate(std::int32_t result);
  void DropClient();
  void StoreDocument(const AVConfigValue& document);

  AVCallback* m_pUpdateCallback = nullptr;  // one reference; worker thread only
  std::atomic<bool> m_updated{false};
  CXPTaskShared m_httpTask{0};
  IHttpClient* m_pHttpClient = nullptr;  // owned; worker thread only

  std::mutex m_documentLock;
  AVConfigValue m_document;  // guarded by m_documentLock

  bool m_read = false;     // worker thread only
  bool m_written = false;  // worker thread only

  std::int32_t m_sdkAppId;
  std::string m_accountType;
  std::string m_appIdAt3rd;
  std::string m_identifier;
};

}  // namespace morvane::av
