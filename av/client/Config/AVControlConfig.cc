/*
 * Holds one configuration document and moves it between a scrambled cache file, an HTTP download
 * and callers who receive copies. Read, Write, Update and the download notifications first pass
 * through OnWorker, so the client pointer, the pending callback and the read/write flags stay on
 * one thread and need no lock; the document has its own mutex. Update builds its URL from the
 * stored document and starts a client with this object as sink; the outcome comes back through
 * OnRedirected or OnDownloadComplete, which answer through FinishUpdate and discard the client.
 * Each loader validates a complete tree before StoreDocument replaces the old one.
 */
#include "av/client/Config/AVControlConfig.h"

#include <tinyxml.h>

#include <cstdio>
#include <memory>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/AVFileBytes.h"
#include "av/client/AvclientSettings.h"
#include "av/client/Config/AVConfigConvert.h"
#include "av/client/Proxy/AVContextParts.h"
#include "avbase/common/GetDocumentsDirectory.h"
#include "platform/ComponentRegistry.h"
#include "platform/Paths.h"
#include "platform/Value.h"

namespace morvane::av {

namespace {

constexpr const char* kControlConfigFile = "client/Config/av_avcontrol_config";
constexpr std::uint32_t kControlConfigPath = 1000;

// The do/while (0) makes the macro a single statement, so it can stand in an unbraced if; __LINE__
// expands to the line of the call.
#define CONTROL_CONFIG_LOG(function, ...)                                                 \
  do {                                                                                    \
    if (LogWriter* writer_ = LogWriter::Current())                                        \
      writer_->Write(1, "Client", kControlConfigFile, __LINE__, (function), __VA_ARGS__); \
  } while (0)

std::mutex& ControlConfigFactoryLock() {
  static std::mutex lock;
  return lock;
}
// Never destroyed: the download's task thread reads it up to the exit.
AVControlConfig::HttpClientFactory& ControlConfigFactory() {
  static auto* const factory = new AVControlConfig::HttpClientFactory;
  return *factory;
}

// Does nothing when no recorder is registered, so reporting never affects the operation itself.
void ControlConfigNode(std::uint32_t node, std::int32_t result) {
  auto recorder = platform::ComponentRegistry::instance().get<AVNodeRecorder>(kAVNodeRecordName);
  if (recorder) recorder->RecordNodeInfo(kControlConfigPath, node, result, 0);
}

// A counted hold on a callback for the life of a posted call.
std::shared_ptr<AVCallback> HoldCallback(AVCallback* callback) {
  // std::function copies its captures, and the shared_ptr lets those copies share one reference.
  // The deleter also runs for a null pointer, hence its check.
  AVCallback* kept = TryAddRef(callback);
  return std::shared_ptr<AVCallback>(kept, [](AVCallback* c) {
    if (c != nullptr) c->Release();
  });
}

void Answer(AVCallback* callback, std::int32_t code) {
  if (callback != nullptr) callback->OnComplete(code, std::string());
}

// The name becomes part of a file path, so separators and dots are refused. An empty name passes
// and gives "av_control_config_.config".
bool CacheNameAllowed(const std::string& name) {
  for (unsigned char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Works byte by byte: "a b&" becomes "a%20b%26". The unsigned char matters, since a negative char
// would index outside kHex for bytes from 0x80 up.
std::string PercentEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

AVControlConfig::AVControlConfig(const AVContext::StartParam& param)
    : m_sdkAppId(static_cast<std::int32_t>(param.sdk_app_id)),
      m_accountType(param.account_type),
      m_appIdAt3rd(param.app_id_at3rd),
      m_identifier(param.identifier) {}

AVControlConfig::~AVControlConfig() {
  // Comes first because the calls posted by OnWorker capture a bare `this`.
  DetachAsynCalls();
  if (m_pHttpClient != nullptr) {
    // With the sink cleared, the client cannot notify this half-destroyed object while it is being
    // deleted.
    m_pHttpClient->SetSink(nullptr);
    delete m_pHttpClient;
  }
  // A download still running stops with its object: its update is answered 1, as a stopped one.
  AVCallback* callback = m_pUpdateCallback;
  m_pUpdateCallback = nullptr;
  if (callback != nullptr) {
    Answer(callback, 1);
    callback->Release();
  }
}

void AVControlConfig::SetHttpClientFactoryForTesting(HttpClientFactory factory) {
  std::lock_guard<std::mutex> g(ControlConfigFactoryLock());
  ControlConfigFactory() = std::move(factory);
}

// Callers write `if (!OnWorker(name, retry)) return;`, where `retry` calls the same method again.
// Off the worker thread the call is queued and the method returns; when the queued call runs,
// IsOnThread is true and the body executes.
bool AVControlConfig::OnWorker(const char* name, std::function<void()> call) {
  AVWorkerThreadTaskSchedule* worker = nullptr;
  // The schedule is gone only at the process's end, after its thread ran what was queued: no
  // worker runs anything any more, so the call runs here and its caller is answered.
  if (!AVWorkerThreadTaskSchedule::GetInstance(&worker)) return true;
  bool here = worker->IsOnThread();
  if (!here) worker->PostTask(this, MakeAsynCall(name, std::move(call)));
  worker->Release();
  return here;
}

void AVControlConfig::DeleteObject() {
  if (!OnWorker("DeleteObject", [this] { DeleteObject(); })) return;
  // Runs before the base class deletes the object, so a pending update gets its answer while the
  // object is still whole.
  UpdateStop();
  AVWorkerThreadObjectRefCount::DeleteObject();
}

void AVControlConfig::Read(AVCallback* callback) {
  // The reference is taken on the calling thread, before posting, so the callback outlives a
  // caller that drops its own at once.
  auto held = HoldCallback(callback);
  if (!OnWorker("Read", [this, held] { Read(held.get()); })) return;
  ControlConfigNode(1100, 0);
  // Without a callback the shortcut is skipped, so Read(nullptr) loads the file again each time. A
  // failure leaves m_read unset and the next Read tries again.
  if (callback != nullptr && m_read) {
    Answer(callback, 0);
    return;
  }
  if (ConvertAVConfigFromJson()) {
    m_read = true;
    Answer(callback, 0);
  } else {
    Answer(callback, 1);
  }
}

void AVControlConfig::Write(AVCallback* callback) {
  auto held = HoldCallback(callback);
  if (!OnWorker("Write", [this, held] { Write(held.get()); })) return;
  // After one success a Write with a callback no longer saves, even if Update has stored a newer
  // document since; Write(nullptr) always goes to the file.
  if (callback != nullptr && m_written) {
    Answer(callback, 0);
    return;
  }
  if (ConvertAVConfigToJson()) {
    m_written = true;
    Answer(callback, 0);
  } else {
    Answer(callback, 1);
  }
}

std::string AVControlConfig::BuildUpdateUrl() {
  AVConfigValue document;
  GetConfig(&document);
  std::string url = "http://" + AvclientRoleConfigHost() + "/index.php?";
  url += "sdk_appid=" + std::to_string(m_sdkAppId) + "&";
  url += "sdk_version=115&";
  url += "interface=Voice_Conf_Download&";
  url += "identifier=" + PercentEncode(m_identifier) + "&";
  // Each kind is tested before GetMember, which would log an assertion on a non-object. A stored
  // sequence of 7 adds "last_update_sequence=7&"; without an int32 sequence the parameter is left
  // out.
  if (document.IsObject()) {
    AVConfigValue data = document.GetMember("data");
    if (data.IsObject()) {
      AVConfigValue sequence = data.GetMember("sequence");
      if (sequence.IsInt32())
        url += "last_update_sequence=" + std::to_string(sequence.AsInt32()) + "&";
    }
  }
  url += "platform=4";
  return url;
}

void AVControlConfig::Update(AVCallback* callback) {
  auto held = HoldCallback(callback);
  if (!OnWorker("Update", [this, held] { Update(held.get()); })) return;
  // A superseded update is answered (1) rather than left waiting forever.
  AVCallback* previous = m_pUpdateCallback;
  // Needs a reference of its own: `held` ends with this call, while the answer usually comes later
  // from a notification.
  m_pUpdateCallback = TryAddRef(callback);
  if (previous != nullptr) {
    Answer(previous, 1);
    previous->Release();
  }
  if (m_pHttpClient != nullptr) {
    // The superseded callback and the new one have both received 1, so the running download may
    // still store its document but has no callback left to answer.
    FinishUpdate(1);  // the running download goes on
    return;
  }
  {
    HttpClientFactory factory;
    {
      std::lock_guard<std::mutex> g(ControlConfigFactoryLock());
      // Copied under the lock and called outside it, because the mutex is not recursive and the
      // factory is foreign code.
      factory = ControlConfigFactory();
    }
    m_pHttpClient = factory ? factory(m_httpTask.get()) : CreateHttpClient(m_httpTask.get());
  }
  if (m_pHttpClient == nullptr) {
    FinishUpdate(1);
    return;
  }
  std::string url = BuildUpdateUrl();
  CONTROL_CONFIG_LOG("Update", "%s", url.c_str());
  // Must precede Download, so that no notification is missed.
  m_pHttpClient->SetSink(this);
  m_pHttpClient->SetTimeOut(1000, 1000, 2);
  ControlConfigNode(1101, 0);
  xp::strutf16 wide(url.c_str());
  m_pHttpClient->Download(wide, nullptr);
}

void AVControlConfig::DropClient() {
  if (m_pHttpClient == nullptr) return;
  IHttpClient* client = m_pHttpClient;
  // Cleared before Stop, so a notification raised while stopping no longer matches m_pHttpClient
  // and is ignored.
  m_pHttpClient = nullptr;
  client->Stop();
  client->SetSink(nullptr);
  delete client;
}

// Does not go through FinishUpdate: a stopped download records no node 1102 and leaves IsUpdated
// unchanged.
void AVControlConfig::UpdateStop() {
  if (!OnWorker("UpdateStop", [this] { UpdateStop(); })) return;
  DropClient();
  // A stopped download still answers its caller (1), once.
  AVCallback* callback = m_pUpdateCallback;
  m_pUpdateCallback = nullptr;
  if (callback != nullptr) {
    Answer(callback, 1);
    callback->Release();
  }
}

void AVControlConfig::OnRedirected(IHttpClient* client, xp::strutf16& url) {
  if (!OnWorker("OnRedirected", [this, client] {
        // The caller's url reference may be gone when the posted call runs, so an empty one stands
        // in; the body never reads it.
        xp::strutf16 none;
        OnRedirected(client, none);
      }))
    return;
  if (client == nullptr || client != m_pHttpClient) return;  // a stopped download's late word
  // Answers while the client is still set, so an Update made from inside the callback is refused
  // with 1 instead of starting a client that DropClient would then remove.
  FinishUpdate(1);
  DropClient();
}

void AVControlConfig::OnDownloadComplete(IHttpClient* client, std::uint32_t code) {
  if (!OnWorker("OnDownloadComplete", [this, client, code] { OnDownloadComplete(client, code); }))
    return;
  // The pointer is compared before it is used: a posted notification may name a client that
  // DropClient has already deleted.
  if (client == nullptr || client != m_pHttpClient) return;
  if (code >= 2) {
    CONTROL_CONFIG_LOG("OnDownloadComplete",
                       "OnDownloadComplete error dwErrorCode %d , dwStatusCode %d.",
                       static_cast<int>(code), static_cast<int>(client->GetStatusCode()));
    FinishUpdate(1);
  } else {
    CONTROL_CONFIG_LOG("OnDownloadComplete", "OnDownloadComplete http response ok");
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    if (!client->GetDownloadedBuffer(&data, &length) || data == nullptr || length == 0) {
      FinishUpdate(1);
    } else {
      // Built from the length, so the buffer needs no terminating NUL.
      std::string text(reinterpret_cast<const char*>(data), length);
      CONTROL_CONFIG_LOG("OnDownloadComplete", "OnDownloadComplete json string:%s", text.c_str());
      CONTROL_CONFIG_LOG("OnDownloadComplete", "%s", "");
      platform::Value json;
      const bool parsed = ParseConfigJson(text, &json);
      bool stored = false;
      if (parsed) {
        AVConfigValue tree;
        JsonToAVConfigValue(json, &tree);
        if (IsValidDocument(tree)) {
          StoreDocument(tree);
          stored = true;
        }
      }
      if (!stored)
        CONTROL_CONFIG_LOG("OnDownloadComplete",
                           "OnDownloadComplete http response invalid json string");
      // Parsing decides the answer, not storing: a body of {} parses but fails IsValidDocument, so
      // the old document stays and the caller gets 0.
      FinishUpdate(parsed ? 0 : 1);
    }
  }
  // The sink may delete the client: nothing of it is touched by the caller afterwards.
  if (m_pHttpClient == client) {
    // Reached only if the callback in FinishUpdate did not stop the update itself; UpdateStop
    // would already have deleted the client and cleared the member.
    m_pHttpClient = nullptr;
    client->SetSink(nullptr);
    delete client;
  }
}

// Sets m_updated on failure too: IsUpdated tells that an update has ended, not that it succeeded.
void AVControlConfig::FinishUpdate(std::int32_t result) {
  ControlConfigNode(1102, result);
  m_updated = true;
  AVCallback* callback = m_pUpdateCallback;
  // Cleared before OnComplete runs, so a callback that calls back into this object cannot be
  // answered a second time.
  m_pUpdateCallback = nullptr;
  if (callback != nullptr) {
    Answer(callback, result);
    callback->Release();
  }
}

void AVControlConfig::GetConfig(AVConfigValue* out) {
  if (out == nullptr) return;
  // The lock covers the whole deep copy, so a reader never sees a half-replaced tree.
  std::lock_guard<std::mutex> g(m_documentLock);
  *out = m_document;
}

void AVControlConfig::StoreDocument(const AVConfigValue& document) {
  AVConfigValue copy = document;  // the deep copy outside the lock
  std::lock_guard<std::mutex> g(m_documentLock);
  m_document = copy;
}

// Each level is checked before the next GetMember, so an invalid document fails without assertion
// lines. The smallest valid tree is data > conf > index0, with index0 an empty object.
bool AVControlConfig::IsValidDocument(const AVConfigValue& document) {
  if (!document.IsObject()) return false;
  AVConfigValue data = document.GetMember("data");
  if (!data.IsObject()) return false;
  AVConfigValue conf = data.GetMember("conf");
  if (!conf.IsObject()) return false;
  return conf.GetMember("index0").IsObject();
}

// Swaps nibbles, then bit pairs, then neighbouring bits, which reverses each byte: 0x7B goes to
// 0xB7, 0xED and finally 0xDE. Readers and writers call the same function, since a second pass
// restores the text.
void AVControlConfig::Scramble(std::string* bytes) {
  for (char& c : *bytes) {
    auto b = static_cast<std::uint8_t>(c);
    b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    b = static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
    c = static_cast<char>(b);
  }
}

std::string AVControlConfig::CachePath() const {
  if (!CacheNameAllowed(m_appIdAt3rd)) return std::string();
  char buffer[256];
  std::uint32_t length = sizeof buffer;
  if (!GetDocumentsDirectory(buffer, &length)) return std::string();
  // No separator is inserted, so the directory text must already end with one.
  return std::string(buffer, length) + "av_control_config_" + m_appIdAt3rd + ".config";
}

// The stored document is replaced only at the end; a missing, empty, unparsable or invalid file
// returns false and leaves it as it was.
bool AVControlConfig::ConvertAVConfigFromJson() {
  std::string path = CachePath();
  if (path.empty()) return false;
  std::string text;
  if (!ReadWholeFile(path, &text) || text.empty()) return false;
  Scramble(&text);
  // The text as a C string: a NUL inside ends it.
  text = std::string(text.c_str());
  CONTROL_CONFIG_LOG("Read", "OnReadComplete json string:%s", text.c_str());
  CONTROL_CONFIG_LOG("Read", "%s", "");
  platform::Value json;
  const bool parsed = ParseConfigJson(text, &json);
  if (!parsed) {
    CONTROL_CONFIG_LOG("Read", "OnReadComplete read from local file invalid string");
    return false;
  }
  AVConfigValue tree;
  JsonToAVConfigValue(json, &tree);
  if (!IsValidDocument(tree)) {
    CONTROL_CONFIG_LOG("Read", "OnReadComplete read from local file invalid json content");
    return false;
  }
  StoreDocument(tree);
  return true;
}

bool AVControlConfig::ConvertAVConfigToJson() {
  AVConfigValue copy;
  GetConfig(&copy);
  if (!IsValidDocument(copy)) return false;
  std::string text = AVConfigValueToJsonText(copy);
  // An object takes at least the two characters "{}", so shorter text means the conversion gave
  // nothing usable and the existing cache is kept.
  if (text.size() <= 1) return false;
  std::string path = CachePath();
  if (path.empty()) return false;
  Scramble(&text);
  // Replaced whole: a process that ends during the write leaves the old cache or the new one.
  return platform::Paths::writeFileAtomically(path, text);
}

// Uses the same CachePath as the JSON form, so writing one replaces the other and the file must be
// read back with the matching reader.
bool AVControlConfig::ConvertAVConfigToXml() {
  AVConfigValue copy;
  GetConfig(&copy);
  if (!IsValidDocument(copy)) {
    CONTROL_CONFIG_LOG("ConvertAVConfigToXml", "ConvertAVConfigToXml error");
    return false;
  }
  TiXmlElement root("config");
  AVConfigValueToXml(copy, &root);
  std::string path = CachePath();
  CONTROL_CONFIG_LOG("ConvertAVConfigToXml", "%s", path.c_str());
  if (path.empty()) return false;
  TiXmlPrinter printer;
  // Stream printing leaves out indentation and line breaks, so the file holds only the markup
  // itself.
  printer.SetStreamPrinting();
  root.Accept(&printer);
  std::string text = printer.CStr();
  Scramble(&text);
  // Replaced whole: a process that ends during the write leaves the old cache or the new one.
  return platform::Paths::writeFileAtomically(path, text);
}

bool AVControlConfig::ConvertAVConfigFromXml() {
  std::string path = CachePath();
  CONTROL_CONFIG_LOG("ConvertAVConfigFromXml", "%s", path.c_str());
  if (path.empty()) return false;
  std::string text;
  if (!ReadWholeFile(path, &text)) return false;
  Scramble(&text);
  TiXmlDocument document;
  document.Parse(text.c_str());
  // The root element's name is not checked, only that one exists; text without any element ends in
  // the null test below.
  const TiXmlElement* element = document.FirstChildElement();
  if (element == nullptr) return false;
  AVConfigValue tree;
  XmlToAVConfigValue(element, &tree);
  if (!IsValidDocument(tree)) {
    CONTROL_CONFIG_LOG("ConvertAVConfigFromXml", "ConvertAVConfigFromXml error");
    return false;
  }
  StoreDocument(tree);
  return true;
}

}  // namespace morvane::av
