#include "tests/peer/group/GroupPeer.h"

#include <cstdlib>

#include "tests/peer/detail/ProtoWire.h"

namespace peer::group {

namespace {

using peer::detail::BytesField;
using peer::detail::Frame;
using peer::detail::ProtoReader;
using peer::detail::Unframe;
using peer::detail::VarintField;

constexpr const char* kCreate = "group_open_svc.create_group";
constexpr const char* kDestroy = "group_open_svc.destroy_group";
constexpr const char* kJoin = "group_open_svc.apply_join_group";
constexpr const char* kQuit = "group_open_svc.quit_group";
constexpr const char* kInfo = "group_open_svc.get_group_info";
constexpr const char* kList = "group_open_tcp_svc.get_group_list";
constexpr const char* kAVChatRoom = "AVChatRoom";

constexpr std::uint32_t kNoGroup = 10010;
constexpr std::uint32_t kNotMember = 10007;
constexpr std::uint32_t kAlreadyMember = 10013;
constexpr std::uint32_t kOwnerCannotQuit = 10009;
constexpr std::uint32_t kIdTaken = 10025;

// The fields of `message`, in order: (number, varint value, bytes).
struct WireField {
  std::uint32_t number;
  std::uint64_t v;
  std::string bytes;
};
std::vector<WireField> fieldsOf(const std::string& message) {
  std::vector<WireField> out;
  ProtoReader r(message);
  while (!r.done()) {
    WireField f{};
    int type = 0;
    if (!r.field(&f.number, &type, &f.v, &f.bytes)) break;
    out.push_back(f);
  }
  return out;
}
std::optional<WireField> firstOf(const std::vector<WireField>& fields, std::uint32_t number) {
  for (const auto& f : fields)
    if (f.number == number) return f;
  return std::nullopt;
}

std::string result(std::uint32_t code, const std::string& text) {
  if (code == 0) return std::string();
  return BytesField(1, VarintField(1, code) + BytesField(2, text));
}

}  // namespace

GroupPeer::GroupPeer(peer::sso::SsoCommandRouter& router) : router_(router) {
  for (const char* cmd : {kCreate, kDestroy, kJoin, kQuit, kInfo, kList})
    router_.Register(cmd, [this](const peer::sso::SsoRequestFrame& r) { return Handle(r); });
}

void GroupPeer::AddUser(const std::string& identifier, std::uint64_t tinyId) {
  User u;
  u.identifier = identifier;
  u.tinyId = tinyId;
  AddUser(u);
}

void GroupPeer::AddUser(const User& user) {
  std::lock_guard<std::mutex> lock(mu_);
  users_[user.identifier] = user;
}

std::optional<GroupPeer::User> GroupPeer::UserByIdentifier(const std::string& identifier) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = users_.find(identifier);
  if (it == users_.end()) return std::nullopt;
  return it->second;
}

std::vector<GroupPeer::User> GroupPeer::UsersByTinyId(std::uint64_t tinyId) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<User> out;
  for (const auto& [id, u] : users_)
    if (u.tinyId == tinyId) out.push_back(u);
  return out;
}

void GroupPeer::SetFault(const std::string& command, Fault fault, std::uint32_t code,
                         const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_[command] = {fault, {code, text}};
}

void GroupPeer::SetLongPollingKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  key_ = key;
}

std::vector<GroupPeer::Received> GroupPeer::received(const std::string& command) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Received> out;
  for (const auto& r : received_)
    if (r.command == command) out.push_back(r);
  return out;
}

std::optional<GroupPeer::Group> GroupPeer::group(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = groups_.find(id);
  if (it == groups_.end()) return std::nullopt;
  return it->second;
}

peer::sso::SsoAnswer GroupPeer::Handle(const peer::sso::SsoRequestFrame& r) {
  std::string message;
  if (!Unframe(r.body, &message)) message.clear();
  const std::uint64_t account = std::strtoull(r.account.c_str(), nullptr, 10);
  peer::sso::SsoScript script;
  std::string reply;
  {
    std::lock_guard<std::mutex> lock(mu_);
    received_.push_back({r.command, r.account, message});
    auto f = faults_.find(r.command);
    const Fault fault = f == faults_.end() ? Fault::kNone : f->second.first;
    switch (fault) {
      case Fault::kCode:
        script.body = Frame(result(f->second.second.first, f->second.second.second));
        return {{router_.Reply(r, script)}, 0};
      case Fault::kGarbage:
        script.body = Frame("\xff\xff\xff");
        return {{router_.Reply(r, script)}, 0};
      case Fault::kEmpty:
        script.body = Frame("");
        return {{router_.Reply(r, script)}, 0};
      case Fault::kTransport:
        script.retCode = static_cast<std::int32_t>(f->second.second.first);
        script.errMsg = f->second.second.second;
        return {{router_.Reply(r, script)}, 0};
      case Fault::kNoAnswer:
        return {};
      case Fault::kNoSubBody:
      case Fault::kNone:
        break;
    }
    const bool noSub = fault == Fault::kNoSubBody;
    std::uint32_t code = 0;
    std::string text;
    const std::vector<WireField> fields = fieldsOf(message);
    const std::string cmd = r.command;
    if (cmd == kCreate) {
      std::string sub = OnCreate(account, message, &code, &text);
      reply = result(code, text) + (noSub ? "" : BytesField(3, sub));
    } else if (cmd == kJoin) {
      std::string sub = OnJoin(account, message, &code, &text);
      reply = result(code, text) + (noSub || code != 0 ? "" : BytesField(3, sub));
    } else if (cmd == kDestroy || cmd == kQuit) {
      const std::string id = firstOf(fields, 1) ? firstOf(fields, 1)->bytes : "";
      auto g = groups_.find(id);
      if (g == groups_.end()) {
        code = kNoGroup, text = "group not found";
      } else if (cmd == kDestroy) {
        if (g->second.owner != account) {
          code = kNotMember, text = "not the owner";
        } else {
          groups_.erase(g);
        }
      } else if (g->second.owner == account && g->second.type != kAVChatRoom) {
        code = kOwnerCannotQuit, text = "owner cannot quit";
      } else if (!g->second.members.erase(account)) {
        code = kNotMember, text = "not a member";
      } else {
        ++g->second.infoSeq;
      }
      reply = result(code, text);
    } else if (cmd == kInfo) {
      reply = OnInfo(account, message);
    } else if (cmd == kList) {
      reply = noSub ? std::string() : OnList(account, message);
    }
  }
  script.body = Frame(reply);
  return {{router_.Reply(r, script)}, 0};
}

std::string GroupPeer::OnCreate(std::uint64_t account, const std::string& message,
                                std::uint32_t* code, std::string* text) {
  Group g;
  g.owner = account;
  std::string id;
  auto sub = firstOf(fieldsOf(message), 2);
  if (sub) {
    for (const auto& f : fieldsOf(sub->bytes)) {
      if (f.number == 1) g.type = f.bytes;
      if (f.number == 2) g.name = f.bytes;
      if (f.number == 7) id = f.bytes;
      if (f.number == 3) {
        auto m = fieldsOf(f.bytes);
        Member member;
        if (auto role = firstOf(m, 2)) member.role = static_cast<std::uint32_t>(role->v);
        member.joinTime = clock_;
        if (auto tiny = firstOf(m, 1)) g.members[tiny->v] = member;
      }
    }
  }
  if (id.empty()) id = "@TGS#" + std::to_string(nextId_++);
  if (groups_.count(id)) {
    *code = kIdTaken;
    *text = "group id used";
  } else {
    if (g.type != kAVChatRoom) {
      Member owner;
      owner.role = 400;
      owner.joinTime = clock_;
      g.members[account] = owner;
    }
    g.longPollingKey = g.type == kAVChatRoom ? key_ : std::string();
    groups_[id] = g;
  }
  std::string out = BytesField(1, id);
  if (!key_.empty()) out += BytesField(2, key_);
  return out;
}

std::string GroupPeer::OnJoin(std::uint64_t account, const std::string& message,
                              std::uint32_t* code, std::string* text) {
  std::string id;
  if (auto sub = firstOf(fieldsOf(message), 2)) {
    if (auto f = firstOf(fieldsOf(sub->bytes), 1)) id = f->bytes;
  }
  auto g = groups_.find(id);
  if (g == groups_.end()) {
    *code = kNoGroup;
    *text = "group not found";
    return std::string();
  }
  if (g->second.members.count(account)) {
    *code = kAlreadyMember;
    *text = "already group member";
    return std::string();
  }
  if (g->second.type == "Private") {
    g->second.pending.insert(account);
    return VarintField(1, 1);
  }
  Member m;
  m.joinTime = ++clock_;
  m.readSeq = g->second.latestMsgSeq - 1;
  g->second.members[account] = m;
  ++g->second.infoSeq;
  std::string out = VarintField(1, 0);
  if (!g->second.longPollingKey.empty()) out += BytesField(2, g->second.longPollingKey);
  return out;
}

std::string GroupPeer::OnInfo(std::uint64_t account, const std::string& message) {
  const auto fields = fieldsOf(message);
  std::string reply;
  if (auto sub = firstOf(fields, 2)) {
    std::string items;
    const auto body = fieldsOf(sub->bytes);
    std::set<std::uint32_t> wanted;
    if (auto filter = firstOf(body, 2))
      for (const auto& f : fieldsOf(filter->bytes)) wanted.insert(f.number);
    for (const auto& f : body) {
      if (f.number != 1) continue;
      std::string item = BytesField(1, f.bytes);
      auto g = groups_.find(f.bytes);
      if (g == groups_.end()) {
        item += VarintField(2, kNoGroup) + BytesField(18, "group not found");
      } else {
        const Group& gr = g->second;
        if (wanted.count(3)) item += BytesField(3, gr.name);
        if (wanted.count(5)) item += VarintField(5, gr.owner);
        if (wanted.count(6)) item += VarintField(6, gr.infoSeq);
        if (wanted.count(8)) item += VarintField(8, gr.latestMsgSeq);
        if (wanted.count(11)) item += VarintField(11, gr.members.size());
        if (wanted.count(17)) item += BytesField(17, gr.type);
      }
      items += BytesField(1, item);
    }
    reply += BytesField(3, items);
  }
  if (auto sub = firstOf(fields, 5)) {
    const auto body = fieldsOf(sub->bytes);
    const std::string id = firstOf(body, 1) ? firstOf(body, 1)->bytes : "";
    std::string self;
    auto g = groups_.find(id);
    if (g != groups_.end()) {
      auto m = g->second.members.find(account);
      if (m != g->second.members.end()) {
        self = VarintField(1, account) + VarintField(2, m->second.joinTime) +
               VarintField(3, m->second.msgFlag) + VarintField(4, m->second.readSeq) +
               VarintField(5, m->second.role);
      }
    }
    reply += BytesField(6, BytesField(1, id) + BytesField(2, self));
  }
  return reply;
}

std::string GroupPeer::OnList(std::uint64_t account, const std::string& message) {
  // The filter: which item fields and which own-membership fields to return.
  std::set<std::uint32_t> wanted, self;
  if (auto sub = firstOf(fieldsOf(message), 2)) {
    if (auto filter = firstOf(fieldsOf(sub->bytes), 1)) {
      for (const auto& f : fieldsOf(filter->bytes)) {
        wanted.insert(f.number);
        if (f.number == 20)
          for (const auto& g : fieldsOf(f.bytes)) self.insert(g.number);
      }
    }
  }
  std::string items;
  for (const auto& [id, g] : groups_) {
    auto m = g.members.find(account);
    if (m == g.members.end()) continue;
    std::string item = BytesField(1, id);
    if (wanted.count(2)) item += BytesField(2, g.name);
    if (wanted.count(5)) item += VarintField(5, g.infoSeq);
    if (wanted.count(7)) item += VarintField(7, g.latestMsgSeq);
    if (wanted.count(10)) item += VarintField(10, g.members.size());
    if (wanted.count(13)) item += BytesField(13, g.type);
    if (wanted.count(20)) {
      std::string s;
      if (self.count(2)) s += VarintField(2, m->second.joinTime);
      if (self.count(3)) s += VarintField(3, m->second.msgFlag);
      if (self.count(4)) s += VarintField(4, m->second.readSeq);
      if (self.count(5)) s += VarintField(5, m->second.role);
      if (!g.longPollingKey.empty()) s += BytesField(39, g.longPollingKey);
      item += BytesField(20, s);
    }
    items += BytesField(1, item);
  }
  return BytesField(3, items);
}

void GroupPeer::PutGroup(const std::string& id, const Group& group) {
  std::lock_guard<std::mutex> lock(mu_);
  groups_[id] = group;
}

std::optional<std::uint32_t> GroupPeer::TakeMsgSeq(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = groups_.find(id);
  if (it == groups_.end()) return std::nullopt;
  return it->second.latestMsgSeq++;
}

std::optional<std::string> GroupPeer::GroupOfLongPollingKey(const std::string& key) const {
  if (key.empty()) return std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [id, g] : groups_)
    if (g.longPollingKey == key) return id;
  return std::nullopt;
}

}  // namespace peer::group
