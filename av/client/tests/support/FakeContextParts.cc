/*
 * Gives context and channel tests fakes whose answers, timing and threads the test chooses, and
 * registers them by name in the component registry. A relay request passes the refusal check, is
 * recorded under `mu`, and then becomes a closure that `Answer` puts on a queue guarded by `qmu_`;
 * one thread takes the closures off in order and runs them with neither lock held. Table answers
 * marked as delayed wait in a second list until `ReleaseHeld` moves them to that queue. Plain
 * switches such as `users` and `replyBody` have no lock, so they must be set before the request
 * that reads them.
 */
#include "av/client/tests/support/FakeContextParts.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "av/client/IMChannel/SorelORLETChannel.h"
#include "av/client/SorelAppChannelMgr.h"
#include "platform/ComponentRegistry.h"

namespace avclient_test {

using morvane::av::AVNodeCommonInfo;
using morvane::av::AVNodePathInfo;
using morvane::av::AVRelayUserId;

void FakeNodeRecorder::RecordNodeInfo(std::uint32_t path, std::uint32_t node, std::int32_t result,
                                      std::uint64_t) {
  std::lock_guard<std::mutex> g(mu_);
  entries_.push_back({path, node, result});
}

void FakeNodeRecorder::SetCommonInfo(const AVNodeCommonInfo& info) {
  std::lock_guard<std::mutex> g(mu_);
  common_ = info;
}

AVNodeCommonInfo FakeNodeRecorder::GetCommonInfo() {
  std::lock_guard<std::mutex> g(mu_);
  return common_;
}

AVNodePathInfo FakeNodeRecorder::GetPathInfo(std::uint32_t path) {
  AVNodePathInfo info;
  info.path = path;
  info.startMs = 1;
  info.endMs = 2;
  return info;
}

void FakeNodeRecorder::SetRoomInfo(const morvane::av::NodeReportRoomInfo& info) {
  std::lock_guard<std::mutex> g(mu_);
  rooms_.push_back(info);
}

std::vector<morvane::av::NodeReportRoomInfo> FakeNodeRecorder::RoomInfos() {
  std::lock_guard<std::mutex> g(mu_);
  return rooms_;
}

std::vector<NodeRecordEntry> FakeNodeRecorder::Entries() {
  std::lock_guard<std::mutex> g(mu_);
  return entries_;
}

std::int32_t FakeNodeRecorder::ResultOf(std::uint32_t path, std::uint32_t node) {
  std::lock_guard<std::mutex> g(mu_);
  std::int32_t result = -100;
  // The scan goes on after a match, so a later record overrides an earlier one: results 0 and then
  // 5 for the same pair give 5.
  for (const auto& e : entries_) {
    if (e.path == path && e.node == node) result = e.result;
  }
  return result;
}

namespace {

// The threads the controls answer on. A control lives as long as the context that started it,
// which the process keeps to its end: the threads are joined when the process ends.
class AnswerThreads {
 public:
  ~AnswerThreads() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> g(mu_);
      threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
  }
  void Run(std::function<void()> fn) {
    std::lock_guard<std::mutex> g(mu_);
    threads_.emplace_back(std::move(fn));
  }

 private:
  std::mutex mu_;
  std::vector<std::thread> threads_;  // guarded by mu_
};

AnswerThreads& TheAnswerThreads() {
  static AnswerThreads threads;
  return threads;
}

}  // namespace

FakeEngineCtrl::~FakeEngineCtrl() = default;

void FakeEngineCtrl::TryUpdateParamOnlyOnce(morvane::av::AVCallback* callback) {
  // Both counts rise before the answer is chosen, so a call with no callback or with `kNever` is
  // counted too, and a callback that reads them already sees its own call.
  updates.fetch_add(1);
  counter_->fetch_add(1);
  if (callback == nullptr || answer_ == UpdateAnswer::kNever) return;
  if (answer_ == UpdateAnswer::kInsideCall) {
    callback->OnComplete(result_, "");
    return;
  }
  // The caller may drop its reference once this returns, so the thread needs its own until
  // `OnComplete` is done. The result is copied because the control may be gone by then, and the
  // closure must not touch it.
  callback->AddRef();
  std::int32_t result = result_;
  TheAnswerThreads().Run([callback, result] {
    callback->OnComplete(result, "");
    callback->Release();
  });
}

morvane::av::AVCoreTorvelEngineCtrl* FakeContextParts::CreateCloudEngineCtrl(
    const morvane::av::AVContext::StartParam&) {
  last = new FakeEngineCtrl(answer, updateResult, updates);
  return last;
}

ContextPartsFakes InstallContextPartsFakes() {
  ContextPartsFakes fakes{std::make_shared<FakeNodeRecorder>(),
                          std::make_shared<FakeContextParts>()};
  auto& registry = platform::ComponentRegistry::instance();
  registry.put<morvane::av::AVNodeRecorder>(morvane::av::kAVNodeRecordName, fakes.recorder);
  registry.put<morvane::av::AVContextParts>(morvane::av::kAVContextPartsName, fakes.parts);
  return fakes;
}

// ---- FakeRelay ----

FakeRelay::FakeRelay() : thread_([this] { Loop(); }) {}

FakeRelay::~FakeRelay() {
  {
    std::lock_guard<std::mutex> g(qmu_);
    stop_ = true;
  }
  qcv_.notify_all();
  thread_.join();
}

// Started by the constructor through `thread_`, the last member declared, so the queue, its lock
// and the condition exist before the first wait.
void FakeRelay::Loop() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock<std::mutex> g(qmu_);
      qcv_.wait(g, [this] { return stop_ || !queue_.empty(); });
      // The queue decides, not `stop_`: on destruction the answers already queued still run before
      // the thread ends, while held ones are dropped.
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
      // Raised under the same lock as the pop. Otherwise `Flush` could find an empty queue and no
      // busy answer while this one has yet to run.
      ++busy_;
    }
    std::int64_t delay = delayMs.load();
    // Slept with no lock held, so requests can still be queued. Answers wait one after another:
    // three of them with a delay of 50 take at least 150 ms.
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    {
      std::lock_guard<std::mutex> g(mu);
      answerThread = std::this_thread::get_id();
    }
    fn();
    {
      std::lock_guard<std::mutex> g(qmu_);
      --busy_;
    }
    qcv_.notify_all();
  }
}

void FakeRelay::Answer(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> g(qmu_);
    queue_.push_back(std::move(fn));
  }
  qcv_.notify_all();
}

std::size_t FakeRelay::ReleaseHeld() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard<std::mutex> g(qmu_);
    held.swap(held_);
  }
  // `Answer` locks `qmu_` itself, so the list is swapped out first; calling it under that lock
  // would deadlock. Moving the closures out leaves the vector's length as it was, so the count
  // returned below is still right.
  for (auto& fn : held) Answer(std::move(fn));
  return held.size();
}

namespace {

// A table answer as the relay port hands it on: the entries, or the error.
std::function<void()> FakeRelayTableAnswer(const peer::avapp::AvIdTable::Answer& a,
                                           const morvane::av::AVRelayPorts::UsersOk& ok,
                                           const morvane::av::AVRelayPorts::CodeErr& err) {
  std::vector<AVRelayUserId> out;
  for (const auto& e : a.entries) {
    AVRelayUserId r;
    r.userid = e.identifier;
    r.tinyid = e.tinyId;
    out.push_back(r);
  }
  const std::int32_t code = a.code;
  // Captures copies, since the table's answer and the callbacks passed by reference may be gone
  // when the relay thread runs this.
  return [=] { code != 0 ? err(code) : ok(out); };
}

}  // namespace

void FakeRelay::Flush() {
  std::unique_lock<std::mutex> g(qmu_);
  // Held answers are not waited for, as they are not in the queue yet. Called from inside an
  // answer this would never return, because that answer keeps `busy_` at 1.
  qcv_.wait(g, [this] { return queue_.empty() && busy_ == 0; });
}

std::int32_t FakeRelay::requestMultiVideoApp(const std::string& body, CmdOk ok, CmdErr err) {
  // A refusal leaves no trace in `sent` and calls neither callback; the other requests check it
  // first as well.
  if (refuse) return -1;
  {
    std::lock_guard<std::mutex> g(mu);
    sent.push_back("app " + body);
  }
  // Here a set error code goes before the peer; in `requestQualityReport` and `request` the peer
  // is asked whatever the code. The copied pointer keeps the peer alive until the answer has run.
  if (app && errorCode == 0) {
    auto peerApp = app;
    Answer([=] {
      peer::avapp::AvAppPeer::Reply r = peerApp->HandleApp(body);
      if (r.silent) return;
      r.code != 0 ? err(r.code, r.errMsg) : ok(r.body);
    });
    return 0;
  }
  std::int32_t code = errorCode;
  std::string reply = replyBody;
  Answer([=] { code != 0 ? err(code, "tips") : ok(reply); });
  return 0;
}

std::int32_t FakeRelay::requestMultiVideoInfo(const std::string& body, CmdOk ok, CmdErr err) {
  if (refuse) return -1;
  {
    std::lock_guard<std::mutex> g(mu);
    sent.push_back("info " + body);
  }
  std::int32_t code = errorCode;
  std::string reply = replyBody;
  Answer([=] { code != 0 ? err(code, "tips") : ok(reply); });
  return 0;
}

std::int32_t FakeRelay::requestQualityReport(const std::string& body, std::uint32_t type, Done succ,
                                             CmdErr fail) {
  if (refuse) return -1;
  {
    std::lock_guard<std::mutex> g(mu);
    sent.push_back("report " + std::to_string(type) + " " + body);
  }
  if (silent) return 0;
  if (app) {
    auto peerApp = app;
    Answer([=] {
      peer::avapp::AvAppPeer::Reply r = peerApp->HandleQuality(type, body);
      if (r.silent) return;
      r.code != 0 ? fail(r.code, r.errMsg) : succ();
    });
    return 0;
  }
  std::int32_t code = errorCode;
  Answer([=] { code != 0 ? fail(code, "tips") : succ(); });
  return 0;
}

std::int32_t FakeRelay::request(const std::string& cmd, const std::string& body, CmdOk succ,
                                CmdErr fail) {
  if (refuse) return -1;
  {
    std::lock_guard<std::mutex> g(mu);
    sent.push_back("request " + cmd + " " + body);
  }
  if (app) {
    auto peerApp = app;
    Answer([=] {
      peer::avapp::AvAppPeer::Reply r = peerApp->Handle(cmd, body);
      if (r.silent) return;
      r.code != 0 ? fail(r.code, r.errMsg) : succ(r.body);
    });
    return 0;
  }
  std::int32_t code = errorCode;
  std::string reply = replyBody;
  Answer([=] { code != 0 ? fail(code, "failure text") : succ(reply); });
  return 0;
}

std::int32_t FakeRelay::userIdToTinyId(const std::vector<AVRelayUserId>& list, UsersOk ok,
                                       CodeErr err) {
  if (refuse) return -1;
  std::vector<AVRelayUserId> out;
  std::string ids;
  for (const AVRelayUserId& u : list) {
    AVRelayUserId r = u;
    std::string id = u.userid.value_or("");
    ids += id + ",";
    auto it = users.find(id);
    // An unknown identifier yields tiny id 0 instead of being left out, so the elements keep the
    // order of the question. With a known as 5, asking for a and b gives 5 and 0 and records
    // `id2tiny a,b,`.
    r.tinyid = it == users.end() ? 0 : it->second;
    out.push_back(r);
  }
  if (addElementWithoutUserId) {
    AVRelayUserId nameless;
    nameless.tinyid = 777;
    out.push_back(nameless);
  }
  {
    std::lock_guard<std::mutex> g(mu);
    sent.push_back("id2tiny " + ids);
  }
  // The local string `ids` hides the member, hence `this->`. With a table, the list built above is
  // not used, so `users` and the added nameless element have no effect on the answer.
  if (auto table = this->ids) {
    std::vector<std::string> asked;
    for (const AVRelayUserId& u : list) asked.push_back(u.userid.value_or(""));
    TableAnswer(table->ToTinyIds(asked), ok, err);
    return 0;
  }
  std::int32_t code = errorCode;
  Answer([=] { code != 0 ? err(code) : ok(out); });
  return 0;
}

std::int32_t FakeRelay::tinyIdToUserId(const std::vector<std::uint64_t>& tinyIds, UsersOk ok,
                                       CodeErr err) {
  if (refuse) return -1;
  std::vector<AVRelayUserId> out;
  std::string ids;
  for (std::uint64_t tiny : tinyIds) {
    ids += std::to_string(tiny) + ",";
    AVRelayUserId r;
    r.tinyid = tiny;
    // There is no early exit: if two identifiers share a tiny id, the last in map order wins. An
    // unknown tiny id leaves `userid` unset.
    for (const auto& [id, t] : users) {
      if (t == tiny) r.userid = id;
    }
    out.push_back(r);
  }
  if (addElementWithoutUserId) {
    AVRelayUserId nameless;
    nameless.tinyid = 777;
    out.push_back(nameless);
  }
  {
    std::lock_guard<std::mutex> g(mu);
    sent.push_back("tiny2id " + ids);
  }
  if (auto table = this->ids) {
    TableAnswer(table->ToIdentifiers(tinyIds), ok, err);
    return 0;
  }
  std::int32_t code = errorCode;
  Answer([=] { code != 0 ? err(code) : ok(out); });
  return 0;
}

void FakeRelay::TableAnswer(const peer::avapp::AvIdTable::Answer& a, UsersOk ok, CodeErr err) {
  std::function<void()> fn = FakeRelayTableAnswer(a, ok, err);
  // A positive delay just means held; the number of milliseconds is not used. `Flush` alone won't
  // bring such an answer, as `ReleaseHeld` must queue it first.
  if (a.delayMs > 0) {
    std::lock_guard<std::mutex> g(qmu_);
    held_.push_back(std::move(fn));
    return;
  }
  Answer(std::move(fn));
}

void FakeRelay::logFennick(std::int32_t level, const std::string& tag, const std::string& text) {
  std::lock_guard<std::mutex> g(mu);
  fennick.push_back(std::to_string(level) + " " + tag + " " + text);
}

void FakeRelay::setFennickComponentIdentifier(const std::string& identifier,
                                              const std::string& version) {
  std::lock_guard<std::mutex> g(mu);
  fennick.push_back("component " + identifier + " " + version);
}

void UseRelayChannel(const std::shared_ptr<FakeRelay>& relay) {
  auto& registry = platform::ComponentRegistry::instance();
  registry.put<morvane::av::AVRelayPorts>(morvane::av::kAVRelayPortsName, relay);
  registry.put<morvane::av::AVRelayUserIdPresence>(
      morvane::av::kAVRelayUserIdName, std::make_shared<morvane::av::AVRelayUserIdPresence>());
  registry.put<morvane::av::SorelChannelFactory>(
      morvane::av::kSorelORLETChannelName,
      std::make_shared<morvane::av::SorelORLETChannelFactory>());
  morvane::av::SorelAppChannelMgr::setIMChannelType(0);
  // Done last, so that a channel made after the reset finds the relay and the factory registered
  // above.
  morvane::av::SorelAppChannelMgr::ResetForTesting();
}

}  // namespace avclient_test
