#pragma once
// One rich element of a message being sent (picture, sound, file, video), uploaded through the
// file-transfer service. The transfer answers on its own thread; the answer is only recorded
// there and the send resumed on the user's "Task" queue, where the send writes the result into
// the message's element found by its index (`ApplyResult`). An upload task dropped before its
// answer (the send failed, the user went away) leaves the late answer nothing to touch: the
// answer finds its task and records its result under one lock, which the task's destructor
// takes too.
//
// Threads: `run` and `ApplyResult` on the owning user's "Task" queue (checked in debug builds).

#include <cstdint>
#include <string>

#include "imcore/src/link/file_transfer.h"
#include "imcore/src/tasks/task.h"
#include "imcore/src/user_parts.h"
#include "platform/ThreadChecker.h"

namespace imcore {

class UploadTask : public IMCoreTask {
 public:
  UploadTask(const std::string& identifier, MsgPtr msg, int32_t elem_index, int32_t file_type);
  ~UploadTask() override;

  // The transfer type of an element type (4 picture → 1, 15 video → 5, 5 sound → 4,
  // 7 file → 3); 0 for an element that is not uploaded.
  static int32_t FileTypeOf(int32_t elem_type);
  // The event an upload of the transfer type is reported as: 3 picture, 7 video, 5 sound,
  // 15 file.
  static int32_t EventOf(int32_t file_type);

  int32_t file_type() const { return file_type_; }
  int32_t elem_index() const { return elem_index_; }
  int run() override;
  // Writes a successful result into element `elem_index` of the message; nothing after a
  // failure or when the element is no longer of the uploaded kind.
  void ApplyResult();
  // Tests: `hook` runs on the answering thread after the answer left the waiting table and
  // before its resumption is queued (where another thread may free the task); null = none.
  static void SetAnswerHookForTesting(void (*hook)());

 private:
  static constexpr uint16_t kWaitPoint = 10;
  // The transfer's answer to the upload registered as `id`, on the engine's thread.
  static void OnAnswer(uint64_t id, const FileTransSuccParam* result, int32_t code,
                       const std::string& text);

  platform::ThreadChecker checker_;  // the "Task" queue: bound by the first run
  MsgPtr msg_;
  int32_t elem_index_;
  int32_t file_type_;
  uint64_t answer_id_ = 0;
  FileTransSuccParam result_;
  bool has_result_ = false;
};

}  // namespace imcore
