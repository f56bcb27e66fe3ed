#pragma once
// A message manager, transfer engine and message builder that record what the core frame asks
// of them; registered per test through UserParts. The manager owns a real "Task" and "IO"
// queue and becomes ready on its Task queue unless `hold_ready` is set.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "imcore/src/imcore_user.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/tasks/task_queue.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "imcore/src/user_parts.h"
#include "imcore/third_party/falmo/layerFileTransaction/ITransCallback.h"
#include "platform/SerialQueue.h"
#include "proto/imcore/imcore_pb.pb.h"
#include "proto/imcore/msg_common.pb.h"

namespace imcore::testing {

struct Calls {
  std::mutex mu;
  std::vector<std::string> list;
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> lock(mu);
    list.push_back(s);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::string> out;
    out.swap(list);
    return out;
  }
};

class RecordingMsgManager final : public QueuedMsgManager {
 public:
  RecordingMsgManager(Calls* calls, bool hold_ready) : calls_(calls), hold_ready_(hold_ready) {}
  ~RecordingMsgManager() override { StopQueues(); }
  bool Init(bool, std::function<void()> on_ready, Fail) override {
    StartQueues();
    if (!hold_ready_) PostReady(std::move(on_ready));
    return true;
  }
  void AddMsgStatItem(int32_t kind, int32_t value) override {
    calls_->Add("stat" + std::to_string(kind));
  }
  void OnPushC2CNotify(const WireMsg&) override { calls_->Add("c2c"); }
  void OnPushNotify(const WireMsg&, bool) override { calls_->Add("group"); }
  void OnPushSelfSyncNotify(const WireMsg&) override { calls_->Add("self"); }
  void StartOnlineMsgTask(const WireMsg&) override { calls_->Add("online"); }
  void StoreGroupMsgLatestSeq(const std::string& g, uint32_t seq) override {
    calls_->Add("latest:" + g + "=" + std::to_string(seq));
  }
  void StoreGroupMsgReadedSeq(const std::string& g, uint32_t seq) override {
    calls_->Add("read:" + g + "=" + std::to_string(seq));
  }
  void JoinLongPollingGroup(const std::string& g, const std::string& key) override {
    calls_->Add("longpoll:" + g + "=" + key);
  }
  void QuitLongPollingGroup(const std::string& g) override { calls_->Add("quitpoll:" + g); }
  void RemoveGrpCache(const std::string& g) override { calls_->Add("forget:" + g); }
  bool DeleteSession(int32_t type, const std::string& sid, bool with_msgs) override {
    calls_->Add("delsess:" + std::to_string(type) + ":" + sid + (with_msgs ? ":msgs" : ""));
    return true;
  }
  GroupSeqCache& GetGroupSeqCache() override { return seqs_; }
  SessionCache& GetSessionCache() override { return sessions_; }

 private:
  Calls* calls_;
  bool hold_ready_;
  GroupSeqCache seqs_;
  SessionCache sessions_;
};

class RecordingEngine final : public ITransferEngine {
 public:
  void SetUser(const std::string&, int32_t) override {}
  void SetImageCacheDir(const std::string&) override {}
  void CancelTask(int32_t) override {}
  int32_t CancelAllTasks() override { return 0; }
  void SetNetType(int32_t) override {}
  void Stop() override {}                             // the recorded callbacks stay with the test
  int32_t Progress(int32_t) override { return 100; }  // no task is known: all finished
  int32_t CompressPic(const std::string&, const std::string&, int32_t) override { return 0; }
  int32_t SubmitUpload(const std::string& path, int32_t type, openfalmo::ITransCallback* cb,
                       int32_t level, uint32_t busi_id,
                       const openfalmo::VideoUploadParam*) override {
    std::lock_guard<std::mutex> lock(mu);
    uploads.push_back(cb);
    busi_ids.push_back(busi_id);
    upload_log.push_back(std::to_string(type) + ":" + path +
                         (isSessionReadyLocked() ? "" : ":nokey"));
    const int32_t id = 41 + static_cast<int32_t>(uploads.size());
    if (answer_uploads) {
      // Answered later on the engine's own thread, as the real engine does.
      UploadAnswer a = answer_uploads(path, type);
      if (!worker_) worker_ = std::make_unique<platform::SerialQueue>("fake.falmo");
      worker_->post([cb, a] {
        if (a.code != 0) {
          cb->OnError(a.code, a.text);
        } else {
          cb->OnSuccess(a.entries);
        }
      });
    }
    return id;
  }
  // How an upload is answered when `answer_uploads` is set: (code, text) when code != 0.
  struct UploadAnswer {
    int32_t code = 0;
    std::string text;
    std::vector<openfalmo::TransResultEntry> entries;
  };
  std::function<UploadAnswer(const std::string& path, int32_t type)> answer_uploads;
  std::vector<std::string> upload_log;  // "type:path", ":nokey" without a session; guarded by mu
  ~RecordingEngine() override {
    if (worker_) worker_->shutdown();
  }
  // How `ApplyDownload` answers: accepts (the test answers later), refuses without calling
  // back, or refuses after calling back with (-988, "sdk not initialed").
  enum class Download { kAccept, kRefuseSilently, kRefuseAnswered };
  bool ApplyDownload(const std::vector<ApplyDownloadFileReq>& reqs,
                     openfalmo::ITransCallback* cb) override {
    if (download_mode == Download::kRefuseSilently) return false;
    if (download_mode == Download::kRefuseAnswered) {
      cb->OnError(-988, "sdk not initialed");
      return false;
    }
    std::lock_guard<std::mutex> lock(mu);
    downloads.push_back(cb);
    download_reqs.insert(download_reqs.end(), reqs.begin(), reqs.end());
    return true;
  }
  void setFalmoSessionInfo(const std::string& ticket, const std::string& key) override {
    std::lock_guard<std::mutex> lock(mu);
    config.push_back("session:" + ticket + "/" + key);
    if (!ticket.empty()) ticket_ = ticket;
    if (!key.empty()) key_ = key;
  }
  void setServerAddr(const std::vector<IpPort>& addrs, const std::string& domain) override {
    std::lock_guard<std::mutex> lock(mu);
    config.push_back("servers:" + AddrText(addrs) + "@" + domain);
  }
  void setCommFileServer(const std::vector<IpPort>& addrs, const std::string& auth_key,
                         int32_t version, int32_t expire_time) override {
    std::lock_guard<std::mutex> lock(mu);
    config.push_back("file:" + AddrText(addrs) + "|" + auth_key + "|" + std::to_string(version) +
                     "|" + std::to_string(expire_time));
  }
  bool isSessionReady() override {
    std::lock_guard<std::mutex> lock(mu);
    return isSessionReadyLocked();
  }
  bool isSessionReadyLocked() const { return !ticket_.empty() && !key_.empty(); }
  // "a.b.c.d:port" of each pair as it would reach a socket address.
  static std::string AddrText(const std::vector<IpPort>& addrs) {
    std::string out;
    for (const auto& [ip, port] : addrs) {
      const auto* b = reinterpret_cast<const unsigned char*>(&ip);
      const auto* p = reinterpret_cast<const unsigned char*>(&port);
      if (!out.empty()) out += ",";
      out += std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
             std::to_string(b[3]) + ":" + std::to_string(p[0] << 8 | p[1]);
    }
    return out;
  }
  Download download_mode = Download::kAccept;
  std::vector<std::string> config;  // guarded by mu
  std::string ticket_, key_;        // guarded by mu
  std::mutex mu;
  std::vector<openfalmo::ITransCallback*> uploads;
  std::vector<uint32_t> busi_ids;  // the business id of each upload
  std::vector<openfalmo::ITransCallback*> downloads;
  std::vector<ApplyDownloadFileReq> download_reqs;  // guarded by mu
  std::unique_ptr<platform::SerialQueue> worker_;   // answers uploads
};

// Records the tiny ids of a message (its group sender) and builds a record of its sequence.
class RecordingBuilder final : public IMsgBuilder {
 public:
  void GetMsgTinyidList(const WireMsg& msg, std::set<uint64_t>* tinyids) override {
    for (uint64_t t : extra_tinyids) tinyids->insert(t);
  }
  void BuildLocalPbMsg(const WireMsg& msg, uint32_t read_seq,
                       const std::map<uint64_t, VixUser>& users, pb::Msg* out) override {
    out->set_seq(msg.msg_head().content_head().uint32_group_seq());
    out->set_flag(read_seq);
    if (!users.empty()) out->set_sender(users.begin()->second.identifier);
  }
  std::set<uint64_t> extra_tinyids;
};

}  // namespace imcore::testing
