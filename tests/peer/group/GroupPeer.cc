/*
 * Plays the group service for tests: it keeps groups, members and join or invite requests in
 * memory and answers commands from that state. A request enters at Handle, which strips the
 * framing; Serve records it, applies a planted fault or picks the matching On method, and Handle
 * frames the outcome or turns it into a transport error. The On methods expect their caller to
 * hold mu_, and those that can refuse do so through a code and a text that the caller has preset
 * to success. clock_ is a counter, not real time, and gives joins and requests their order.
 */
#include "tests/peer/group/GroupPeer.h"

#include <algorithm>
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
constexpr const char* kInvite = "group_open_svc.invite_join_group_member";
constexpr const char* kDeleteMembers = "group_open_svc.delete_group_member";
constexpr const char* kHandleJoin = "group_open_svc.handle_apply_join_group_request";
constexpr const char* kHandleInvite = "group_open_svc.handle_invite_join_group_request";
constexpr const char* kGetPendency = "group_open_svc.get_pendency";
constexpr const char* kReportPendency = "group_open_svc.report_pendency";
constexpr const char* kModifyBase = "group_open_svc.modify_group_base_info";
constexpr const char* kChangeOwner = "group_open_svc.change_group_owner";
constexpr const char* kModifyMember = "group_open_svc.modify_group_member_info";

constexpr std::uint32_t kNoGroup = 10010;
// Also the answer to a member who lacks the needed rights, such as a destroy by someone other than
// the owner; only the text tells the cases apart.
constexpr std::uint32_t kNotMember = 10007;
constexpr std::uint32_t kAlreadyMember = 10013;
constexpr std::uint32_t kOwnerCannotQuit = 10009;
constexpr std::uint32_t kIdTaken = 10025;
constexpr std::uint32_t kBadAuth = 10006;
constexpr std::uint32_t kNoRequest = 10008;
constexpr std::uint32_t kTargetNotMember = 10011;
// The role values must stay ordered, since the rights checks compare with `role >= kAdminRole`.
constexpr std::uint32_t kOwnerRole = 400;
constexpr std::uint32_t kAdminRole = 300;
constexpr std::uint32_t kMemberRole = 200;

// The fields of `message`, in order: (number, varint value, bytes).
struct WireField {
  // The wire type is not kept, so a reader picks `v` or `bytes` by the field number it expects.
  std::uint32_t number;
  std::uint64_t v;
  std::string bytes;
};
// Stops at the first field that cannot be read and returns those before it, so a damaged message
// is served as a shorter one rather than refused. Nested messages are read by calling this again
// on a field's `bytes`.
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
// Returns a copy, so the result stays valid when `fields` is a temporary, as in
// `firstOf(fieldsOf(message), 2)`. Later repeats of the number are ignored.
std::optional<WireField> firstOf(const std::vector<WireField>& fields, std::uint32_t number) {
  for (const auto& f : fields)
    if (f.number == number) return f;
  return std::nullopt;
}

// Success is shown by leaving field 1 out altogether. A failure such as 10010 becomes field 1
// holding the code as its field 1 and the text as its field 2.
std::string result(std::uint32_t code, const std::string& text) {
  if (code == 0) return std::string();
  return BytesField(1, VarintField(1, code) + BytesField(2, text));
}

}  // namespace

// The handlers capture `this`, so the peer must stay alive for as long as the router can call
// them.
GroupPeer::GroupPeer(peer::sso::SsoCommandRouter& router) : router_(router) {
  for (const std::string& cmd : Commands())
    router_.Register(cmd, [this](const peer::sso::SsoRequestFrame& r) { return Handle(r); });
}

void GroupPeer::AddUser(const std::string& identifier, std::uint64_t tinyId) {
  User u;
  u.identifier = identifier;
  u.tinyId = tinyId;
  AddUser(u);
}

// Users are keyed by identifier, so adding the same one again replaces the earlier entry.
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

// Returns a list because nothing stops several identifiers from sharing one tiny id.
std::vector<GroupPeer::User> GroupPeer::UsersByTinyId(std::uint64_t tinyId) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<User> out;
  for (const auto& [id, u] : users_)
    if (u.tinyId == tinyId) out.push_back(u);
  return out;
}

// Each command has one fault, which is not used up: it bends every later request until another
// call replaces it, and kNone brings back normal answers. Only kCode and kTransport read the code
// and text.
void GroupPeer::SetFault(const std::string& command, Fault fault, std::uint32_t code,
                         const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_[command] = {fault, {code, text}};
}

// Groups copy the key when they are created, so a change here reaches only rooms created
// afterwards.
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

// Hands out a copy, so a test can inspect it while requests go on changing the stored group.
std::optional<GroupPeer::Group> GroupPeer::group(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = groups_.find(id);
  if (it == groups_.end()) return std::nullopt;
  return it->second;
}

peer::sso::SsoAnswer GroupPeer::Handle(const peer::sso::SsoRequestFrame& r) {
  std::string message;
  // A body that cannot be unframed is still served, as an empty message, so it shows up in
  // received() and gets an ordinary answer.
  if (!Unframe(r.body, &message)) message.clear();
  // An account that does not start with a number becomes 0.
  const std::uint64_t account = std::strtoull(r.account.c_str(), nullptr, 10);
  const Outcome out = Serve(r.command, account, message);
  peer::sso::SsoScript script;
  switch (out.kind) {
    case Outcome::Kind::kNoAnswer:
      return {};
    case Outcome::Kind::kTransport:
      script.retCode = out.code;
      script.errMsg = out.text;
      return {{router_.Reply(r, script)}, 0};
    case Outcome::Kind::kReply:
      break;
  }
  // Even the garbage of a fault is framed properly here, so what fails at the receiver is the
  // message and not the frame around it.
  script.body = Frame(out.message);
  return {{router_.Reply(r, script)}, 0};
}

// Serves one command under a single hold of mu_, so its checks and changes cannot mix with another
// request's. Faults are settled before any handler runs: a faulted request is recorded but changes
// nothing, except under kNoSubBody, where the command runs and the fault reaches only the answer.
GroupPeer::Outcome GroupPeer::Serve(const std::string& command, std::uint64_t account,
                                    const std::string& message) {
  Outcome out;
  std::string reply;
  std::shared_ptr<const QuitObserver> quit;  // set once a quit succeeded
  std::string quitGroup;
  {
    std::lock_guard<std::mutex> lock(mu_);
    received_.push_back({command, std::to_string(account), message});
    auto f = faults_.find(command);
    const Fault fault = f == faults_.end() ? Fault::kNone : f->second.first;
    switch (fault) {
      case Fault::kCode:
        out.message = result(f->second.second.first, f->second.second.second);
        return out;
      case Fault::kGarbage:
        // Each byte has its high bit set, so the varint that should be the first field tag never
        // ends and no protobuf reader can accept it.
        out.message = "\xff\xff\xff";
        return out;
      case Fault::kEmpty:
        return out;
      case Fault::kTransport:
        out.kind = Outcome::Kind::kTransport;
        out.code = static_cast<std::int32_t>(f->second.second.first);
        out.text = f->second.second.second;
        return out;
      case Fault::kNoAnswer:
        out.kind = Outcome::Kind::kNoAnswer;
        return out;
      case Fault::kNoSubBody:
      case Fault::kNone:
        break;
    }
    const bool noSub = fault == Fault::kNoSubBody;
    std::uint32_t code = 0;
    std::string text;
    const std::vector<WireField> fields = fieldsOf(message);
    const std::string& cmd = command;
    if (cmd == kCreate) {
      std::string sub = OnCreate(account, message, &code, &text);
      reply = result(code, text) + (noSub ? "" : BytesField(3, sub));
    } else if (cmd == kJoin) {
      // Unlike create, a refused join leaves field 3 out, since OnJoin has no data to give then.
      std::string sub = OnJoin(account, message, &code, &text);
      reply = result(code, text) + (noSub || code != 0 ? "" : BytesField(3, sub));
    } else if (cmd == kDestroy || cmd == kQuit) {
      // Destroy and quit carry the group id directly in field 1, while create and join wrap their
      // fields in a nested message in field 2.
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
        // Sharing the observer keeps it alive for the call below even if SetQuitObserver replaces
        // it in between.
        quit = quitObserver_;
        quitGroup = id;
      }
      reply = result(code, text);
    } else if (cmd == kInfo) {
      reply = OnInfo(account, message);
    } else if (cmd == kList) {
      reply = noSub ? std::string() : OnList(account, message);
    } else {
      ServeChange(cmd, account, message, noSub, &reply);
    }
  }
  // Runs after mu_ is released, because an observer that calls back into this peer would otherwise
  // deadlock. The second test skips an observer set to an empty function.
  if (quit && *quit) (*quit)(account, quitGroup);
  out.message = reply;
  return out;
}

void GroupPeer::SetQuitObserver(QuitObserver observer) {
  std::lock_guard<std::mutex> lock(mu_);
  quitObserver_ = std::make_shared<const QuitObserver>(std::move(observer));
}

// Builds the group from the nested message in field 2 and stores it only if its id is free. The
// reply names the id in either case, since the requester may have left the choice to the service.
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
        // Founding members take the current time without moving the clock on, so they all share
        // one join time.
        member.joinTime = clock_;
        // An entry without a tiny id is dropped, and a repeated tiny id keeps the last entry.
        if (auto tiny = firstOf(m, 1)) g.members[tiny->v] = member;
      }
    }
  }
  // With nextId_ at 5 this gives "@TGS#5" and leaves 6. A generated id can meet one already stored
  // by a test; that create is then refused and the next one tries the following number.
  if (id.empty()) id = "@TGS#" + std::to_string(nextId_++);
  if (groups_.count(id)) {
    *code = kIdTaken;
    *text = "group id used";
  } else {
    // Done after the listed members are read, so the creator ends up with the owner role even if
    // the list gave them another. An AVChatRoom starts with only the members listed.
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

// A "Private" group turns the apply into a request for its owner and answers 1 in field 1; the
// other types add the caller at once and answer 0.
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
    Request req;
    req.groupId = id;
    req.from = account;
    req.to = g->second.owner;
    req.type = 0;
    // Advancing first makes the time nonzero, so AddRequestLocked keeps it instead of assigning
    // its own.
    req.addTime = ++clock_;
    // OnHandleRequest wants this token back from the owner; the counter makes it differ for each
    // apply.
    req.auth = "auth-" + std::to_string(nextAuth_++);
    if (auto sub = firstOf(fieldsOf(message), 2)) {
      if (auto f = firstOf(fieldsOf(sub->bytes), 2)) req.requestMsg = f->bytes;
    }
    AddRequestLocked(req);
    return VarintField(1, 1);
  }
  Member m;
  m.joinTime = ++clock_;
  // latestMsgSeq is the number the next message will get, as TakeMsgSeq shows, so one less is the
  // last message already sent. With 8 stored, the newcomer counts as having read up to 7 and
  // starts with nothing unread.
  m.readSeq = g->second.latestMsgSeq - 1;
  g->second.members[account] = m;
  ++g->second.infoSeq;
  std::string out = VarintField(1, 0);
  if (!g->second.longPollingKey.empty()) out += BytesField(2, g->second.longPollingKey);
  return out;
}

// Answers two independent questions, either or both of which may be asked: field 2 asks about a
// list of groups and is answered in field 3, and field 5 asks for the caller's own membership in
// one group and is answered in field 6. Failures show up inside these parts, so there is no
// overall result code.
std::string GroupPeer::OnInfo(std::uint64_t account, const std::string& message) {
  const auto fields = fieldsOf(message);
  std::string reply;
  if (auto sub = firstOf(fields, 2)) {
    std::string items;
    const auto body = fieldsOf(sub->bytes);
    // Only the presence of a number in the filter counts, not its value, and it is the same number
    // the reply item uses. Without a filter, a found group's item holds just its id.
    std::set<std::uint32_t> wanted;
    if (auto filter = firstOf(body, 2))
      for (const auto& f : fieldsOf(filter->bytes)) wanted.insert(f.number);
    for (const auto& f : body) {
      if (f.number != 1) continue;
      std::string item = BytesField(1, f.bytes);
      auto g = groups_.find(f.bytes);
      if (g == groups_.end()) {
        // An unknown group gets an error inside its own item, so one bad id does not spoil the
        // rest and the items still match the asked ids in order.
        item += VarintField(2, kNoGroup) + BytesField(18, "group not found");
      } else {
        const Group& gr = g->second;
        if (wanted.count(3)) item += BytesField(3, gr.name);
        if (wanted.count(5)) item += VarintField(5, gr.owner);
        if (wanted.count(6)) item += VarintField(6, gr.infoSeq);
        if (wanted.count(8)) item += VarintField(8, gr.latestMsgSeq);
        if (wanted.count(11)) item += VarintField(11, gr.members.size());
        if (wanted.count(12)) item += VarintField(12, gr.maxMemberNum);
        if (wanted.count(13)) item += BytesField(13, gr.notification);
        if (wanted.count(14)) item += BytesField(14, gr.introduction);
        if (wanted.count(15)) item += BytesField(15, gr.faceUrl);
        if (wanted.count(16)) item += VarintField(16, gr.addOption);
        if (wanted.count(17)) item += BytesField(17, gr.type);
        // Asking for 40 returns all custom entries, one field 40 per key.
        for (const auto& [k, v] : gr.custom)
          if (wanted.count(40)) item += BytesField(40, BytesField(1, k) + BytesField(2, v));
      }
      items += BytesField(1, item);
    }
    reply += BytesField(3, items);
  }
  if (auto sub = firstOf(fields, 5)) {
    const auto body = fieldsOf(sub->bytes);
    const std::string id = firstOf(body, 1) ? firstOf(body, 1)->bytes : "";
    // Stays empty for an unknown group or a non-member; field 6 is still sent then, with the id
    // and an empty membership.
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

// Lists the groups whose member map holds the account, so an owner who is not enlisted does not
// see the group. The field numbers are not those of OnInfo: the type, for example, is 13 here and
// 17 there.
std::string GroupPeer::OnList(std::uint64_t account, const std::string& message) {
  // The filter: which item fields and which own-membership fields to return.
  std::set<std::uint32_t> wanted, self;
  if (auto sub = firstOf(fieldsOf(message), 2)) {
    if (auto filter = firstOf(fieldsOf(sub->bytes), 1)) {
      for (const auto& f : fieldsOf(filter->bytes)) {
        wanted.insert(f.number);
        // Field 20 is itself a filter, so its inner numbers are gathered separately; 5 means the
        // role there but infoSeq outside.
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
      // Goes out whenever field 20 is asked for, whether or not the inner filter names it.
      if (!g.longPollingKey.empty()) s += BytesField(39, g.longPollingKey);
      item += BytesField(20, s);
    }
    items += BytesField(1, item);
  }
  return BytesField(3, items);
}

// Stores the group exactly as given, replacing one with the same id: no owner is enlisted and no
// sequence is moved.
void GroupPeer::PutGroup(const std::string& id, const Group& group) {
  std::lock_guard<std::mutex> lock(mu_);
  groups_[id] = group;
}

// Hands out the number for a new message and moves on: with 5 stored it returns 5 and leaves 6.
// The join code relies on this when it sets readSeq.
std::optional<std::uint32_t> GroupPeer::TakeMsgSeq(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = groups_.find(id);
  if (it == groups_.end()) return std::nullopt;
  return it->second.latestMsgSeq++;
}

// ---- changes ----

std::vector<std::string> GroupPeer::Commands() {
  // The constructor registers just these, so a new command needs an entry here as well as a branch
  // in Serve or ServeChange.
  return {kCreate,      kDestroy,        kJoin,          kQuit,        kInfo,
          kList,        kInvite,         kDeleteMembers, kHandleJoin,  kHandleInvite,
          kGetPendency, kReportPendency, kModifyBase,    kChangeOwner, kModifyMember};
}

// For callers that do not hold mu_. OnJoin runs with it held and must use AddRequestLocked, as
// locking a std::mutex twice on one thread is not allowed.
GroupPeer::Request GroupPeer::AddRequest(Request request) {
  std::lock_guard<std::mutex> lock(mu_);
  return AddRequestLocked(std::move(request));
}

GroupPeer::Request GroupPeer::AddRequestLocked(Request request) {
  // A zero addTime asks for the next clock value; the returned copy tells the caller which time
  // was given. Another value is kept and does not move the clock.
  if (request.addTime == 0) request.addTime = ++clock_;
  requests_.push_back(request);
  return request;
}

std::vector<GroupPeer::Request> GroupPeer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::uint64_t GroupPeer::readTime(std::uint64_t account) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = readTimes_.find(account);
  return it == readTimes_.end() ? 0 : it->second;
}

// Handles the commands that Serve does not handle itself, with mu_ already held. It returns false
// for an unknown command and leaves the reply untouched, which Serve then sends as an empty
// message.
bool GroupPeer::ServeChange(const std::string& cmd, std::uint64_t account,
                            const std::string& message, bool noSub, std::string* reply) {
  std::uint32_t code = 0;
  std::string text;
  std::string sub;
  bool hasSub = false;
  if (cmd == kInvite) {
    sub = OnInvite(account, message, &code, &text);
    hasSub = true;
  } else if (cmd == kDeleteMembers) {
    sub = OnDeleteMembers(account, message, &code, &text);
    hasSub = true;
  } else if (cmd == kHandleJoin || cmd == kHandleInvite) {
    // Applies (type 0) and invitations (type 1) share one handler, which uses the type to find the
    // request and to tell who joins.
    OnHandleRequest(cmd == kHandleJoin ? 0 : 1, account, message, &code, &text);
  } else if (cmd == kGetPendency) {
    *reply = OnGetPendency(account, message);
    return true;
  } else if (cmd == kReportPendency) {
    OnReportPendency(account, message);
  } else if (cmd == kModifyBase) {
    OnModifyBaseInfo(account, message, &code, &text);
  } else if (cmd == kChangeOwner) {
    OnChangeOwner(account, message, &code, &text);
  } else if (cmd == kModifyMember) {
    OnModifyMemberInfo(account, message, &code, &text);
  } else {
    return false;
  }
  *reply = result(code, text);
  // Only invite and delete have data to return, and it goes out only on success.
  if (hasSub && code == 0 && !noSub) *reply += BytesField(3, sub);
  return true;
}

// Adds known users straight away, without a request to accept, and reports on each target: 1
// added, 2 already a member, 3 unknown user. The caller must be in the member map; owning the
// group is not enough.
std::string GroupPeer::OnInvite(std::uint64_t account, const std::string& message,
                                std::uint32_t* code, std::string* text) {
  std::string id;
  std::vector<std::uint64_t> tinyIds;
  if (auto sub = firstOf(fieldsOf(message), 2)) {
    for (const auto& f : fieldsOf(sub->bytes)) {
      if (f.number == 1) id = f.bytes;
      if (f.number == 2) {
        auto tiny = firstOf(fieldsOf(f.bytes), 1);
        // A target without a tiny id is kept as 0, so the reply still has one entry per target.
        tinyIds.push_back(tiny ? tiny->v : 0);
      }
    }
  }
  auto g = groups_.find(id);
  if (g == groups_.end()) {
    *code = kNoGroup, *text = "group not found";
    return std::string();
  }
  if (!g->second.members.count(account)) {
    *code = kNotMember, *text = "not a member";
    return std::string();
  }
  std::string joined;
  bool changed = false;
  for (std::uint64_t tiny : tinyIds) {
    std::uint32_t r = 1;
    bool known = false;
    for (const auto& [ident, u] : users_) known = known || u.tinyId == tiny;
    // Membership is tested before the user list, so a member who was never added as a user still
    // gives 2. Targets added earlier in this loop count too: a new user named twice gets 1 and
    // then 2.
    if (g->second.members.count(tiny)) {
      r = 2;
    } else if (!known) {
      r = 3;
    } else {
      Member m;
      m.joinTime = ++clock_;
      m.readSeq = g->second.latestMsgSeq - 1;
      g->second.members[tiny] = m;
      changed = true;
    }
    joined += BytesField(2, VarintField(1, tiny) + VarintField(2, r));
  }
  // Raised once per request however many joined, and not at all if nobody did.
  if (changed) ++g->second.infoSeq;
  return BytesField(1, id) + joined;
}

// Lets the owner or an admin remove members and reports 1 or 0 for each target, so asking for a
// non-member is not an error.
std::string GroupPeer::OnDeleteMembers(std::uint64_t account, const std::string& message,
                                       std::uint32_t* code, std::string* text) {
  std::string id;
  std::vector<std::uint64_t> tinyIds;
  if (auto sub = firstOf(fieldsOf(message), 2)) {
    for (const auto& f : fieldsOf(sub->bytes)) {
      if (f.number == 1) id = f.bytes;
      if (f.number == 2) tinyIds.push_back(f.v);
    }
  }
  auto g = groups_.find(id);
  if (g == groups_.end()) {
    *code = kNoGroup, *text = "group not found";
    return std::string();
  }
  // The rights are worked out before the loop, because an admin may remove themselves and that
  // erase would leave `self` dangling. An owner counts as manager even when missing from the
  // member map.
  auto self = g->second.members.find(account);
  const bool manager = g->second.owner == account ||
                       (self != g->second.members.end() && self->second.role >= kAdminRole);
  if (!manager) {
    *code = kNotMember, *text = "not the owner or an admin";
    return std::string();
  }
  std::string deleted;
  bool changed = false;
  for (std::uint64_t tiny : tinyIds) {
    // The owner is never removed, whoever asks; admins can be. A target named twice gives 1 and
    // then 0.
    const bool removed = tiny != g->second.owner && g->second.members.erase(tiny) > 0;
    changed = changed || removed;
    deleted += BytesField(2, VarintField(1, tiny) + VarintField(2, removed ? 1 : 0));
  }
  if (changed) ++g->second.infoSeq;
  return BytesField(1, id) + deleted;
}

// Settles one open request. The caller must be the one it is addressed to: the owner for an apply
// as OnJoin makes it, the invited account for an invitation.
void GroupPeer::OnHandleRequest(std::uint32_t type, std::uint64_t account,
                                const std::string& message, std::uint32_t* code,
                                std::string* text) {
  std::string id, auth, msg;
  std::uint64_t from = 0, decision = 0;
  if (auto sub = firstOf(fieldsOf(message), 2)) {
    for (const auto& f : fieldsOf(sub->bytes)) {
      if (f.number == 1) id = f.bytes;
      if (f.number == 2) from = f.v;
      if (f.number == 3) decision = f.v;
      if (f.number == 4) auth = f.bytes;
      if (f.number == 6) msg = f.bytes;
    }
  }
  auto g = groups_.find(id);
  if (g == groups_.end()) {
    *code = kNoGroup, *text = "group not found";
    return;
  }
  // Points into requests_, so nothing may be added to that vector while it is in use.
  Request* found = nullptr;
  for (auto& r : requests_) {
    // Asking for handleStatus 0 means a request can be settled only once; a second try finds
    // nothing and gets kNoRequest. If several match, the earliest added is taken.
    if (r.groupId == id && r.type == type && r.from == from && r.to == account &&
        r.handleStatus == 0) {
      found = &r;
      break;
    }
  }
  if (!found) {
    *code = kNoRequest, *text = "no pending request";
    return;
  }
  // Checked before anything is written, so a wrong token leaves the request open for another try.
  if (found->auth != auth) {
    *code = kBadAuth, *text = "auth mismatch";
    return;
  }
  found->handleStatus = 1;
  found->handleResult = static_cast<std::uint32_t>(decision);
  found->handledMsg = msg;
  // Only 1 accepts; every other value refuses.
  if (decision == 1) {
    // For an apply from 7 to owner 3 the joiner is 7, the sender. For an invitation from 3 to 7 it
    // is again 7, but now as the account that answers.
    const std::uint64_t joiner = type == 0 ? from : account;
    g->second.pending.erase(joiner);
    // The joiner may have become a member in the meantime, for example through OnInvite; their
    // join time and role are then left alone.
    if (!g->second.members.count(joiner)) {
      Member m;
      m.joinTime = ++clock_;
      m.readSeq = g->second.latestMsgSeq - 1;
      g->second.members[joiner] = m;
      ++g->second.infoSeq;
    }
  } else if (type == 0) {
    g->second.pending.erase(from);
  }
}

// Pages through the requests the account sent or received, newest first. Field 3 is the time to
// start from (0: the newest) and field 4 the page size (0: no limit). With times 9, 7, 4, 2 and a
// size of 2, the first page holds 9 and 7 and names 4 as next; starting from 4 gives 4 and 2, and
// next is 0, the end.
std::string GroupPeer::OnGetPendency(std::uint64_t account, const std::string& message) {
  std::uint64_t start = 0, count = 0;
  for (const auto& f : fieldsOf(message)) {
    if (f.number == 3) start = f.v;
    if (f.number == 4) count = f.v;
  }
  std::vector<const Request*> mine;
  for (const auto& r : requests_)
    if (r.to == account || r.from == account) mine.push_back(&r);
  // The stable sort keeps requests of equal time in the order they were added, so repeated calls
  // page alike.
  std::stable_sort(mine.begin(), mine.end(),
                   [](const Request* a, const Request* b) { return a->addTime > b->addTime; });
  // The count test keeps operator[] from creating an entry for an account that never reported.
  const std::uint64_t read = readTimes_.count(account) ? readTimes_[account] : 0;
  std::uint32_t unread = 0;
  // Counts over all requests and not just this page. Those the account sent are left out, and
  // settled ones still count until the read time passes them.
  for (const Request* r : mine)
    if (r->to == account && r->addTime > read) ++unread;
  std::string items;
  std::uint64_t next = 0;
  std::uint64_t taken = 0;
  for (const Request* r : mine) {
    // The start time itself is included, because `next` names the first request not yet sent.
    if (start != 0 && r->addTime > start) continue;
    if (count != 0 && taken == count) {
      next = r->addTime;
      break;
    }
    ++taken;
    std::string item = BytesField(1, r->groupId) + VarintField(2, r->from) + VarintField(3, r->to) +
                       VarintField(4, r->addTime) + VarintField(5, r->type) +
                       VarintField(6, r->handleStatus) + VarintField(7, r->handleResult) +
                       BytesField(8, r->requestMsg) + BytesField(10, r->handledMsg) +
                       BytesField(13, r->auth);
    items += BytesField(2, item);
  }
  return items + VarintField(3, next) + VarintField(4, read) + VarintField(5, unread);
}

// The time is stored as given, even if it is earlier than the one before; without field 2 nothing
// changes.
void GroupPeer::OnReportPendency(std::uint64_t account, const std::string& message) {
  if (auto f = firstOf(fieldsOf(message), 2)) readTimes_[account] = f->v;
}

// Any member may change the base info, and so may an owner who is not enlisted. Only the fields
// present in the request are written, so an empty string clears a value while an absent field
// keeps it.
void GroupPeer::OnModifyBaseInfo(std::uint64_t account, const std::string& message,
                                 std::uint32_t* code, std::string* text) {
  const auto fields = fieldsOf(message);
  const std::string id = firstOf(fields, 1) ? firstOf(fields, 1)->bytes : "";
  auto g = groups_.find(id);
  if (g == groups_.end()) {
    *code = kNoGroup, *text = "group not found";
    return;
  }
  if (!g->second.members.count(account) && g->second.owner != account) {
    *code = kNotMember, *text = "not a member";
    return;
  }
  Group& gr = g->second;
  if (auto info = firstOf(fields, 2)) {
    for (const auto& f : fieldsOf(info->bytes)) {
      if (f.number == 1) gr.name = f.bytes;
      if (f.number == 2) gr.notification = f.bytes;
      if (f.number == 3) gr.introduction = f.bytes;
      if (f.number == 4) gr.faceUrl = f.bytes;
      if (f.number == 8) gr.addOption = static_cast<std::uint32_t>(f.v);
      if (f.number == 9) gr.maxMemberNum = static_cast<std::uint32_t>(f.v);
      // Both lists are merged key by key: a named key is set, to an empty string if no value came,
      // and the others stay.
      if (f.number == 40 || f.number == 50) {
        const auto kv = fieldsOf(f.bytes);
        const std::string k = firstOf(kv, 1) ? firstOf(kv, 1)->bytes : "";
        const std::string v = firstOf(kv, 2) ? firstOf(kv, 2)->bytes : "";
        (f.number == 40 ? gr.custom : gr.system)[k] = v;
      }
    }
  }
  // Goes up for every accepted request, even one that names no field.
  ++gr.infoSeq;
}

void GroupPeer::OnChangeOwner(std::uint64_t account, const std::string& message,
                              std::uint32_t* code, std::string* text) {
  const auto fields = fieldsOf(message);
  const std::string id = firstOf(fields, 1) ? firstOf(fields, 1)->bytes : "";
  const std::uint64_t next = firstOf(fields, 2) ? firstOf(fields, 2)->v : 0;
  auto g = groups_.find(id);
  if (g == groups_.end()) {
    *code = kNoGroup, *text = "group not found";
    return;
  }
  Group& gr = g->second;
  if (gr.owner != account) {
    *code = kNotMember, *text = "not the owner";
    return;
  }
  // The new owner must already be a member; this is tested only after the caller has proved to be
  // the owner.
  auto m = gr.members.find(next);
  if (m == gr.members.end()) {
    *code = kTargetNotMember, *text = "new owner is not a member";
    return;
  }
  // The old owner may be missing from the member map, as in an AVChatRoom. Lowering the old role
  // before raising the new one matters when an owner names themselves: both iterators then point
  // to one entry, which must end as owner.
  auto old = gr.members.find(account);
  if (old != gr.members.end()) old->second.role = kMemberRole;
  m->second.role = kOwnerRole;
  gr.owner = next;
  ++gr.infoSeq;
}

// Changes one member's entry. The checks run in a fixed order, group, caller, target, then rights,
// and that decides which code a request with several faults gets.
void GroupPeer::OnModifyMemberInfo(std::uint64_t account, const std::string& message,
                                   std::uint32_t* code, std::string* text) {
  std::string id;
  std::vector<WireField> info;
  if (auto sub = firstOf(fieldsOf(message), 2)) {
    const auto body = fieldsOf(sub->bytes);
    if (auto f = firstOf(body, 1)) id = f->bytes;
    if (auto f = firstOf(body, 2)) info = fieldsOf(f->bytes);
  }
  auto g = groups_.find(id);
  if (g == groups_.end()) {
    *code = kNoGroup, *text = "group not found";
    return;
  }
  Group& gr = g->second;
  // A missing target becomes 0, which normally ends as "member not found" below.
  const std::uint64_t target = firstOf(info, 1) ? firstOf(info, 1)->v : 0;
  auto self = gr.members.find(account);
  if (self == gr.members.end() && gr.owner != account) {
    *code = kNotMember, *text = "not a member";
    return;
  }
  auto m = gr.members.find(target);
  if (m == gr.members.end()) {
    *code = kTargetNotMember, *text = "member not found";
    return;
  }
  const bool manager =
      gr.owner == account || (self != gr.members.end() && self->second.role >= kAdminRole);
  // Plain members may change only their own entry, and there not the role (3) or the shut-up time
  // (4). Setting one's own name card passes, while doing so together with a role needs a manager.
  const bool managerOnly = target != account || firstOf(info, 3) || firstOf(info, 4);
  // Refuses the request as a whole before the loop writes anything, so no part of it is applied.
  if (managerOnly && !manager) {
    *code = kNotMember, *text = "not the owner or an admin";
    return;
  }
  for (const auto& f : info) {
    if (f.number == 2) m->second.msgFlag = static_cast<std::uint32_t>(f.v);
    if (f.number == 3) m->second.role = static_cast<std::uint32_t>(f.v);
    if (f.number == 4) m->second.shutupTime = static_cast<std::uint32_t>(f.v);
    if (f.number == 5) m->second.nameCard = f.bytes;
    if (f.number == 40) {
      const auto kv = fieldsOf(f.bytes);
      m->second.custom[firstOf(kv, 1) ? firstOf(kv, 1)->bytes : ""] =
          firstOf(kv, 2) ? firstOf(kv, 2)->bytes : "";
    }
  }
  ++gr.infoSeq;
}

// Finds the group a polling key belongs to. Rooms created under the same key share it, and the
// first match in groups_ is returned.
std::optional<std::string> GroupPeer::GroupOfLongPollingKey(const std::string& key) const {
  // Groups without a key store an empty string, so an empty key would match the first of them.
  if (key.empty()) return std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [id, g] : groups_)
    if (g.longPollingKey == key) return id;
  return std::nullopt;
}

}  // namespace peer::group
