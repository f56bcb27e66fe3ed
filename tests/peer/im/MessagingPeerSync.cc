#include "tests/peer/im/MessagingPeerSync.h"

#include <algorithm>
#include <cstdlib>

#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/im/AnswerSwitches.h"
#include "tests/peer/sso/SsoCommandRouter.h"

namespace peer::im {

using peer::detail::BytesField;
using peer::detail::ProtoReader;
using peer::detail::VarintField;

namespace {

constexpr int kSyncWireVarint = 0;
constexpr int kSyncWireBytes = 2;

// "q<index>" → index; empty or malformed → 0.
std::uint64_t SyncCookieIndex(const std::string& cookie) {
  if (cookie.size() < 2 || cookie[0] != 'q') return 0;
  std::uint64_t v = 0;
  for (std::size_t i = 1; i < cookie.size(); ++i) {
    if (cookie[i] < '0' || cookie[i] > '9') return 0;
    v = v * 10 + static_cast<std::uint64_t>(cookie[i] - '0');
  }
  return v;
}

}  // namespace

void MessagingPeerSync::Queue(const std::string& account, std::uint64_t peerTiny,
                              const std::string& wireMsg, const Key& key,
                              std::uint32_t lastReadTime, bool completed) {
  std::lock_guard<std::mutex> lock(mu_);
  Account& a = accounts_[account];
  a.queue.push_back(Entry{a.nextIndex++, peerTiny, wireMsg, key, lastReadTime, completed});
}

void MessagingPeerSync::SetPageSize(std::size_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  pageSize_ = n == 0 ? 1 : n;
}

void MessagingPeerSync::FailNextPage(std::uint32_t code, const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  failPage_ = std::make_pair(code, text);
}

void MessagingPeerSync::MalformNextPage() {
  std::lock_guard<std::mutex> lock(mu_);
  malformPage_ = true;
}

void MessagingPeerSync::DropNextPage() {
  std::lock_guard<std::mutex> lock(mu_);
  dropPage_ = true;
}

std::optional<std::string> MessagingPeerSync::OnMsgSync(const std::string& account,
                                                        const std::string& body) {
  SyncRequest req;
  ProtoReader r(body);
  while (!r.done()) {
    std::uint32_t n = 0;
    int type = 0;
    std::uint64_t v = 0;
    std::string bytes;
    if (!r.field(&n, &type, &v, &bytes)) return std::nullopt;
    if (n == 1 && type == kSyncWireBytes) {
      req.cookie = bytes;
      req.hasCookie = true;
    } else if (n == 2 && type == kSyncWireVarint) {
      req.syncFlag = static_cast<std::int32_t>(v);
      req.hasSyncFlag = true;
    } else if (n == 4 && type == kSyncWireVarint) {
      req.fromPush = static_cast<std::uint32_t>(v);
      req.hasFromPush = true;
    } else if (n == 5 && type == kSyncWireVarint) {
      req.autoReport = static_cast<std::uint32_t>(v);
      req.hasAutoReport = true;
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  Account& a = accounts_[account];
  a.requests.push_back(req);
  if (req.syncFlag == 2) return std::nullopt;  // the end notice is not answered
  if (dropPage_) {
    dropPage_ = false;
    return std::nullopt;
  }
  if (malformPage_) {
    malformPage_ = false;
    return std::string("\x0a\xff", 2);
  }
  if (failPage_) {
    const auto [code, text] = *failPage_;
    failPage_.reset();
    return AnswerError(code, text);
  }
  const std::uint64_t from = SyncCookieIndex(req.cookie);
  std::vector<const Entry*> page;
  bool more = false;
  for (const Entry& e : a.queue) {
    if (e.index < from) continue;
    if (page.size() == pageSize_) {
      more = true;
      break;
    }
    page.push_back(&e);
  }
  const std::uint64_t next = page.empty() ? from : page.back()->index + 1;
  std::string out = BytesField(2, "q" + std::to_string(next));
  out += VarintField(3, more ? 1 : 2);
  for (std::size_t i = 0; i < page.size();) {
    const Entry& head = *page[i];
    std::string pair = VarintField(1, head.lastRead) + VarintField(2, head.peer);
    for (; i < page.size() && page[i]->peer == head.peer; ++i) pair += BytesField(3, page[i]->wire);
    pair += VarintField(4, head.completed ? 1 : 0);
    out += BytesField(4, pair);
  }
  return out;
}

bool MessagingPeerSync::OnMsgRemove(const std::string& account, const std::string& body,
                                    std::string* reply) {
  std::vector<Key> keys;
  ProtoReader r(body);
  while (!r.done()) {
    std::uint32_t n = 0;
    int type = 0;
    std::uint64_t v = 0;
    std::string bytes;
    if (!r.field(&n, &type, &v, &bytes)) return false;
    if (n != 1 || type != kSyncWireBytes) continue;
    Key k;
    ProtoReader kr(bytes);
    while (!kr.done()) {
      std::uint32_t kn = 0;
      int kt = 0;
      std::uint64_t kv = 0;
      std::string kb;
      if (!kr.field(&kn, &kt, &kv, &kb)) return false;
      if (kt != kSyncWireVarint) continue;
      if (kn == 1) k.from = kv;
      if (kn == 2) k.to = kv;
      if (kn == 3) k.seq = static_cast<std::uint32_t>(kv);
      if (kn == 4) k.random = static_cast<std::uint32_t>(kv);
    }
    keys.push_back(k);
  }
  std::lock_guard<std::mutex> lock(mu_);
  Account& a = accounts_[account];
  a.removals.push_back(keys);
  a.queue.erase(std::remove_if(a.queue.begin(), a.queue.end(),
                               [&](const Entry& e) {
                                 return std::find(keys.begin(), keys.end(), e.key) != keys.end();
                               }),
                a.queue.end());
  reply->clear();
  return true;
}

void MessagingPeerSync::SetRecent(const std::string& account, std::uint64_t type,
                                  std::uint64_t peerTiny, const std::string& conversation,
                                  const std::string& wireMsg) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Recent>& list = accounts_[account].recent;
  list.erase(std::remove_if(
                 list.begin(), list.end(),
                 [&](const Recent& r) { return r.type == type && r.conversation == conversation; }),
             list.end());
  list.insert(list.begin(), Recent{type, peerTiny, conversation, wireMsg});
}

void MessagingPeerSync::FailNextRecent(std::uint64_t code, const std::string& info) {
  std::lock_guard<std::mutex> lock(mu_);
  failRecent_ = std::make_pair(code, info);
}

std::string MessagingPeerSync::OnRecentContactGet(const std::string& account,
                                                  const std::string& body) {
  std::uint64_t offset = 0, count = 100;
  ProtoReader r(body);
  while (!r.done()) {
    std::uint32_t n = 0;
    int type = 0;
    std::uint64_t v = 0;
    std::string bytes;
    if (!r.field(&n, &type, &v, &bytes)) break;
    if (n == 2 && type == kSyncWireVarint) offset = v;
    if (n == 3 && type == kSyncWireVarint) count = v;
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (failRecent_) {
    const auto [code, info] = *failRecent_;
    failRecent_.reset();
    return BytesField(1000, "FAIL") + VarintField(1001, code) + BytesField(1002, info) +
           BytesField(1003, "display " + info);
  }
  std::string out;
  const std::vector<Recent>& list = accounts_[account].recent;
  for (std::uint64_t i = offset; i < list.size() && i < offset + count; ++i) {
    const Recent& item = list[i];
    out += BytesField(
        1, VarintField(1, item.peer) + VarintField(2, item.type) + BytesField(3, item.wire));
  }
  out += BytesField(1000, "OK");
  return out;
}

void MessagingPeerSync::Mount(peer::sso::SsoCommandRouter& router) {
  using peer::sso::SsoAnswer;
  using peer::sso::SsoRequestFrame;
  using peer::sso::SsoScript;
  auto answer = [&router](const SsoRequestFrame& r, const std::string& body) {
    SsoScript script;
    script.body = peer::detail::Frame(body);
    return SsoAnswer{{router.Reply(r, script)}, 0};
  };
  router.Register("im_open_msg.msg_sync", [this, answer](const SsoRequestFrame& r) {
    std::string message;
    if (!peer::detail::Unframe(r.body, &message)) return SsoAnswer{};
    auto reply = OnMsgSync(r.account, message);
    return reply ? answer(r, *reply) : SsoAnswer{};
  });
  router.Register("im_open_msg.msg_remove", [this, answer](const SsoRequestFrame& r) {
    std::string message, reply;
    if (!peer::detail::Unframe(r.body, &message) || !OnMsgRemove(r.account, message, &reply)) {
      return SsoAnswer{};
    }
    return answer(r, reply);
  });
  router.Register("Recentcontact.Get_PB", [this, answer](const SsoRequestFrame& r) {
    std::string message;
    if (!peer::detail::Unframe(r.body, &message)) return SsoAnswer{};
    return answer(r, OnRecentContactGet(r.account, message));
  });
}

std::vector<MessagingPeerSync::SyncRequest> MessagingPeerSync::syncRequests(
    const std::string& account) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = accounts_.find(account);
  return it == accounts_.end() ? std::vector<SyncRequest>{} : it->second.requests;
}

std::vector<std::vector<MessagingPeerSync::Key>> MessagingPeerSync::removals(
    const std::string& account) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = accounts_.find(account);
  return it == accounts_.end() ? std::vector<std::vector<Key>>{} : it->second.removals;
}

std::size_t MessagingPeerSync::queued(const std::string& account) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = accounts_.find(account);
  return it == accounts_.end() ? 0 : it->second.queue.size();
}

}  // namespace peer::im
