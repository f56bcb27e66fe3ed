#include "orlet/VixMessage.h"

#include <cstring>

#include "imcore/src/msg.h"

namespace orlet {

std::string cText(const std::string& bytes) {
  const size_t zero = bytes.find('\0');
  return zero == std::string::npos ? bytes : bytes.substr(0, zero);
}

VixMessage::VixMessage() : msg_(std::make_shared<imcore::MsgNode>(imcore::pb::Msg(), nullptr)) {}

int32_t VixMessage::status() const { return msg_ ? msg_->record().status() : 0; }
bool VixMessage::isSelf() const { return msg_ && msg_->record().is_self(); }
bool VixMessage::isReaded() const { return msg_ && msg_->record().is_read(); }
std::string VixMessage::sender() const { return msg_ ? msg_->record().sender() : std::string(); }
std::string VixMessage::msgId() const { return std::to_string(rand()); }
uint64_t VixMessage::seq() const { return msg_ ? msg_->record().seq() : 0; }
uint64_t VixMessage::rand() const { return msg_ ? msg_->record().rand() : 0; }
int64_t VixMessage::time() const { return msg_ ? msg_->MsgTime() : 0; }

int32_t VixMessage::getPriority() const {
  const int32_t p = msg_ ? msg_->record().priority() : 0;
  return p == 0 ? 2 : p;
}

void VixMessage::setPriority(int32_t priority) {
  if (msg_) msg_->record().set_priority(priority);
}

int32_t VixMessage::sessionType() const {
  return msg_ && msg_->session() ? msg_->session()->type() : 0;
}

std::string VixMessage::sessionId() const {
  return msg_ && msg_->session() ? msg_->session()->sid() : std::string();
}

int32_t VixMessageDraft::setUserData(const std::string& data) {
  if (data.empty()) return 1;
  draft_.user_define = data;
  return 0;
}

std::optional<std::string> VixMessageDraft::getUserData() const {
  if (draft_.user_define.empty()) return std::nullopt;
  return draft_.user_define;
}

}  // namespace orlet
