#pragma once
// The messaging service's offline queue, recent contacts and removals, in process, beside
// `MessagingPeer` (which relays live pushes):
//
// - "im_open_msg.msg_sync": per account a queue of wire messages, each filed under a one-to-one
//   peer with that pair's read time and completeness. The cookie is the encoded queue position
//   ("q<index>"); a page takes up to `SetPageSize` entries past it, grouped into consecutive
//   `UinPairMsg`s, and answers sync_flag 1 while entries remain, 2 with the last page. The end
//   notice (sync_flag 2 in the request) is recorded and not answered. Switches for the next
//   page: an error code, an unparsable body, no answer.
// - "im_open_msg.msg_remove": removes the queue entries with the given keys and records every
//   request's keys.
// - "Recentcontact.Get_PB": the last message per recent conversation, in the order the
//   conversations were last touched; a switch answers a status other than "OK".
//
// Bodies are hand-encoded (`peer::detail` reader and writer):
// msg_sync ReqBody   1 cookie, 2 sync_flag, 4 from_push, 5 auto_report
// msg_sync RspBody   1 error {1 code, 2 text}, 2 cookie, 3 sync_flag,
//                    4 UinPairMsg {1 last_read_time, 2 peer tiny id, 3 msgs, 4 completed}
// msg_remove ReqBody 1 MsgKey {1 from, 2 to, 3 seq, 4 random}
// Get ReqBody        1 tiny id, 2 offset, 3 count
// Get RspBody        1 SessionItem {1 peer tiny id, 2 type, 3 msg}, 1000 status, 1001 code,
//                    1002 info, 1003 display
//
// Thread safety: every method from any thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace peer::sso {
class SsoCommandRouter;
}

namespace peer::im {

class MessagingPeerSync {
 public:
  struct Key {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::uint32_t seq = 0;
    std::uint32_t random = 0;
    bool operator==(const Key& o) const {
      return from == o.from && to == o.to && seq == o.seq && random == o.random;
    }
  };
  struct SyncRequest {
    std::string cookie;
    std::int32_t syncFlag = -1;
    std::uint32_t fromPush = 0;
    std::uint32_t autoReport = 0;
    bool hasCookie = false, hasSyncFlag = false, hasFromPush = false, hasAutoReport = false;
  };

  // Files a wire message (built with `BuildWireMsg`) for `account` under the pair of `peerTiny`.
  // `key` is what a removal names it by.
  void Queue(const std::string& account, std::uint64_t peerTiny, const std::string& wireMsg,
             const Key& key, std::uint32_t lastReadTime = 0, bool completed = true);
  void SetPageSize(std::size_t n);
  void FailNextPage(std::uint32_t code, const std::string& text);
  void MalformNextPage();
  void DropNextPage();  // no answer

  // "im_open_msg.msg_sync": the reply, or nothing (end notice, dropped page, bad request).
  std::optional<std::string> OnMsgSync(const std::string& account, const std::string& body);
  // "im_open_msg.msg_remove": an empty RspBody; false when the request does not parse.
  bool OnMsgRemove(const std::string& account, const std::string& body, std::string* reply);

  // A recent conversation's last message (`type` 1 with `peerTiny`, 2 group); a later call for
  // the same conversation replaces it and moves it to the front.
  void SetRecent(const std::string& account, std::uint64_t type, std::uint64_t peerTiny,
                 const std::string& conversation, const std::string& wireMsg);
  void FailNextRecent(std::uint64_t code, const std::string& info);
  std::string OnRecentContactGet(const std::string& account, const std::string& body);

  // Serves the three commands on `router` (framed bodies; the account is the requester's tiny id
  // text). Both must outlive the mount.
  void Mount(peer::sso::SsoCommandRouter& router);

  std::vector<SyncRequest> syncRequests(const std::string& account) const;
  std::vector<std::vector<Key>> removals(const std::string& account) const;
  std::size_t queued(const std::string& account) const;

 private:
  struct Entry {
    std::uint64_t index = 0;
    std::uint64_t peer = 0;
    std::string wire;
    Key key;
    std::uint32_t lastRead = 0;
    bool completed = true;
  };
  struct Recent {
    std::uint64_t type = 0;
    std::uint64_t peer = 0;
    std::string conversation;
    std::string wire;
  };
  struct Account {
    std::vector<Entry> queue;
    std::uint64_t nextIndex = 0;
    std::vector<SyncRequest> requests;
    std::vector<std::vector<Key>> removals;
    std::vector<Recent> recent;  // most recent first
  };

  mutable std::mutex mu_;
  std::map<std::string, Account> accounts_;  // guarded by mu_
  std::size_t pageSize_ = 20;                // guarded by mu_
  std::optional<std::pair<std::uint32_t, std::string>> failPage_;
  bool malformPage_ = false;
  bool dropPage_ = false;
  std::optional<std::pair<std::uint64_t, std::string>> failRecent_;
};

}  // namespace peer::im
