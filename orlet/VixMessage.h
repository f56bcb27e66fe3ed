#pragma once
// The SDK's message object over one core message handle, the conversation draft, the image
// element an upload yields, and the text reading every SDK record applies to core bytes.
// A `VixMessage` caches nothing: two objects made from copies of one handle see one message.
// Messages travel as `std::shared_ptr<VixMessage>`; an empty pointer is the absent message.
//
// Thread safety: as the core message: one queue changes a message at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imcore/src/session.h"
#include "imcore/src/user_parts.h"
#include "orlet/VixParams.h"

namespace orlet {

// A core byte string read as zero-terminated text: it ends at the first zero byte.
std::string cText(const std::string& bytes);

class VixMessage {
 public:
  // Over a new core message.
  VixMessage();
  // Over a copy of `msg` (the same core message).
  explicit VixMessage(imcore::MsgPtr msg) : msg_(std::move(msg)) {}
  static std::shared_ptr<VixMessage> initWithMsg(const imcore::MsgPtr& msg) {
    return std::make_shared<VixMessage>(msg);
  }

  imcore::MsgPtr getMessage() const { return msg_; }
  imcore::MsgPtr* getMessagePtr() { return &msg_; }

  // 1 sending, 2 sent, 3 failed, 4 removed.
  int32_t status() const;
  bool isSelf() const;
  bool isReaded() const;
  std::string sender() const;
  // The decimal text of the message's random number.
  std::string msgId() const;
  uint64_t seq() const;
  uint64_t rand() const;
  int64_t time() const;  // seconds
  // 2 when unset or 0.
  int32_t getPriority() const;
  void setPriority(int32_t priority);
  // The conversation it belongs to: type (0 without one) and id.
  int32_t sessionType() const;
  std::string sessionId() const;

 private:
  imcore::MsgPtr msg_;
};

// The unsent elements and user data of a conversation with the time of the last edit.
class VixMessageDraft {
 public:
  VixMessageDraft() = default;
  void initWithDraft(const imcore::Draft& draft) { draft_ = draft; }
  imcore::Draft getImDraft() const { return draft_; }
  // 1 for empty bytes (user data unchanged), else 0.
  int32_t setUserData(const std::string& data);
  // Empty when unset.
  std::optional<std::string> getUserData() const;
  int32_t elemCount() const { return static_cast<int32_t>(draft_.elems.size()); }
  uint64_t timestamp() const { return draft_.uint64_edit_time; }

 private:
  imcore::Draft draft_;
};

// One stored variant of an uploaded picture: 1 full picture, 2 thumbnail, 4 large picture.
struct VixImage {
  int64_t type = 0;
  std::string uuid;
  int32_t size = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::string url;
};

struct VixImageElem {
  std::string path;
  std::vector<VixImage> imageList;
  int32_t taskId = 0;
};

}  // namespace orlet
