#include "imcore/src/tests/support/scripted_env.h"

#include <pthread.h>

#include <thread>
#include <vector>

#include "platform/MainLoop.h"

namespace imcore::testing {

ScriptedEnv::ScriptedEnv() = default;

ScriptedEnv::~ScriptedEnv() {
  FailHeld(-1, "env gone");
  JoinFinishedThreads();
  std::lock_guard<std::mutex> lock(threads_mu_);
  for (auto& [n, t] : threads_) t.detach();  // still running: they touch only counters here
}

void ScriptedEnv::SetReply(const std::string& key, ScriptedReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  replies_[key] = std::move(reply);
}

void ScriptedEnv::SetLookup(Lookup lookup) {
  std::lock_guard<std::mutex> lock(mu_);
  lookup_ = std::move(lookup);
}

int ScriptedEnv::requests(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = counts_.find(key);
  return it == counts_.end() ? 0 : it->second;
}

std::string ScriptedEnv::last_identifier() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_identifier_;
}

void ScriptedEnv::FailHeld(int32_t code, const std::string& text) {
  std::vector<EnvRequestClosure*> held;
  std::vector<std::shared_ptr<LaterSlot>> later;
  {
    std::lock_guard<std::mutex> lock(mu_);
    held.swap(held_);
    later.swap(later_);
  }
  for (const auto& slot : later) {
    std::lock_guard<std::mutex> lock(slot->mu);
    if (slot->closure) held.push_back(slot->closure);
    slot->closure = nullptr;
  }
  for (EnvRequestClosure* c : held) {
    c->OnFailure(code, text);
    c->Release();
    ++releases_;
  }
}

void ScriptedEnv::Answer(const std::string& key, const std::string& body,
                         const std::string& identifier, EnvRequestClosure* closure) {
  std::optional<ScriptedReply> reply;
  Lookup lookup;
  {
    std::lock_guard<std::mutex> lock(mu_);
    lookup = lookup_;
    auto it = replies_.find(key);
    if (it != replies_.end()) reply = it->second;
  }
  if (lookup) {
    if (auto r = lookup(key, body, identifier)) reply = r;
  }
  // A request is counted once it is held or on its way to an answer, so a test that waits for the
  // count may fail what is held straight after.
  auto count = [&] {
    std::lock_guard<std::mutex> lock(mu_);
    ++counts_[key];
  };
  if (!closure) {
    count();
    return;
  }
  if (!reply) reply = ScriptedReply{ScriptedReply::Kind::kFailure, "", -1, "no script for " + key};
  auto deliver = [this, closure, r = *reply] {
    if (r.kind == ScriptedReply::Kind::kFailure) {
      closure->OnFailure(r.code, r.text);
    } else {
      closure->OnSuccess(r.body);  // a second answer of the peer is dropped here
    }
    closure->Release();
    ++releases_;
  };
  switch (reply->kind) {
    case ScriptedReply::Kind::kNoAnswer: {
      std::lock_guard<std::mutex> lock(mu_);
      held_.push_back(closure);
      ++counts_[key];
      return;
    }
    case ScriptedReply::Kind::kLater: {
      auto slot = std::make_shared<LaterSlot>();
      slot->closure = closure;
      {
        std::lock_guard<std::mutex> lock(mu_);
        later_.push_back(slot);
        ++counts_[key];
      }
      if (!reply->later) return;
      reply->later([this, slot](const ScriptedReply& r) {
        EnvRequestClosure* held = nullptr;
        {
          std::lock_guard<std::mutex> lock(slot->mu);
          std::swap(held, slot->closure);
        }
        if (!held) return;
        platform::MainLoop::instance().post([this, held, r] {
          if (r.kind == ScriptedReply::Kind::kFailure) {
            held->OnFailure(r.code, r.text);
          } else {
            held->OnSuccess(r.body);
          }
          held->Release();
          ++releases_;
        });
      });
      return;
    }
    case ScriptedReply::Kind::kInsideCall:
      count();
      deliver();
      return;
    default:
      count();
      platform::MainLoop::instance().post(deliver);
  }
}

bool ScriptedEnv::HttpRequest(const std::string& identifier, int32_t method, const std::string& url,
                              const std::string& body, EnvRequestClosure* closure) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    last_identifier_ = identifier;
  }
  Answer(url, body, identifier, closure);
  return true;
}

int32_t ScriptedEnv::SSORequest(const std::string& identifier, const std::string& cmd,
                                const std::string& body, EnvRequestClosure* closure,
                                int32_t timeout_s) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    last_identifier_ = identifier;
  }
  Answer(cmd, body, identifier, closure);
  return 1;
}

bool ScriptedEnv::StartThread(Closure<ThreadEntry>* closure) {
  std::unique_lock<std::mutex> lock(threads_mu_);
  if (threads_closed_) {
    lock.unlock();
    closure->Release();
    return false;
  }
  int n = threads_started_++;
  ++threads_running_;
  threads_[n] = std::thread([this, closure, n] {
    std::string name = "com.morvane.orlet_" + std::to_string(n);
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    closure->Run();
    {
      // Finished from here on, as the environment's contract says: a queue's worker acknowledges
      // its stop in the release below, and whoever stopped it may join it right after.
      std::lock_guard<std::mutex> done(threads_mu_);
      finished_.push_back(n);
    }
    closure->Release();
    ++releases_;
    --threads_running_;
    std::lock_guard<std::mutex> done(threads_mu_);
    threads_cv_.notify_all();
  });
  return true;
}

void ScriptedEnv::JoinFinishedThreads() {
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> lock(threads_mu_);
    for (int n : finished_) {
      auto it = threads_.find(n);
      if (it == threads_.end()) continue;
      done.push_back(std::move(it->second));
      threads_.erase(it);
    }
    finished_.clear();
  }
  for (std::thread& t : done) t.join();
}

bool ScriptedEnv::EndThreads(std::chrono::milliseconds grace) {
  bool all;
  {
    std::unique_lock<std::mutex> lock(threads_mu_);
    threads_closed_ = true;
    all = threads_cv_.wait_for(lock, grace, [this] { return finished_.size() == threads_.size(); });
  }
  JoinFinishedThreads();
  return all;
}

bool ScriptedEnv::RunOnMainThread(Closure<RunClosure>* closure) {
  platform::MainLoop::instance().post([this, closure] {
    closure->Run();
    closure->Release();
    ++releases_;
  });
  return true;
}

int32_t ScriptedEnv::UploadLogFile(const std::string& identifier, const UploadLogFileOpts& opts) {
  ++uploads_;
  return 0;
}

void CountingClosure::OnSuccess(const std::string& body) { ++counts_->success; }

void CountingClosure::OnFailure(int32_t code, const std::string& text) {
  ++counts_->failure;
  counts_->code = code;
  std::lock_guard<std::mutex> lock(counts_->mu);
  counts_->text = text;
}

void CountingClosure::Release() {
  ++counts_->release;
  delete this;
}

}  // namespace imcore::testing
