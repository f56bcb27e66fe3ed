#pragma once
// Completions of the object API handed to the engine as `AVCallback`s.
//
// `SorelDelegate` calls one method of a delegate held weakly. Its creation reference is consumed
// by the first completion: the method runs (in place, or posted to the main thread while the
// post-to-main flag is set) and the delegate then releases itself. A delegate whose target is
// gone, or does not implement the method, releases itself without calling anything. Later
// completions do nothing.
//
// `SorelCallback` calls a closure with (0, no message) on success and (code, message) otherwise.
// The caller releases its creation reference right after handing it to the engine.
//
// Thread: the main thread (completions reach them there through the engine's main-thread
// adapters).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "avbase/common/AVObject.h"

namespace morvane::av {

class SorelDelegate : public AVCallback {
 public:
  // `answers` says whether the target implements the method; `method` calls it.
  template <typename T>
  static SorelDelegate* Create(const std::weak_ptr<T>& target, std::function<bool(T&)> answers,
                               std::function<void(T&, std::int32_t, const std::string&)> method,
                               bool postToMain) {
    auto* d = new SorelDelegate;
    d->m_target = target;
    d->m_answers = [answers = std::move(answers)](void* t) {
      return answers && answers(*static_cast<T*>(t));
    };
    d->m_method = [method = std::move(method)](void* t, std::int32_t code, const std::string& m) {
      method(*static_cast<T*>(t), code, m);
    };
    d->m_postToMain = postToMain;
    return d;
  }

  void SetPostToMain(bool post) { m_postToMain = post; }
  bool PostToMain() const { return m_postToMain; }

  void OnComplete(std::int32_t code, const std::string& message) override;

 private:
  SorelDelegate() = default;
  // Calls the method when the target is there and implements it.
  void Deliver(std::int32_t code, const std::string& message);

  std::weak_ptr<void> m_target;
  std::function<bool(void*)> m_answers;
  std::function<void(void*, std::int32_t, const std::string&)> m_method;
  bool m_postToMain = false;
  std::string m_savedMessage;
  std::atomic<bool> m_consumed{false};
};

class SorelCallback : public AVCallback {
 public:
  using Block = std::function<void(std::int32_t code, const std::optional<std::string>& message)>;
  explicit SorelCallback(Block block) : m_block(std::move(block)) {}

  void OnComplete(std::int32_t code, const std::string& message) override;

 private:
  Block m_block;
};

}  // namespace morvane::av
