#include "imcore/src/tasks/answer_task.h"

#include "imcore/src/ctx.h"

namespace imcore {

void PostTaskAnswer(std::function<void()> job) {
  IMCoreCtx::GetInstance().AnswerOnMainThread(std::move(job));
}

void LogRefusedReply(const char* cmd, int32_t code, const std::string& text) {
  IMLOG(kLogError, "ApiCall(%s) resp fail code:%d info:%s", cmd, static_cast<int>(code),
        text.c_str());
}

void ClearIdentifierLookup(T2UTask* t2u) {
  t2u->Reset();
  t2u->tinyids.clear();
  t2u->result.clear();
}

}  // namespace imcore
