#include "imcore/src/messages/msg.h"

#include <cstdlib>
#include <system_error>

#include "imcore/src/ctx.h"
#include "imcore/src/messages/elem.h"
#include "imcore/src/messages/msg_builder.h"
#include "imcore/src/utils.h"

namespace imcore {
namespace {

std::mutex& MsgRandomSourceMutex() {
  static std::mutex mu;
  return mu;
}

// Never destroyed: messages are made on the core's threads while the process exits.
MsgNode::RandomSource& MsgRandomSourceSlot() {
  static auto* const source = new MsgNode::RandomSource;
  return *source;
}

// A non-zero draw from the random device (or the test source); throws std::system_error when the
// source cannot be read.
uint32_t DrawNonZeroRandom() {
  MsgNode::RandomSource source;
  {
    std::lock_guard<std::mutex> lock(MsgRandomSourceMutex());
    source = MsgRandomSourceSlot();
  }
  for (;;) {
    uint32_t value = source ? source() : GetRandomU32(GetRandomDevice());
    if (value != 0) return value;
  }
}

}  // namespace

void MsgNode::SetRandomSourceForTesting(RandomSource source) {
  std::lock_guard<std::mutex> lock(MsgRandomSourceMutex());
  MsgRandomSourceSlot() = std::move(source);
}

MsgNode::MsgNode() {
  // The value the increment itself returns, so two threads never share a counter value.
  uint64_t counter = AtomicIncrement(GetProcessStartTime()) & 0xffffu;
  int64_t now = IMCoreCtx::GetInstance().GetTime();
  uint64_t random_part;
  try {
    random_part = DrawNonZeroRandom() & 0xffffu;
  } catch (const std::system_error&) {
    random_part = static_cast<uint64_t>(now + std::rand()) & 0xffffu;
  }
  record_.set_status(1);
  record_.set_is_self(true);
  record_.set_seq(counter);
  record_.set_rand(counter << 16 | random_part);
  record_.set_client_time(now);
  record_.set_priority(2);
  record_.set_msg_option(1);
  record_.set_flag(0);
  record_.set_server_time(0);
  IMLOG(kLogInfo, "new MsgNode: %llu|%llu|%llu", static_cast<unsigned long long>(record_.seq()),
        static_cast<unsigned long long>(record_.rand()),
        static_cast<unsigned long long>(record_.client_time()));
}

Msg Msg::NewMsg() { return Msg(std::make_shared<MsgNode>()); }

SessionPtr Msg::GetSession() const {
  if (!msg_) return nullptr;
  std::lock_guard<std::mutex> lock(msg_->mutex());
  return msg_->session();
}

std::string Msg::GetSender() const {
  if (!msg_) return std::string();
  std::lock_guard<std::mutex> lock(msg_->mutex());
  return msg_->record().sender();
}

int32_t Msg::GetStatus() const {
  if (!msg_) return 1;
  std::lock_guard<std::mutex> lock(msg_->mutex());
  return msg_->record().status();
}

bool Msg::IsSelf() const {
  if (!msg_) return false;
  std::lock_guard<std::mutex> lock(msg_->mutex());
  return msg_->record().is_self();
}

uint64_t Msg::GetSeq() const {
  if (!msg_) return 0;
  std::lock_guard<std::mutex> lock(msg_->mutex());
  return msg_->record().seq();
}

uint64_t Msg::GetRand() const {
  if (!msg_) return 0;
  std::lock_guard<std::mutex> lock(msg_->mutex());
  return msg_->record().rand();
}

int64_t Msg::GetTime() const {
  if (!msg_) return 0;
  std::lock_guard<std::mutex> lock(msg_->mutex());
  return msg_->MsgTime();
}

uint64_t Msg::GetFlag() const {
  if (!msg_) return 0;
  std::lock_guard<std::mutex> lock(msg_->mutex());
  return msg_->record().flag();
}

bool Msg::HasGap() const { return GetFlag() == 1; }

std::string Msg::GetMsgId() const {
  return string_format("%llu", static_cast<unsigned long long>(GetRand()));
}

uint64_t Msg::uniqueid() const {
  if (!msg_) return 0;
  std::lock_guard<std::mutex> lock(msg_->mutex());
  const SessionPtr& session = msg_->session();
  if (!session) {
    IMLOG(kLogError, "invalid session!");
    return 0;
  }
  const pb::Msg& record = msg_->record();
  switch (session->type()) {
    case 1:
    case 3:
      return static_cast<uint64_t>(msg_->MsgTime()) << 32 | record.rand();
    case 2:
      return record.seq() << 32 | record.rand();
    default:
      IMLOG(kLogError, "invalid session!");
      return 0;
  }
}

uint64_t Msg::GetElemCount() const {
  if (!msg_) return 0;
  std::lock_guard<std::mutex> lock(msg_->mutex());
  return static_cast<uint64_t>(msg_->record().elems_size());
}

int32_t Msg::GetElemType(uint64_t index) const {
  if (!msg_) return 0;
  std::lock_guard<std::mutex> lock(msg_->mutex());
  if (index >= static_cast<uint64_t>(msg_->record().elems_size())) return 0;
  return msg_->record().elems(static_cast<int>(index)).type();
}

void Msg::AddElem(const Elem& elem) {
  if (!msg_) return;
  pb::Msg::Elem built = MsgBuilder::BuildPBElem(elem);
  std::lock_guard<std::mutex> lock(msg_->mutex());
  *msg_->record().add_elems() = std::move(built);
}

Elem Msg::GetElem(uint64_t index) const {
  if (!msg_) return Elem();
  // The element is copied under the lock: an upload writes its URLs on the "Task" queue.
  pb::Msg::Elem copy;
  SessionPtr session;
  std::string identifier;
  uint32_t time;
  {
    std::lock_guard<std::mutex> lock(msg_->mutex());
    if (index >= static_cast<uint64_t>(msg_->record().elems_size())) return Elem();
    copy = msg_->record().elems(static_cast<int>(index));
    session = msg_->session();
    identifier = msg_->identifier();
    time = static_cast<uint32_t>(msg_->record().server_time());
  }
  return MsgBuilder::BuildElem(copy, time, identifier, session);
}

int32_t Msg::GetCustomInt() const {
  if (!msg_) return 0;
  std::lock_guard<std::mutex> lock(msg_->mutex());
  return msg_->record().custom_int();
}

std::string Msg::GetCustomData() const {
  if (!msg_) return std::string();
  std::lock_guard<std::mutex> lock(msg_->mutex());
  return msg_->record().custom_data();
}

int32_t Msg::GetPriority() const {
  if (!msg_) return 2;
  std::lock_guard<std::mutex> lock(msg_->mutex());
  int32_t priority = msg_->record().priority();
  return priority == 0 ? 2 : priority;
}

}  // namespace imcore
