/*
 * Plays the friend, profile, blacklist and group service from memory, so a test can drive a
 * client's requests and then look at what they changed. Mount puts a handler for each command on
 * the router; the handler unwraps the body, Handle parses and records it, applies the fault set
 * for that command, and Dispatch changes the shared maps and builds the answer as concatenated
 * protobuf fields. Tests seed and read the same state through the Add, Set and Of methods. One
 * mutex guards it all: public methods take it, while Dispatch, Touch, ProfileItems and SnsItems
 * expect the caller to hold it and must not call a locking method.
 */
#include "tests/peer/sns/SnsPeer.h"

#include <algorithm>

#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/sso/SsoCommandRouter.h"

namespace peer::sns {

namespace {

using peer::detail::BytesField;
using peer::detail::Frame;
using peer::detail::ProtoReader;
using peer::detail::Unframe;
using peer::detail::VarintField;

// Codes for one item of an answer, where 0 means success; they leave the status of the whole
// answer at OK. kNoRequest serves as the general "nothing to remove" code too: deleting an absent
// recommendation or decision answers it as well.
constexpr std::uint64_t kNotFriend = 30001;
constexpr std::uint64_t kAlreadyFriend = 30515;
constexpr std::uint64_t kAddRefused = 30516;
constexpr std::uint64_t kRequestSent = 30539;
constexpr std::uint64_t kNoRequest = 30614;
constexpr std::uint64_t kDeleteNotFriend = 31704;
constexpr std::uint64_t kUnknownUser = 40001;

// Used twice: Mount registers these names and Handle refuses others. A new command needs an entry
// here and a branch in Dispatch; with the entry alone it would be answered with a bare OK status.
const char* const kCommands[] = {
    "Profile.PortraitGet_PB",  "Profile.PortraitSet_PB",  "Profile.SearchByUserId_PB",
    "Profile.SearchByNick_PB", "Sns.FriendGetAll_PB",     "Sns.FriendGetList_PB",
    "Sns.FriendUpdate_PB",     "Sns.FriendCheck_PB",      "Sns.FriendAdd_PB",
    "Sns.FriendDelete_PB",     "Sns.FriendResponse_PB",   "Sns.BlackListAdd_PB",
    "Sns.BlackListDelete_PB",  "Sns.BlackListGet_PB",     "Sns.PendencyReport_PB",
    "Sns.RecommendReport_PB",  "Sns.PendencyGet_PB",      "Sns.FutureFriendGet_PB",
    "Sns.PendencyDelete_PB",   "Sns.RecommendDelete_PB",  "Sns.DecideDelete_PB",
    "Sns.GroupGet_PB",         "Sns.GroupAdd_PB",         "Sns.GroupUpdate_PB",
    "Sns.GroupDelete_PB"};

// Flattens a message into its fields in wire order, without a schema. On malformed input `ok`
// turns false but the fields read so far are kept, so the test can still see them in Received.
SnsPeer::Request ParseRequest(const std::string& command, const std::string& message, bool* ok) {
  SnsPeer::Request r;
  r.command = command;
  ProtoReader reader(message);
  *ok = true;
  while (!reader.done()) {
    SnsPeer::Field f;
    int type = 0;
    // The wire type is read but not stored, so later lookups go by field number alone and each
    // caller picks `value` or `bytes` according to what it expects.
    if (!reader.field(&f.number, &type, &f.value, &f.bytes)) {
      *ok = false;
      break;
    }
    r.fields.push_back(std::move(f));
  }
  return r;
}

// One entry of the answers that report a code per user: field 1 holding {1: user, 2: code}.
// Commands that put the code in field 3 build their entries themselves.
std::string ResultItem(std::uint64_t tiny, std::uint64_t code) {
  return BytesField(1, VarintField(1, tiny) + VarintField(2, code));
}

// Success status for the end of an answer. Protobuf fields may come in any order, so it can simply
// be appended to whatever body Dispatch built.
std::string StatusBlock() {
  return BytesField(1000, "OK") + VarintField(1001, 0) + BytesField(1002, "") +
         BytesField(1003, "");
}

}  // namespace

std::vector<std::uint64_t> SnsPeer::Request::values(std::uint32_t n) const {
  std::vector<std::uint64_t> out;
  for (const auto& f : fields)
    if (f.number == n) out.push_back(f.value);
  return out;
}

std::vector<std::string> SnsPeer::Request::texts(std::uint32_t n) const {
  std::vector<std::string> out;
  for (const auto& f : fields)
    if (f.number == n) out.push_back(f.bytes);
  return out;
}

// Parses each field `n` as a nested message that inherits the outer command name. The parse result
// is dropped: a malformed item yields the fields before the break, and callers fall back to
// defaults for the rest.
std::vector<SnsPeer::Request> SnsPeer::Request::messages(std::uint32_t n) const {
  std::vector<Request> out;
  for (const auto& f : fields) {
    if (f.number != n) continue;
    bool ok = false;
    out.push_back(ParseRequest(command, f.bytes, &ok));
  }
  return out;
}

bool SnsPeer::Request::has(std::uint32_t n) const {
  for (const auto& f : fields)
    if (f.number == n) return true;
  return false;
}

SnsPeer::SnsPeer() = default;

std::vector<std::string> SnsPeer::Commands() {
  return std::vector<std::string>(std::begin(kCommands), std::end(kCommands));
}

// The handlers keep this object and the router by reference, so both must outlive the
// registrations.
void SnsPeer::Mount(peer::sso::SsoCommandRouter& router) {
  for (const char* cmd : kCommands) {
    router.Register(cmd, [this, &router](const peer::sso::SsoRequestFrame& r) {
      std::string message;
      // A body that cannot be unframed goes on as an empty message, so it still reaches Handle, is
      // recorded, and meets the command's fault.
      if (!Unframe(r.body, &message)) message.clear();
      std::optional<std::string> reply = Handle(r.command, message);
      // No value means silence, an answer without frames. An empty string is different: it is
      // framed and sent below, which is how kEmpty reaches the client.
      if (!reply) return peer::sso::SsoAnswer{};
      peer::sso::SsoScript script;
      script.body = Frame(*reply);
      return peer::sso::SsoAnswer{{router.Reply(r, script)}, 0};
    });
  }
}

void SnsPeer::SetProfile(std::uint64_t user, const std::string& tag, const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  profiles_[user][tag] = Value{0, text, false};
}

void SnsPeer::SetProfileNumber(std::uint64_t user, const std::string& tag, std::uint64_t number) {
  std::lock_guard<std::mutex> lock(mu_);
  profiles_[user][tag] = Value{number, std::string(), true};
}

// Marks a change in the owner's friend list: the list sequence rises by one and the friend is
// stamped with it. If listSeq was 4, both become 5, so a client that last saw 4 gets this friend
// in its next incremental Sns.FriendGetAll_PB and one that saw 5 does not. Call it after the
// friend is stored; for an absent user only the list sequence rises. The caller holds the lock.
void SnsPeer::Touch(std::uint64_t owner, std::uint64_t user) {
  Owner& o = owners_[owner];
  ++o.listSeq;
  auto it = o.friends.find(user);
  if (it != o.friends.end()) it->second.changeSeq = o.listSeq;
}

void SnsPeer::AddFriend(std::uint64_t owner, std::uint64_t user, const Friend& f) {
  std::lock_guard<std::mutex> lock(mu_);
  Owner& o = owners_[owner];
  // Replaces an existing entry whole, including its change sequence, which is why Touch has to
  // come after it.
  o.friends[user] = f;
  for (const auto& g : f.groups)
    if (std::find(o.groups.begin(), o.groups.end(), g) == o.groups.end()) o.groups.push_back(g);
  Touch(owner, user);
}

// Takes no lock itself, since the overload it calls does and the mutex is not recursive.
void SnsPeer::AddFriend(std::uint64_t owner, std::uint64_t user) { AddFriend(owner, user, {}); }

void SnsPeer::RemoveFriend(std::uint64_t owner, std::uint64_t user) {
  std::lock_guard<std::mutex> lock(mu_);
  Owner& o = owners_[owner];
  // The erased entry cannot carry a stamp, so only the list sequence moves, and only if there was
  // a friend to remove.
  if (o.friends.erase(user)) ++o.listSeq;
}

void SnsPeer::AddFriendGroup(std::uint64_t owner, const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  Owner& o = owners_[owner];
  if (std::find(o.groups.begin(), o.groups.end(), name) == o.groups.end()) o.groups.push_back(name);
  // Rises even when the group already existed, so a test can move the group sequence without
  // changing the groups.
  ++o.groupSeq;
}

// Appends without looking for a duplicate; the same pair of users may have several requests
// waiting.
void SnsPeer::AddPendency(const Pendency& p) {
  std::lock_guard<std::mutex> lock(mu_);
  pendencies_.push_back(p);
}

void SnsPeer::AddRecommendation(std::uint64_t owner, std::uint64_t user, std::uint64_t time) {
  std::lock_guard<std::mutex> lock(mu_);
  owners_[owner].recommendations[user] = time;
}

void SnsPeer::AddDecision(std::uint64_t owner, std::uint64_t user, std::uint64_t time) {
  std::lock_guard<std::mutex> lock(mu_);
  owners_[owner].decisions[user] = time;
}

// Handle treats kTwoAnswers like no fault and builds one answer; the code that delivers answers
// has to ask here whether to send it twice.
bool SnsPeer::AnswersTwice(const std::string& command) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto f = faults_.find(command);
  return f != faults_.end() && f->second.fault == Fault::kTwoAnswers;
}

// Shifts only the member count that Sns.GroupGet_PB reports, never the member list, so the two can
// be made to disagree.
void SnsPeer::SetGroupCountOffset(std::int64_t offset) {
  std::lock_guard<std::mutex> lock(mu_);
  groupCountOffset_ = offset;
}

void SnsPeer::AddBlackListed(std::uint64_t owner, std::uint64_t user) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& list = owners_[owner].blackList;
  if (std::find(list.begin(), list.end(), user) == list.end()) list.push_back(user);
}

void SnsPeer::SetFriendListPageSize(std::uint64_t size) {
  std::lock_guard<std::mutex> lock(mu_);
  // At least 1, because a page of 0 would end where it starts: a request from 0 would get next
  // index 0, which means "last page", and a full list would look empty and complete.
  pageSize_ = size == 0 ? 1 : size;
}

// Picks one friend list answer, counted from 1 after this call, to demand a full fetch; with 2 the
// first page is normal and the second breaks off the paging. 0 turns it off.
void SnsPeer::ForceGetAllOnAnswer(int answer) {
  std::lock_guard<std::mutex> lock(mu_);
  getAllOnAnswer_ = answer;
  friendListAnswers_ = 0;
}

// The next `times` friend list requests are told to fetch everything anew; each such answer uses
// up one, except the answer picked by ForceGetAllOnAnswer.
void SnsPeer::ForceGetAll(int times) {
  std::lock_guard<std::mutex> lock(mu_);
  forceGetAll_ = times;
}

// The fault applies to each later request of the command, not just the next, until another call
// replaces it. `code`, `info` and `display` matter only to the faults that write their own status.
void SnsPeer::SetFault(const std::string& command, Fault fault, std::uint64_t code,
                       const std::string& info, const std::string& display) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_[command] = FaultSpec{fault, code, info, display};
}

std::optional<SnsPeer::Friend> SnsPeer::FriendOf(std::uint64_t owner, std::uint64_t user) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto o = owners_.find(owner);
  if (o == owners_.end()) return std::nullopt;
  auto f = o->second.friends.find(user);
  if (f == o->second.friends.end()) return std::nullopt;
  return f->second;
}

std::vector<std::uint64_t> SnsPeer::FriendsOf(std::uint64_t owner) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::uint64_t> out;
  auto o = owners_.find(owner);
  if (o != owners_.end())
    for (const auto& kv : o->second.friends) out.push_back(kv.first);
  return out;
}

std::vector<std::string> SnsPeer::FriendGroupsOf(std::uint64_t owner) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto o = owners_.find(owner);
  return o == owners_.end() ? std::vector<std::string>() : o->second.groups;
}

std::vector<std::uint64_t> SnsPeer::BlackListOf(std::uint64_t owner) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto o = owners_.find(owner);
  return o == owners_.end() ? std::vector<std::uint64_t>() : o->second.blackList;
}

std::vector<SnsPeer::Pendency> SnsPeer::Pendencies() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pendencies_;
}

std::optional<SnsPeer::Value> SnsPeer::ProfileOf(std::uint64_t user, const std::string& tag) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto u = profiles_.find(user);
  if (u == profiles_.end()) return std::nullopt;
  auto v = u->second.find(tag);
  if (v == u->second.end()) return std::nullopt;
  return v->second;
}

// Copies in order of arrival, including requests that were malformed or met a fault, since Handle
// records before it decides.
std::vector<SnsPeer::Request> SnsPeer::Received(const std::string& command) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Request> out;
  for (const auto& r : received_)
    if (r.command == command) out.push_back(r);
  return out;
}

// Profile values as field 2 entries, numbers in their field 2 and texts in their field 3. A null
// `tags` selects the whole profile, while an empty set selects nothing. The caller holds the lock.
std::string SnsPeer::ProfileItems(std::uint64_t user, const std::set<std::string>* tags) const {
  std::string out;
  auto u = profiles_.find(user);
  if (u == profiles_.end()) return out;
  for (const auto& [tag, v] : u->second) {
    if (tags && !tags->count(tag)) continue;
    out += BytesField(2, BytesField(1, tag) + (v.isNumber ? VarintField(2, v.number)
                                                          : BytesField(3, v.text)));
  }
  return out;
}

// Builds one entry per requested tag, in request order, under the field number the answer uses.
// Group, remark and custom tags come from the owner's view of the friend; other tags come from the
// user's own profile. A value that cannot be found drops its entry, since `continue` skips the
// append at the end. The caller holds the lock.
std::string SnsPeer::SnsItems(std::uint64_t owner, std::uint64_t user,
                              const std::vector<std::string>& tags,
                              std::uint32_t field) const {
  std::string out;
  const Friend* f = nullptr;
  auto o = owners_.find(owner);
  if (o != owners_.end()) {
    auto it = o->second.friends.find(user);
    if (it != o->second.friends.end()) f = &it->second;
  }
  auto p = profiles_.find(user);
  for (const auto& tag : tags) {
    std::string item = BytesField(1, tag);
    if (tag == "Tag_SNS_IM_Group") {
      if (!f) continue;
      // One field 4 per group, so a friend in no group still yields an entry, with the tag alone.
      for (const auto& g : f->groups) item += BytesField(4, g);
    } else if (tag == "Tag_SNS_IM_Remark") {
      if (!f) continue;
      item += BytesField(3, f->remark);
    } else if (tag.rfind("Tag_SNS_Custom_", 0) == 0) {
      if (!f) continue;
      auto c = f->custom.find(tag);
      if (c == f->custom.end()) continue;
      item += BytesField(3, c->second);
    } else {
      if (p == profiles_.end()) continue;
      auto v = p->second.find(tag);
      if (v == p->second.end()) continue;
      item += v->second.isNumber ? VarintField(2, v->second.number) : BytesField(3, v->second.text);
    }
    out += BytesField(field, item);
  }
  return out;
}

// Order matters: the request is recorded first, then faults that replace the answer return before
// Dispatch and leave the state untouched, and only then is a malformed message refused. The lock
// is held throughout, so each request is applied as one step.
std::optional<std::string> SnsPeer::Handle(const std::string& command, const std::string& message) {
  if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands))
    return std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  bool parsed = false;
  Request req = ParseRequest(command, message, &parsed);
  received_.push_back(req);
  FaultSpec fault;
  if (auto f = faults_.find(command); f != faults_.end()) fault = f->second;
  switch (fault.fault) {
    case Fault::kNoAnswer:
      return std::nullopt;
    case Fault::kEmpty:
      return std::string();
    case Fault::kGarbage:
      // Each byte has the varint continuation bit set, so the first tag never ends and no protobuf
      // parser can accept the message.
      return std::string("\xff\xff\xff", 3);
    case Fault::kRefuse:
      return BytesField(1000, "FAIL") + VarintField(1001, fault.code) +
             BytesField(1002, fault.info) + BytesField(1003, fault.display);
    // Differs from a normal status in the case of "ok" and carries the code and texts given to
    // SetFault; the command itself is not carried out.
    case Fault::kStatusOkLower:
      return BytesField(1000, "ok") + VarintField(1001, fault.code) +
             BytesField(1002, fault.info) + BytesField(1003, fault.display);
    default:
      break;
  }
  if (!parsed) {
    return BytesField(1000, "FAIL") + VarintField(1001, 60001) + BytesField(1002, "bad request") +
           BytesField(1003, "bad request");
  }
  // The first field 1 names the acting user; without it the request works on user 0.
  const std::uint64_t me = req.values(1).empty() ? 0 : req.values(1).front();
  std::string body = Dispatch(command, req, me);
  // The command has already been carried out here, so these two faults spoil only the answer: one
  // adds a result for a user the client did not ask about, the other leaves the status out.
  if (fault.fault == Fault::kUnsentResult) body += ResultItem(kUnsentTinyId, 0);
  if (fault.fault == Fault::kNoStatus) return body;
  return body + StatusBlock();
}

// Carries out one command for user `me` and answers the body without its status. The caller holds
// the lock.
std::string SnsPeer::Dispatch(const std::string& cmd, const Request& req, std::uint64_t me) {
  // Creates the owner on first use. The reference stays in use while `owners_[t]` below may insert
  // others, so the container must keep references valid across insertions.
  Owner& mine = owners_[me];
  // Sns.PendencyDelete_PB has its type in field 2 and therefore its users in field 3.
  const std::vector<std::uint64_t> ids =
      cmd == "Sns.PendencyDelete_PB" ? req.values(3) : req.values(2);
  std::string out;

  if (cmd == "Profile.PortraitGet_PB") {
    const std::vector<std::string> tagList = req.texts(3);
    const std::set<std::string> tags(tagList.begin(), tagList.end());
    // Each requested user gets an entry with code 0, with or without a profile; a request without
    // tags gets entries without values.
    for (std::uint64_t t : ids)
      out += BytesField(1, VarintField(1, t) + ProfileItems(t, &tags) + VarintField(3, 0));
  } else if (cmd == "Profile.PortraitSet_PB") {
    for (const Request& item : req.messages(2)) {
      const auto tag = item.texts(1);
      // An item without a tag is skipped silently, as the answer has no per-item results to report
      // it in.
      if (tag.empty()) continue;
      Value v;
      // A number wins if both kinds are present; with neither, the tag is stored as an empty text.
      if (item.has(2)) {
        v.isNumber = true;
        v.number = item.values(2).front();
      } else if (item.has(3)) {
        v.text = item.texts(3).front();
      }
      profiles_[me][tag.front()] = v;
    }
  } else if (cmd == "Profile.SearchByUserId_PB") {
    for (std::uint64_t t : ids) {
      // An entry in either map makes a user known. The caller always is, because its owner entry
      // was created above.
      const bool known = profiles_.count(t) || owners_.count(t);
      out += BytesField(1, VarintField(1, t) + ProfileItems(t, nullptr) +
                               VarintField(3, known ? 0 : kUnknownUser));
    }
  } else if (cmd == "Profile.SearchByNick_PB") {
    const std::string nick = req.texts(2).empty() ? std::string() : req.texts(2).front();
    const std::uint64_t index = req.values(3).empty() ? 0 : req.values(3).front();
    const std::uint64_t size = req.values(4).empty() ? 0 : req.values(4).front();
    std::vector<std::uint64_t> found;
    for (const auto& [user, tags] : profiles_) {
      auto n = tags.find("Tag_Profile_IM_Nick");
      if (n != tags.end() && n->second.text == nick) found.push_back(user);
    }
    // `index` is a page number, not an offset: index 1 with size 20 covers matches 20 to 39. With
    // size 0 no user is listed, but the total below still counts all matches.
    for (std::uint64_t i = index * size; i < found.size() && i < (index + 1) * size; ++i)
      out += BytesField(1, VarintField(1, found[i]) + ProfileItems(found[i], nullptr));
    out += VarintField(2, found.size());
  } else if (cmd == "Sns.FriendGetAll_PB") {
    const std::uint64_t time = req.values(2).empty() ? 0 : req.values(2).front();
    const std::uint64_t start = req.values(3).empty() ? 0 : req.values(3).front();
    const std::uint64_t seq = req.values(5).empty() ? 0 : req.values(5).front();
    const std::vector<std::string> tags = req.texts(4);
    // Counts every request that gets this far, including those answered with a demand for a full
    // fetch.
    ++friendListAnswers_;
    const bool orderedPage = getAllOnAnswer_ != 0 && friendListAnswers_ == getAllOnAnswer_;
    if (forceGetAll_ > 0 || orderedPage) {
      // An answer picked by its number does not use up one of the forced ones, so the two settings
      // can be combined.
      if (!orderedPage) --forceGetAll_;
      return BytesField(1, "GetAll_Type_YES") + VarintField(2, 0) + VarintField(3, 0) +
             VarintField(5, 0);
    }
    // A client without a stored time or sequence gets everything, as does one whose sequence is
    // ahead of the server's and so cannot stem from this list. Otherwise only friends changed
    // after `seq` are listed; with `seq` equal to the current sequence the list is empty.
    const bool full = time == 0 || seq == 0 || seq > mine.listSeq;
    std::vector<std::uint64_t> list;
    // The list is built anew for each page and `start` is a position in it, so the client has to
    // repeat the same time and sequence while paging.
    for (const auto& [user, f] : mine.friends)
      if (full || f.changeSeq > seq) list.push_back(user);
    std::uint64_t i = start;
    for (; i < list.size() && i < start + pageSize_; ++i)
      out += BytesField(4, VarintField(1, list[i]) + SnsItems(me, list[i], tags));
    // 0 tells the client to stop. Five friends with a page size of 2 give next indexes 2, 4 and 0.
    std::uint64_t next = i < list.size() ? i : 0;
    auto f = faults_.find(cmd);
    // Never 0, so a client that trusts the index alone would page forever; the index moves on by
    // one each time. The next fault names the same index on every page instead, so a client can be
    // tested for both kinds of loop.
    if (f != faults_.end() && f->second.fault == Fault::kEndlessFriendList) next = start + 1;
    if (f != faults_.end() && f->second.fault == Fault::kRepeatedFriendListIndex) next = pageSize_;
    // Time and sequence come with the last page only.
    const std::string marks = next == 0 ? VarintField(2, clock_ + mine.listSeq) : std::string();
    out = BytesField(1, "GetAll_Type_NO") + marks + VarintField(3, next) + out +
          (next == 0 ? VarintField(5, mine.listSeq) : std::string());
  } else if (cmd == "Sns.FriendGetList_PB") {
    const std::vector<std::string> tags = req.texts(3);
    std::string invalid;
    for (std::uint64_t t : ids) {
      if (mine.friends.count(t)) {
        out += BytesField(1, VarintField(1, t) + SnsItems(me, t, tags) + VarintField(3, 0));
      } else {
        // Users who are not friends are collected apart and appended after the entries, as bare
        // numbers in field 3.
        invalid += VarintField(3, t);
      }
    }
    out += invalid;
  } else if (cmd == "Sns.FriendUpdate_PB") {
    for (const Request& item : req.messages(2)) {
      const std::uint64_t t = item.values(1).empty() ? 0 : item.values(1).front();
      auto f = mine.friends.find(t);
      if (f == mine.friends.end()) {
        out += ResultItem(t, kNotFriend);
        continue;
      }
      for (const Request& sns : item.messages(2)) {
        const std::string tag = sns.texts(1).empty() ? std::string() : sns.texts(1).front();
        const std::string text = sns.texts(3).empty() ? std::string() : sns.texts(3).front();
        // Only the remark and the custom tags can be changed here; other tags are ignored, yet the
        // item still reports success and counts as a change.
        if (tag == "Tag_SNS_IM_Remark") f->second.remark = text;
        if (tag.rfind("Tag_SNS_Custom_", 0) == 0) f->second.custom[tag] = text;
      }
      Touch(me, t);
      out += ResultItem(t, 0);
    }
  } else if (cmd == "Sns.FriendCheck_PB") {
    for (std::uint64_t t : ids) {
      const bool a = mine.friends.count(t) > 0;
      // Looks at the other side's own list, as friendship is stored once per direction and may
      // exist in one only.
      const bool b = owners_[t].friends.count(me) > 0;
      const char* relation = a && b ? "CheckResult_Type_BothWay"
                             : a    ? "CheckResult_Type_AWithB"
                             : b    ? "CheckResult_Type_BWithA"
                                    : "CheckResult_Type_NoRelation";
      out += BytesField(1, VarintField(1, t) + BytesField(2, relation) + VarintField(3, 0));
    }
  } else if (cmd == "Sns.FriendAdd_PB") {
    for (const Request& item : req.messages(2)) {
      const std::uint64_t t = item.values(1).empty() ? 0 : item.values(1).front();
      auto text = [&](std::uint32_t n) {
        return item.texts(n).empty() ? std::string() : item.texts(n).front();
      };
      // A user without this setting, or with a value not tested below, accepts requests at once.
      // An existing friend is answered before the setting is looked at.
      std::string allow;
      if (auto p = profiles_.find(t); p != profiles_.end()) {
        if (auto a = p->second.find("Tag_Profile_IM_AllowType"); a != p->second.end())
          allow = a->second.text;
      }
      if (mine.friends.count(t)) {
        out += ResultItem(t, kAlreadyFriend);
      } else if (allow == "AllowType_Type_DenyAny") {
        out += ResultItem(t, kAddRefused);
      } else if (allow == "AllowType_Type_NeedConfirm") {
        // Nobody becomes a friend yet: the request waits until Sns.FriendResponse_PB or
        // Sns.PendencyDelete_PB removes it. Asking again adds a second entry.
        pendencies_.push_back({me, t, ++clock_, text(4), text(5)});
        out += ResultItem(t, kRequestSent);
      } else {
        Friend f;
        f.remark = text(2);
        if (!text(3).empty()) f.groups.push_back(text(3));
        f.addSource = text(4);
        f.addWording = text(5);
        f.addTime = ++clock_;
        mine.friends[t] = f;
        for (const auto& g : f.groups)
          if (std::find(mine.groups.begin(), mine.groups.end(), g) == mine.groups.end())
            mine.groups.push_back(g);
        Touch(me, t);
        // Without confirmation both directions are created, and each side's list sequence moves,
        // so both clients learn of it in their next incremental fetch.
        owners_[t].friends[me] = Friend();
        Touch(t, me);
        out += ResultItem(t, 0);
      }
    }
  } else if (cmd == "Sns.FriendDelete_PB") {
    const bool both = !req.texts(3).empty() && req.texts(3).front() == "Delete_Type_Both";
    for (std::uint64_t t : ids) {
      if (!mine.friends.erase(t)) {
        out += ResultItem(t, kDeleteNotFriend);
        continue;
      }
      ++mine.listSeq;
      // The other direction goes only with Delete_Type_Both, and its sequence rises only if there
      // was an entry to erase. The caller's result does not depend on it.
      if (both && owners_[t].friends.erase(me)) ++owners_[t].listSeq;
      out += ResultItem(t, 0);
    }
  } else if (cmd == "Sns.FriendResponse_PB") {
    for (const Request& item : req.messages(2)) {
      const std::uint64_t t = item.values(1).empty() ? 0 : item.values(1).front();
      const std::string action = item.texts(4).empty() ? std::string() : item.texts(4).front();
      // Takes the oldest request from `t` to the caller; further ones from the same user stay and
      // need their own response.
      auto p = std::find_if(pendencies_.begin(), pendencies_.end(),
                            [&](const Pendency& x) { return x.from == t && x.to == me; });
      if (p == pendencies_.end()) {
        out += ResultItem(t, kNoRequest);
        continue;
      }
      // Copied because the erase below invalidates `p`, while source and wording are still needed.
      const Pendency request = *p;
      pendencies_.erase(p);
      // Any action but a rejection counts as agreement. The requester then gains the caller as a
      // friend; the caller gains the requester only with Response_Action_AgreeAndAdd. A rejection
      // just removes the request and leaves no decision behind.
      if (action != "Response_Action_Reject") {
        Friend theirs;
        theirs.addSource = request.source;
        theirs.addWording = request.wording;
        owners_[t].friends[me] = theirs;
        Touch(t, me);
        if (action == "Response_Action_AgreeAndAdd") {
          Friend f;
          f.remark = item.texts(2).empty() ? std::string() : item.texts(2).front();
          mine.friends[t] = f;
          Touch(me, t);
        }
        mine.decisions[t] = ++clock_;
      }
      out += ResultItem(t, 0);
    }
  } else if (cmd == "Sns.BlackListAdd_PB" || cmd == "Sns.BlackListDelete_PB") {
    const bool add = cmd == "Sns.BlackListAdd_PB";
    for (std::uint64_t t : ids) {
      // Adding a listed user or deleting an unlisted one changes nothing and still reports 0, so
      // both commands can be repeated.
      auto it = std::find(mine.blackList.begin(), mine.blackList.end(), t);
      if (add && it == mine.blackList.end()) mine.blackList.push_back(t);
      if (!add && it != mine.blackList.end()) mine.blackList.erase(it);
      out += ResultItem(t, 0);
    }
  } else if (cmd == "Sns.BlackListGet_PB") {
    const std::uint64_t start = ids.empty() ? 0 : ids.front();
    const std::uint64_t size = req.values(3).empty() ? 0 : req.values(3).front();
    std::uint64_t i = start;
    for (; i < mine.blackList.size() && i < start + size; ++i)
      out += BytesField(1, VarintField(1, mine.blackList[i]));
    // Same rule as for friends, with the page size chosen by the client: five entries and size 2
    // give 2, 4 and 0.
    std::uint64_t next = i < mine.blackList.size() ? i : 0;
    auto f = faults_.find(cmd);
    // The first fault keeps moving the index past the end of the list, the second returns the same
    // index on every page.
    if (f != faults_.end() && f->second.fault == Fault::kEndlessBlackList) next = start + size;
    if (f != faults_.end() && f->second.fault == Fault::kRepeatedBlackListIndex) next = size;
    out += VarintField(2, next);
  } else if (cmd == "Sns.PendencyReport_PB" || cmd == "Sns.RecommendReport_PB") {
    // Recorded only.
  } else if (cmd == "Sns.PendencyGet_PB") {
    const std::string type = req.texts(2).empty() ? std::string() : req.texts(2).front();
    const bool in = type == "Pendency_Type_ComeIn" || type == "Pendency_Type_Both";
    const bool outgoing = type == "Pendency_Type_SendOut" || type == "Pendency_Type_Both";
    std::uint64_t unread = 0;
    for (const Pendency& p : pendencies_) {
      // A request from a user to itself counts as received, so it is listed once.
      const bool received = p.to == me;
      if (!((received && in) || (p.from == me && outgoing))) continue;
      const std::uint64_t other = received ? p.from : p.to;
      std::string nick;
      if (auto pr = profiles_.find(other); pr != profiles_.end()) {
        if (auto n = pr->second.find("Tag_Profile_IM_Nick"); n != pr->second.end())
          nick = n->second.text;
      }
      // Counts the incoming requests listed in this answer, so a query for sent ones alone reports
      // 0.
      if (received) ++unread;
      out += BytesField(1, VarintField(1, other) + VarintField(2, p.time) +
                               BytesField(3, p.source) + BytesField(4, p.wording) +
                               BytesField(5, nick) +
                               BytesField(6, received ? "Pendency_Type_ComeIn"
                                                      : "Pendency_Type_SendOut"));
    }
    out += VarintField(2, clock_) + VarintField(3, unread) + VarintField(4, pendencies_.size());
  } else if (cmd == "Sns.FutureFriendGet_PB") {
    const std::vector<std::string> tags = req.texts(8);
    // Fields 9 to 12 are switches for the four kinds of entry; an absent field and a 0 both mean
    // off.
    auto kind = [&](std::uint32_t n) { return !req.values(n).empty() && req.values(n).front(); };
    auto item = [&](std::uint64_t user, const char* type, std::uint64_t time,
                    const std::string& extra) {
      // The requested tags go out under field 4, the same number `sns` uses, so `extra` simply
      // continues that repeated field.
      out += BytesField(1, VarintField(1, user) + BytesField(2, type) + VarintField(3, time) +
                               SnsItems(me, user, tags, 4) + extra);
    };
    auto sns = [](const char* tag, const std::string& text) {
      return BytesField(4, BytesField(1, tag) + BytesField(3, text));
    };
    for (const Pendency& p : pendencies_) {
      if (p.to == me && kind(9))
        item(p.from, "Pendency_Type_ComeIn", p.time,
             sns("Tag_SNS_IM_AddSource", p.source) + sns("Tag_SNS_IM_AddWording", p.wording));
      if (p.from == me && kind(10))
        item(p.to, "Pendency_Type_SendOut", p.time,
             sns("Tag_SNS_IM_AddSource", p.source) + sns("Tag_SNS_IM_AddWording", p.wording));
    }
    if (kind(11))
      for (const auto& [user, time] : mine.recommendations)
        item(user, "Recommend_Type_System", time, std::string());
    if (kind(12))
      for (const auto& [user, time] : mine.decisions) item(user, "Decide_Type", time, std::string());
    std::uint64_t unread = 0;
    // Counts incoming requests whether or not field 9 asked for them.
    for (const Pendency& p : pendencies_) unread += p.to == me;
    out += VarintField(2, clock_) + VarintField(3, unread) +
           VarintField(4, mine.recommendations.size()) + VarintField(5, pendencies_.size()) +
           VarintField(6, mine.recommendations.size()) + VarintField(7, clock_) +
           VarintField(8, clock_) + VarintField(9, mine.decisions.size()) +
           VarintField(10, clock_) + VarintField(11, mine.decisions.size());
  } else if (cmd == "Sns.PendencyDelete_PB") {
    const bool in = !req.texts(2).empty() && req.texts(2).front() == "Pendency_Type_ComeIn";
    for (std::uint64_t t : ids) {
      const auto before = pendencies_.size();
      // Removes every request between the two users in the given direction, not just the oldest; a
      // type other than Pendency_Type_ComeIn means the ones the caller sent.
      pendencies_.erase(std::remove_if(pendencies_.begin(), pendencies_.end(),
                                       [&](const Pendency& p) {
                                         return in ? (p.from == t && p.to == me)
                                                   : (p.from == me && p.to == t);
                                       }),
                        pendencies_.end());
      // The size before and after tells whether anything matched, since remove_if itself reports
      // nothing.
      out += ResultItem(t, pendencies_.size() < before ? 0 : kNoRequest);
    }
  } else if (cmd == "Sns.RecommendDelete_PB" || cmd == "Sns.DecideDelete_PB") {
    auto& table = cmd == "Sns.RecommendDelete_PB" ? mine.recommendations : mine.decisions;
    for (std::uint64_t t : ids) out += ResultItem(t, table.erase(t) ? 0 : kNoRequest);
  } else if (cmd == "Sns.GroupGet_PB") {
    const bool members = !req.texts(3).empty() && req.texts(3).front() == "Need_Friend_Type_Yes";
    std::vector<std::string> names = req.texts(4);
    // No names means all groups of the owner. A requested name that does not exist is left out of
    // the answer without a code.
    if (names.empty()) names = mine.groups;
    for (const auto& name : names) {
      if (std::find(mine.groups.begin(), mine.groups.end(), name) == mine.groups.end()) continue;
      std::string item = BytesField(1, name);
      std::string list;
      std::uint64_t count = 0;
      for (const auto& [user, f] : mine.friends) {
        if (std::find(f.groups.begin(), f.groups.end(), name) == f.groups.end()) continue;
        ++count;
        list += VarintField(3, user);
      }
      // A negative offset works through unsigned wraparound: a count of 3 with offset -1 gives 2.
      // An offset below minus the count wraps to a huge number.
      const std::uint64_t reported = count + static_cast<std::uint64_t>(groupCountOffset_);
      out += BytesField(1, item + VarintField(2, reported) + (members ? list : std::string()));
    }
    out += VarintField(2, mine.groupSeq);
  } else if (cmd == "Sns.GroupAdd_PB") {
    const std::vector<std::string> names = req.texts(2);
    // Groups are created even if no user is named or none of them is a friend.
    for (const auto& n : names)
      if (std::find(mine.groups.begin(), mine.groups.end(), n) == mine.groups.end())
        mine.groups.push_back(n);
    for (std::uint64_t t : req.values(3)) {
      auto f = mine.friends.find(t);
      if (f == mine.friends.end()) {
        out += ResultItem(t, kNotFriend);
        continue;
      }
      for (const auto& n : names)
        if (std::find(f->second.groups.begin(), f->second.groups.end(), n) ==
            f->second.groups.end())
          f->second.groups.push_back(n);
      Touch(me, t);
      out += ResultItem(t, 0);
    }
    // Raised before it is written, so the client receives the sequence that includes this change.
    out += VarintField(4, ++mine.groupSeq);
  } else if (cmd == "Sns.GroupUpdate_PB") {
    const std::string name = req.texts(2).empty() ? std::string() : req.texts(2).front();
    const std::string renamed = req.texts(3).empty() ? std::string() : req.texts(3).front();
    auto g = std::find(mine.groups.begin(), mine.groups.end(), name);
    // `name` is a copy, so it still holds the old name for the friends below after the list entry
    // is overwritten. An empty new name or an unknown group skips the renaming.
    if (!renamed.empty() && g != mine.groups.end()) {
      *g = renamed;
      for (auto& [user, f] : mine.friends)
        for (auto& n : f.groups)
          if (n == name) n = renamed;
    }
    for (const Request& item : req.messages(4)) {
      const std::uint64_t t = item.values(1).empty() ? 0 : item.values(1).front();
      const std::string action = item.texts(2).empty() ? std::string() : item.texts(2).front();
      auto f = mine.friends.find(t);
      std::uint64_t code = f == mine.friends.end() ? kNotFriend : 0;
      if (code == 0) {
        auto& gs = f->second.groups;
        auto at = std::find(gs.begin(), gs.end(), name);
        // Adding to a group the friend is already in, or deleting from one it is not in, has no
        // effect and still answers code 0.
        if (action == "Update_Type_Add" && at == gs.end()) gs.push_back(name);
        if (action == "Update_Type_Delete" && at != gs.end()) gs.erase(at);
        Touch(me, t);
      }
      out += BytesField(1, VarintField(1, t) + BytesField(2, name) + VarintField(3, code));
    }
    out += VarintField(4, ++mine.groupSeq);
  } else if (cmd == "Sns.GroupDelete_PB") {
    for (const auto& n : req.texts(2)) {
      mine.groups.erase(std::remove(mine.groups.begin(), mine.groups.end(), n), mine.groups.end());
      // The friends stay friends and lose only this group from their own lists; without this step
      // Tag_SNS_IM_Group would go on naming a deleted group.
      for (auto& [user, f] : mine.friends)
        f.groups.erase(std::remove(f.groups.begin(), f.groups.end(), n), f.groups.end());
    }
    // This answer carries the group sequence in field 1, unlike adding and updating, which use
    // field 4.
    out += VarintField(1, ++mine.groupSeq);
  }
  return out;
}

}  // namespace peer::sns
