/*
 * Passes engine completions on to the application, through a delegate object that answers once and
 * frees itself or through a plain closure.
 */
#include "av/client/SorelCallback.h"

#include "avbase/common/MainThreadTask.h"

namespace morvane::av {

void SorelDelegate::Deliver(std::int32_t code, const std::string& message) {
  std::shared_ptr<void> target = m_target.lock();
  if (target && m_answers(target.get())) m_method(target.get(), code, message);
}

void SorelDelegate::OnComplete(std::int32_t code, const std::string& message) {
  if (m_consumed.exchange(true)) return;
  std::shared_ptr<void> target = m_target.lock();
  if (!target || !m_answers(target.get())) {
    // Nobody to tell: give back the creation reference rather than keep it for ever.
    Release();
    return;
  }
  // Deliver locks the target again, so a waiting task does not keep it alive.
  target.reset();
  if (m_postToMain) {
    // The caller's message may be gone when the task runs, so the object keeps a copy. If posting
    // fails, delivery happens in place below.
    m_savedMessage = message;
    bool posted = PostMainThreadTask([this, code] {
      Deliver(code, m_savedMessage);
      Release();
    });
    if (posted) return;
  }
  Deliver(code, message);
  Release();
}

void SorelCallback::OnComplete(std::int32_t code, const std::string& message) {
  if (!m_block) return;
  if (code == 0) {
    m_block(0, std::nullopt);
  } else {
    m_block(code, message);
  }
}

}  // namespace morvane::av
