/*
 * Answers requests for conversation history with chains of resumable tasks, each a `run` that
 * switches on `resume_point_` and is entered again once the work it waits for is over.
 * `MsgGetTask` steps a page task of one direction; that task awaits its reader, hands the page to
 * a gap check, and may step a roaming fetch whose messages are merged into `result`. The readers
 * and `MsgFindTask` wait on a `HistWake`, which brings back messages or an error and resumes them.
 * Parents pass parameters and take results through public fields, so a page task must be reset and
 * its `result` cleared before it reads another page.
 */
#include "imcore/src/messages/msg_get_task.h"

#include <algorithm>
#include <limits>
#include <set>

#include "imcore/src/callbacks.h"
#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_cache.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/msg_manager.h"
#include "imcore/src/store/msg_store.h"
#include "imcore/src/tasks/job_wake.h"
#include "imcore/src/utils.h"

namespace imcore {

namespace {

// Compared with `session->type()` to choose the gap check; a session of any other type is answered
// from the local read, unchecked.
constexpr int32_t kHistC2CType = 1;
constexpr int32_t kHistGroupType = 2;
constexpr uint64_t kHistGapFlag = 1;
constexpr uint64_t kHistFinishedFlag = 4;
// Compared with a message's status, never with its flag, so the equal number in
// `kHistFinishedFlag` is unrelated.
constexpr int32_t kHistRemovedStatus = 4;

std::shared_ptr<UserImp> HistUser(const std::string& identifier) {
  return IMCoreCtx::GetInstance().GetUserImp(identifier);
}

// The cast gives null when the user holds no manager of this type; callers test the result before
// they use it.
std::shared_ptr<MsgManager> HistManager(const std::string& identifier) {
  return std::dynamic_pointer_cast<MsgManager>(HistUser(identifier)->GetMsgManager());
}

// What the checks and merges read of a message, under its lock.
struct HistFields {
  uint64_t seq = 0;
  uint64_t rand = 0;
  uint64_t time = 0;  // server time, or client time while the server gave none
  // Goes to `FindMessage` as the server gave it, without the client time that `time` falls back
  // to.
  uint64_t server_time = 0;
  uint64_t flag = 0;
  int32_t status = 0;
  bool is_self = false;
};

// Copies the fields out so that callers can compare and log them without holding the message's
// lock. A null message reads as all zeros, which lets the checks read `last` before they know
// whether there is one.
HistFields HistRead(const MsgPtr& m) {
  HistFields f;
  if (!m) return f;
  std::lock_guard<std::mutex> lock(m->mutex());
  const pb::Msg& r = m->record();
  f.seq = r.seq();
  f.rand = r.rand();
  f.time = static_cast<uint64_t>(m->MsgTime());
  f.server_time = static_cast<uint64_t>(r.server_time());
  f.flag = static_cast<uint64_t>(r.flag());
  f.status = r.status();
  f.is_self = r.is_self();
  return f;
}

// Changes only the record in memory; the merges follow it with `StoreMsg` so that the new flag is
// stored as well.
void HistSetFlag(const MsgPtr& m, uint64_t flag) {
  std::lock_guard<std::mutex> lock(m->mutex());
  m->record().set_flag(flag);
}

// Page counts are 64-bit while the readers ask in 32 bits. A larger count is held at the maximum,
// since a plain cast would wrap: 4294967297 would become 1.
uint32_t HistCount32(uint64_t count) {
  return count > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                      : static_cast<uint32_t>(count);
}

// Resumes a waiting page reader exactly once, with the page it read or an error (6014 when
// the job was refused or dropped unrun).
using HistWake = JobWake<std::vector<MsgPtr>*>;

// The drop answer of a history job: the page's waiter hears 6014 with no page.
UserJob::Fn HistDropped(const std::shared_ptr<HistWake>& wake) {
  return [wake] { wake->Fire(err::kNotLogin, err::kNotLoginText, nullptr); };
}

void HistLogGaps(const std::vector<MsgPtr>& page) {
  for (const MsgPtr& m : page) {
    HistFields f = HistRead(m);
    IMLOG(kLogDebug, "gap: %d time=%u seq=%llu rand=%llu", f.flag == kHistGapFlag ? 1 : 0,
          static_cast<uint32_t>(f.time), static_cast<unsigned long long>(f.seq),
          static_cast<unsigned long long>(f.rand));
  }
}

// Answers `*handler` once, on the main thread (also after the user logged out), and forgets it;
// a null handler is not answered.
void HistAnswer(IGetMsgs** handler, int32_t code, const std::string& text,
                const std::vector<MsgPtr>& page) {
  if (!*handler) return;
  // Cleared before the job is posted, so a second call finds null and the handler is not answered
  // twice.
  IGetMsgs* cb = *handler;
  *handler = nullptr;
  // The job carries its own copies of the text and the page, so it needs nothing from the task
  // when the main thread gets to it.
  std::function<void()> job = [cb, code, text, page] {
    if (code == 0) {
      cb->Done(page);
    } else {
      cb->Fail(code, text);
    }
  };
  IMCoreCtx::GetInstance().AnswerOnMainThread(std::move(job));
}

}  // namespace

// ---- page readers ----

int MsgGetInternalTask::run() {
  switch (resume_point_) {
    case 0: {
      std::shared_ptr<MsgManager> mm = HistManager(identifier_);
      if (!mm) return FinishWithError(err::kNotLogin, err::kNotLoginText);
      // Set before the read starts: its answer may come on another thread at once.
      resume_point_ = kWaitPoint;
      auto wake = std::make_shared<HistWake>(
          [this](int32_t code, const std::string& text, std::vector<MsgPtr>* page) {
            if (page) result = std::move(*page);
            error_code_ = code;
            error_message_ = text;
            Task::Resume(this);
          });
      mm->GetMsgsInternal(
          session, HistCount32(count), last,
          [wake](const std::vector<MsgPtr>& page) {
            // The page arrives const, but the wake's receiver moves the messages out of what it is
            // given, so it gets a copy it may empty.
            std::vector<MsgPtr> copy = page;
            wake->Fire(0, "", &copy);
          },
          [wake](int32_t code, const std::string& text) { wake->Fire(code, text, nullptr); });
      return kRunSuspended;
    }
  }
  // Only a resumption marks the reader done; nothing else enters here.
  return kRunSuspended;
}

int MsgForwardGetInternalTask::run() {
  switch (resume_point_) {
    case 0: {
      std::shared_ptr<MsgManager> mm = HistManager(identifier_);
      if (!mm) return FinishWithError(err::kNotLogin, err::kNotLoginText);
      resume_point_ = kWaitPoint;
      auto wake = std::make_shared<HistWake>(
          [this](int32_t code, const std::string& text, std::vector<MsgPtr>* page) {
            // Appends instead of replacing, and so relies on `result` being empty;
            // `MsgPageGetTask` clears it before each read.
            if (page) result.insert(result.end(), page->begin(), page->end());
            error_code_ = code;
            error_message_ = text;
            Task::Resume(this);
          });
      // The job runs on another queue, so it captures copies of the parameters and does not read
      // the task's fields. The weak pointer keeps a waiting job from prolonging the manager's
      // life.
      std::weak_ptr<MsgManager> weak = mm;
      SessionPtr s = session;
      MsgPtr from = last;
      const uint32_t want = HistCount32(count);
      auto run = [wake, weak, s, from, want] {
        IMLOG(kLogInfo, "getmsgs get result from io task queue");
        std::shared_ptr<MsgManager> manager = weak.lock();
        if (!manager) return;  // the wake answers 6014
        std::vector<MsgPtr> msgs;
        std::unique_ptr<MsgNode> anchor;
        if (from) {
          // The store gets a copy of the message taken under its lock, so the lock is not held for
          // the length of the store read.
          std::lock_guard<std::mutex> lock(from->mutex());
          anchor = std::make_unique<MsgNode>(*from);
        }
        if (!manager->GetMsgStore()->ReadMsgs(s, want, msgs, anchor.get(), false)) {
          wake->Fire(6005, "load message failed.", nullptr);
          return;
        }
        IMLOG(kLogInfo, "getmsgs from store: %u", static_cast<uint32_t>(msgs.size()));
        for (const MsgPtr& m : msgs) {
          // A message read from the store may carry no session yet; it is given the one that was
          // asked for before anyone downstream sees it.
          if (!m->session()) m->SetSession(s);
          Msg h(m);
          IMLOG(kLogInfo, "get msg forward|sender: %s|seq: %llu|rand: %llu|time: %lu|status: %u",
                h.GetSender().c_str(), static_cast<unsigned long long>(h.GetSeq()),
                static_cast<unsigned long long>(h.GetRand()),
                static_cast<unsigned long>(h.GetTime()), static_cast<uint32_t>(h.GetStatus()));
        }
        wake->Fire(0, "", &msgs);
      };
      // The job body and the drop answer share one wake, so the task is resumed whether the job
      // runs or is dropped, and only once.
      HistUser(identifier_)->PostIOTask(UserJob(std::move(run), HistDropped(wake)));
      return kRunSuspended;
    }
  }
  return kRunSuspended;
}

// ---- the course of a page ----

MsgPageGetTask::MsgPageGetTask(const std::string& identifier, MsgPageReadTask& reader)
    : IMCoreTask(identifier),
      group_ramble_(identifier),
      c2c_ramble_(identifier),
      page_reader_(reader) {}

int MsgPageGetTask::run() {
  switch (resume_point_) {
    case 0: {
      // The same object runs again for each further page `MsgGetTask` reads, so the children,
      // their results and the outcome flags all go back to their start. A leftover `rambled` would
      // stop the root from reading on.
      page_reader_.Reset();
      group_ramble_.Reset();
      c2c_ramble_.Reset();
      group_ramble_.result.Clear();
      c2c_ramble_.result.Clear();
      rambled = false;
      missing = false;
      page_reader_.count = count;
      page_reader_.last = last;
      page_reader_.session = session;
      page_reader_.result.clear();
      page_reader_.set_parent(this);
      resume_point_ = kReadPoint;
      [[fallthrough]];
    }
    case kReadPoint: {
      const int r = AwaitChild(page_reader_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return FinishWithError(error_code_, error_message_);
      result = page_reader_.result;
      // A check either finishes the task or starts a fetch and returns what `run` returns, so its
      // result is passed straight up.
      if (LocalOnly() || !session) return Finish();
      if (session->type() == kHistC2CType) return CheckC2CMsgsMissing();
      if (session->type() == kHistGroupType) return CheckGroupMsgsMissing();
      return Finish();
    }
    case kGroupFetchPoint: {
      if (!group_ramble_.step()) return kRunSuspended;
      if (group_ramble_.error_code() != 0) {
        IMLOG(kLogError, "group ramble failed: code=%d, err=%s", group_ramble_.error_code(),
              group_ramble_.error_message().c_str());
        // Finishes without an error, so `result` still holds the local page and the caller
        // receives that.
        return Finish();
      }
      if (std::shared_ptr<MsgManager> mm = HistManager(identifier_)) {
        std::vector<MsgPtr> fetched;
        mm->ProcRambleMsgsResult(group_ramble_.result, &fetched, true);
        MergeGroup(*mm, fetched);
      }
      return Finish();
    }
    case kC2CFetchPoint: {
      if (!c2c_ramble_.step()) return kRunSuspended;
      if (c2c_ramble_.error_code() != 0) {
        IMLOG(kLogError, "c2c ramble failed: code=%d, err=%s", c2c_ramble_.error_code(),
              c2c_ramble_.error_message().c_str());
        return Finish();
      }
      if (std::shared_ptr<MsgManager> mm = HistManager(identifier_)) {
        std::vector<MsgPtr> fetched;
        mm->ProcRambleMsgsResult(c2c_ramble_.result, &fetched, c2c_ramble_.ended);
        MergeC2C(*mm, fetched);
      }
      return Finish();
    }
  }
  return kRunSuspended;
}

int MsgPageGetTask::StartGroupFetch(uint64_t top_seq, uint64_t number) {
  // Tells `MsgGetTask` that this request has used its one fetch, so it reads no further page even
  // if removed messages leave it short.
  rambled = true;
  group_ramble_.group_id = session->sid();
  group_ramble_.top_seq = top_seq;
  group_ramble_.number = number;
  group_ramble_.set_parent(this);
  resume_point_ = kGroupFetchPoint;
  // Enters `run` again at the fetch point just set, so the fetch takes its first step at once and
  // the check can return the outcome as its own.
  return run();
}

int MsgPageGetTask::StartC2CFetch(MsgPtr start, uint64_t req_number, bool forward) {
  rambled = true;
  c2c_ramble_.peer_id = session->sid();
  c2c_ramble_.start_msg = std::move(start);
  c2c_ramble_.req_number = req_number;
  c2c_ramble_.forward = forward;
  c2c_ramble_.set_parent(this);
  resume_point_ = kC2CFetchPoint;
  return run();
}

// ---- backward ----

MsgBackwardGetTask::MsgBackwardGetTask(const std::string& identifier)
    : MsgPageGetTask(identifier, reader_), reader_(identifier) {}

// Finds the newest gap at or below `last` and asks only for what the page still lacks. A gap flag
// says that older messages may be missing before its bearer, so the fetch starts at the flagged
// message. If `last` itself carries the flag, the local page is not examined and the whole count
// is fetched.
int MsgBackwardGetTask::CheckC2CMsgsMissing() {
  MsgPtr start = last;
  uint64_t req_number = count;
  missing = false;
  if (last && HistRead(last).flag == kHistGapFlag) {
    missing = true;
  } else {
    HistLogGaps(result);
    bool decided = req_number == 0;
    if (!decided && start) {
      if (Msg(start).GetSession()) {
        HistFields f = HistRead(start);
        std::shared_ptr<MsgManager> mm = HistManager(identifier_);
        // The caller's object may differ from the one the manager knows, so the manager's copy,
        // when found, decides whether the gap flag is set.
        MsgPtr stored =
            mm ? mm->FindMessage(session, f.seq, f.rand, f.server_time, f.is_self) : nullptr;
        if (stored) start = stored;
      }
      HistFields f = HistRead(start);
      IMLOG(kLogDebug, "last: %d time=%u seq=%llu rand=%llu", f.flag == kHistGapFlag ? 1 : 0,
            static_cast<uint32_t>(f.time), static_cast<unsigned long long>(f.seq),
            static_cast<unsigned long long>(f.rand));
      if (f.flag == kHistGapFlag) {
        missing = true;
        decided = true;
      }
    }
    if (!decided) {
      for (const MsgPtr& m : result) {
        // Counts the flagged message too, since it is already in hand. With count 20 and the flag
        // on the fifth message, 15 remain to be fetched, starting from that fifth message.
        --req_number;
        start = m;
        if (HistRead(m).flag == kHistGapFlag) {
          missing = true;
          break;
        }
        if (req_number == 0) break;
      }
    }
  }
  // A gap on the very last message wanted leaves `req_number` at 0 and needs no fetch now: the
  // page is full, and the gap lies below it.
  if (!missing || req_number == 0) return Finish();
  return StartC2CFetch(start, req_number, false);
}

// Walks the page from newest to oldest against `check_begin`, the seq expected next. With `last`
// at 101 the walk expects 100; a page of 100, 99, 96 lowers it to 98, then 96 is smaller, so 98
// and 97 are missing and the fetch starts at 98. It asks for the full count, since the merge
// removes duplicates and cuts the page.
int MsgBackwardGetTask::CheckGroupMsgsMissing() {
  missing = false;
  std::shared_ptr<MsgManager> mm = HistManager(identifier_);
  const std::string& sid = session->sid();
  const bool cached = mm && mm->GetGroupSeqCache().Has(sid);
  server_seq = mm ? static_cast<uint32_t>(mm->GetGroupSeqCache().Get(sid)) : 0;
  HistFields lf = HistRead(last);
  if (last && lf.seq == 0) {
    // Nothing lies below seq 0; "seq − 1" would wrap to the largest seq.
    IMLOG(kLogInfo, "last msg has no seq, no group check");
    return Finish();
  }
  check_begin = last ? lf.seq - 1 : server_seq;
  IMLOG(kLogDebug, "ddwServerSeq: %llu, sid %s ddwCheckBegin %llu",
        static_cast<unsigned long long>(server_seq), sid.c_str(),
        static_cast<unsigned long long>(check_begin));
  if (last && lf.flag == kHistFinishedFlag) {
    IMLOG(kLogInfo, "last msg flag is finish");
    return Finish();
  }
  // With neither a known latest seq nor a `last`, there is nothing to measure the local page
  // against, so the service is asked whatever was read.
  if ((!cached || server_seq == 0) && !last) {
    IMLOG(kLogDebug, "ddwServerSeq: %llu", static_cast<unsigned long long>(server_seq));
    missing = true;
    return StartGroupFetch(check_begin, count);
  }
  IMLOG(kLogDebug, "ddwCheckBegin:%llu, msgs.size:%u, count:%llu",
        static_cast<unsigned long long>(check_begin), static_cast<uint32_t>(result.size()),
        static_cast<unsigned long long>(count));
  for (const MsgPtr& m : result) {
    if (check_begin == 0) break;  // seq 1 was reached: nothing older can be missing
    HistFields f = HistRead(m);
    const uint64_t s = static_cast<uint32_t>(f.seq);
    if (s == check_begin) {
      if (f.flag == kHistFinishedFlag) {
        IMLOG(kLogDebug, "check group miss : msg flag finish");
        // The end mark says nothing older exists, so a short page is complete here.
        return Finish();
      }
      // Seqs above `check_begin` match neither branch and are passed over, so a repeated seq, or
      // one newer than the cached latest, is not taken for a hole.
      --check_begin;
    } else if (s < check_begin) {
      missing = true;
      return StartGroupFetch(check_begin, count);
    }
  }
  // No hole inside the page, but it ended early above seq 1, so older messages may exist on the
  // server. With `last` at 11 and a page of 10 down to 1, `check_begin` ends at 0 and nothing is
  // fetched, even for a count of 20.
  if (result.size() < count && check_begin != 0) {
    missing = true;
    return StartGroupFetch(check_begin, count);
  }
  return Finish();
}

void MsgBackwardGetTask::MergeGroup(MsgManager& mm, const std::vector<MsgPtr>& fetched) {
  const std::string& sid = session->sid();
  // Only a page without `last` starts at the group's newest message, so only then can its first
  // fetched seq serve as the latest. An entry already in the cache is left alone.
  if (!last && !fetched.empty() && !mm.GetGroupSeqCache().Has(sid)) {
    const uint32_t latest = static_cast<uint32_t>(HistRead(fetched.front()).seq);
    mm.GetGroupSeqCache().Update(sid, [latest](GroupSeqCache::Pair& p) { p.latest = latest; });
  }
  // Local messages go in first because `std::set` keeps the element it has when an equal one is
  // inserted, so a message both stored and fetched stays the local object. The set runs newest
  // first: for count 3, local 100, 99, 96 and fetched 98, 97, 96 give 100, 99, 98.
  std::set<MsgPtr, GroupMsgLess> merged(result.begin(), result.end());
  merged.insert(fetched.begin(), fetched.end());
  result.clear();
  for (const MsgPtr& m : merged) {
    if (result.size() >= count) break;
    result.push_back(m);
  }
}

void MsgBackwardGetTask::MergeC2C(MsgManager& mm, const std::vector<MsgPtr>& fetched) {
  // Holds pointers to the same messages as `result`, so the flags cleared below also show in the
  // merged page.
  std::set<MsgPtr, C2CMsgLess> merged(result.begin(), result.end());
  HistFields first = HistRead(fetched.empty() ? nullptr : fetched.front());
  for (const MsgPtr& m : result) {
    HistFields f = HistRead(m);
    if (f.flag != kHistGapFlag) continue;
    // A gap is closed only for messages newer than the first fetched one, with `rand` deciding
    // equal times. If that one has time 990, a flagged message at 1000 is cleared, while one at
    // 980 keeps its flag for a later page. An empty fetch brought nothing to put before any of
    // them, so all flags go.
    const bool covered =
        fetched.empty() || f.time > first.time || (f.time == first.time && f.rand > first.rand);
    if (!covered) continue;
    HistSetFlag(m, 0);
    IMLOG(kLogDebug, "clear gap flag: seq=%llu", static_cast<unsigned long long>(f.seq));
    mm.StoreMsg(m);
  }
  // The loop above visits only `result`, so `last` is handled apart. A flagged `last` is where the
  // fetch began, so no time comparison is needed.
  if (last && HistRead(last).flag == kHistGapFlag) {
    HistSetFlag(last, 0);
    mm.StoreMsg(last);
  }
  merged.insert(fetched.begin(), fetched.end());
  result.clear();
  for (const MsgPtr& m : merged) {
    if (result.size() >= count) break;
    HistFields f = HistRead(m);
    IMLOG(kLogDebug, "GetMsgsRet: gapFlag=%d, time=%llu, rand=%llu, seq=%llu",
          static_cast<int>(f.flag), static_cast<unsigned long long>(f.server_time),
          static_cast<unsigned long long>(f.rand), static_cast<unsigned long long>(f.seq));
    result.push_back(m);
  }
}

// ---- forward ----

MsgForwardGetTask::MsgForwardGetTask(const std::string& identifier)
    : MsgPageGetTask(identifier, reader_), reader_(identifier) {}

int MsgForwardGetTask::run() {
  // Tested only at the first entry; resumptions also come through here and must go on to the
  // shared course.
  if (resume_point_ == 0 && !last) return FinishWithError(kNoLastMsg, kNoLastMsgText);
  return MsgPageGetTask::run();
}

// A gap flag on a message means the hole lies before it, so going forward the fetch starts at its
// predecessor, or at `last` when the first message is flagged. With count 20 and the flag on
// `result[5]`, five messages are good, `start` is `result[4]` and 15 are requested. An empty page
// is not checked and leads to no fetch.
int MsgForwardGetTask::CheckC2CMsgsMissing() {
  MsgPtr start = last;
  uint64_t req_number = count;
  std::shared_ptr<MsgManager> mm = HistManager(identifier_);
  readed_time = mm ? mm->GetC2CReadedTimeCache().Get(session->sid()) : 0;
  missing = false;
  if (!result.empty() && req_number != 0) {
    HistLogGaps(result);
    for (size_t j = 0; j < result.size(); ++j) {
      if (HistRead(result[j]).flag == kHistGapFlag) {
        missing = true;
        if (j > 0) start = result[j - 1];
        break;
      }
      if (--req_number == 0) break;
    }
  }
  IMLOG(kLogDebug, "checkC2CMsgsMissing: bMissing=%d, req_number=%llu, time=%llu", missing ? 1 : 0,
        static_cast<unsigned long long>(req_number), static_cast<unsigned long long>(readed_time));
  if (!missing || req_number == 0) return Finish();
  return StartC2CFetch(start, req_number, true);
}

// Walks the page upwards from the seq after `last`, then bounds the fetch by the latest seq known.
// With `last` at 10, count 20, latest 25 and a page of 11, 12, 15, the walk expects 13 and meets
// 15; `top` is the smaller of 30 and 25, so 13 messages are requested, seqs 13 to 25.
int MsgForwardGetTask::CheckGroupMsgsMissing() {
  std::shared_ptr<MsgManager> mm = HistManager(identifier_);
  const std::string& sid = session->sid();
  const bool cached = mm && mm->GetGroupSeqCache().Has(sid);
  latest_seq = mm ? static_cast<uint32_t>(mm->GetGroupSeqCache().Get(sid)) : 0;
  const HistFields lf = HistRead(last);
  check_begin = lf.seq + 1;
  missing = false;
  bool no_latest = false;
  if (lf.flag == kHistFinishedFlag) {
    IMLOG(kLogInfo, "last msg flag is finish");
  } else if (cached && latest_seq != 0) {
    IMLOG(kLogDebug, "forward ddwLatestSeq:%llu, ddwCheckBegin:%llu, msgs.size:%u, count:%llu",
          static_cast<unsigned long long>(latest_seq), static_cast<unsigned long long>(check_begin),
          static_cast<uint32_t>(result.size()), static_cast<unsigned long long>(count));
    if (result.empty()) {
      missing = latest_seq >= check_begin && count != 0;
    } else {
      bool stopped = false;
      for (const MsgPtr& m : result) {
        HistFields f = HistRead(m);
        const uint64_t s = static_cast<uint32_t>(f.seq);
        if (s == check_begin) {
          if (f.flag == kHistFinishedFlag) {
            IMLOG(kLogDebug, "check group miss : msg flag finish");
            stopped = true;
            break;
          }
          ++check_begin;
        } else if (s > check_begin) {
          missing = true;
          stopped = true;
          break;
        }
      }
      // A page walked to its end can be short simply because the group has no more. With latest 12
      // and a page of 11, 12, `check_begin` is 13 and nothing is missing.
      if (!stopped) missing = result.size() < count && check_begin <= latest_seq;
    }
  } else {
    IMLOG(kLogDebug, "grp msg seq empty");
    missing = true;
    no_latest = true;
  }
  IMLOG(kLogDebug, "checkGroupMsgsMissing: bMissing=%d, count=%llu, seq=%llu", missing ? 1 : 0,
        static_cast<unsigned long long>(count), static_cast<unsigned long long>(latest_seq));
  if (!missing) return Finish();
  uint64_t top = lf.seq + count;
  uint64_t number;
  if (no_latest) {
    // Without a latest seq there is no upper bound to subtract from: ask for one page above
    // the last message.
    number = count;
  } else {
    top = std::min(top, latest_seq);
    // Stored messages can run ahead of the cached latest seq: with latest 12 and a page of 11, 12,
    // 13, 15, the walk stops at 14. Without this return the unsigned subtraction below would wrap
    // to a huge number.
    if (top < check_begin) return Finish();  // the known range is complete
    number = top - check_begin + 1;
  }
  return StartGroupFetch(top, number);
}

void MsgForwardGetTask::MergeGroup(MsgManager&, const std::vector<MsgPtr>& fetched) {
  std::set<MsgPtr, GroupMsgLess> merged(result.begin(), result.end());
  merged.insert(fetched.begin(), fetched.end());
  result.clear();
  for (const MsgPtr& m : merged) {
    if (result.size() >= count) break;
    result.insert(result.begin(), m);
  }
}

void MsgForwardGetTask::MergeC2C(MsgManager& mm, const std::vector<MsgPtr>& fetched) {
  std::set<MsgPtr, C2CMsgLess> merged(result.begin(), result.end());
  // Flags are cleared for messages up to and including the last fetched one, by time and then
  // `rand`. With nothing fetched there is no such bound, and the flags stay.
  if (!fetched.empty()) {
    const HistFields l = HistRead(fetched.back());
    for (const MsgPtr& m : result) {
      HistFields f = HistRead(m);
      if (f.flag != kHistGapFlag) continue;
      if (!(f.time < l.time || (f.time == l.time && f.rand <= l.rand))) continue;
      HistSetFlag(m, 0);
      IMLOG(kLogDebug, "set before gap: seq=%llu", static_cast<unsigned long long>(f.seq));
      mm.StoreMsg(m);
    }
  }
  merged.insert(fetched.begin(), fetched.end());
  result.clear();
  for (const MsgPtr& m : merged) {
    HistFields f = HistRead(m);
    IMLOG(kLogDebug, "GetMsgsForwardRet: gapFlag=%d, time=%llu, rand=%llu, seq=%llu",
          static_cast<int>(f.flag), static_cast<unsigned long long>(f.server_time),
          static_cast<unsigned long long>(f.rand), static_cast<unsigned long long>(f.seq));
    // The set runs newest first, so inserting at the front turns the page oldest first.
    result.insert(result.begin(), m);
  }
  // Cut only after the whole merge was turned round, so what is dropped is the newest end,
  // farthest from `last`, and the page still continues directly from it.
  if (result.size() > count) result.resize(count);
}

// ---- the root ----

MsgGetTask::MsgGetTask(const std::string& identifier, SessionPtr session, bool backward,
                       bool local_only, uint64_t count, MsgPtr last, IGetMsgs* cb)
    : IMCoreTask(identifier),
      backward_(backward),
      local_only_(local_only),
      count_(count),
      last_(std::move(last)),
      session_(std::move(session)),
      handler_(cb),
      backward_task_(identifier),
      forward_task_(identifier) {}

void MsgGetTask::Answer(int32_t code, const std::string& text) {
  HistAnswer(&handler_, code, text, result_);
}

// Reached when the chain is refused, so the handler hears 6014 instead of waiting for an answer.
void MsgGetTask::OnRefused() { Answer(err::kNotLogin, err::kNotLoginText); }

int MsgGetTask::run() {
  switch (resume_point_) {
    case 0: {
      // The bound is tested before doubling, so the product fits an `int32_t`. Count 20 gives 40,
      // which the next line raises to 300; count 200 gives 400.
      const uint64_t twice = count_ > static_cast<uint64_t>(INT32_MAX / 2) ? INT32_MAX : count_ * 2;
      scan_limit_ = std::max<int32_t>(static_cast<int32_t>(twice), kMinScanLimit);
      // Only the backward task can be local only; for a forward page the setting has no effect.
      if (backward_) backward_task_.local_only = local_only_;
      MsgPageGetTask& sub = PageTask();
      sub.Reset();
      sub.count = count_;
      sub.last = last_;
      sub.session = session_;
      sub.result.clear();
      sub.set_parent(this);
      resume_point_ = kRunPoint;
      [[fallthrough]];
    }
    case kRunPoint: {
      // Entered again after each suspension of the page task. `result_` and `scanned_` are
      // members, so what earlier pages gave is kept.
      for (;;) {
        MsgPageGetTask& sub = PageTask();
        if (!sub.step()) return kRunSuspended;
        if (sub.error_code() != 0) {
          const int32_t code = sub.error_code();
          const std::string text = sub.error_message();
          // A failed roaming fetch does not come here, as its page finishes normally; an error
          // means the page could not be read or was refused.
          Answer(code, text);
          return FinishWithError(code, text);
        }
        const std::vector<MsgPtr>& page = sub.result;
        removed_ = 0;
        for (const MsgPtr& m : page) {
          if (result_.size() >= count_) break;
          if (HistRead(m).status == kHistRemovedStatus) {
            ++removed_;
            continue;
          }
          result_.push_back(m);
        }
        scanned_ += static_cast<int32_t>(std::min<size_t>(page.size(), INT32_MAX));
        // Reads on only when removed messages caused the shortfall; a page short without them
        // means the local messages ran out. With count 20 and 5 of 20 removed, 15 are collected
        // and 20 examined, below the limit of 300, so another page follows. It is asked for with
        // the full count, and the loop above stops at `count_`.
        if (removed_ > 0 && result_.size() < count_ && scanned_ < scan_limit_ && !sub.rambled &&
            !page.empty()) {
          // Taken before the clearing below, because `page` refers to `sub.result`. The back is
          // the message farthest from the old `last` in either direction, so the next page
          // continues from there.
          MsgPtr next = page.back();
          sub.Reset();
          sub.last = next;
          sub.result.clear();
          continue;
        }
        break;
      }
      if (std::shared_ptr<MsgManager> mm = HistManager(identifier_)) mm->UpdateTimeLine();
      Answer(0, "");
      return Finish();
    }
  }
  return kRunSuspended;
}

// ---- by locator ----

MsgFindTask::MsgFindTask(const std::string& identifier, std::vector<MsgLocator> locators,
                         SessionPtr session, IGetMsgs* cb)
    : IMCoreTask(identifier),
      locators_(std::move(locators)),
      session_(std::move(session)),
      handler_(cb) {}

void MsgFindTask::OnRefused() { HistAnswer(&handler_, err::kNotLogin, err::kNotLoginText, {}); }

int MsgFindTask::run() {
  switch (resume_point_) {
    case 0: {
      std::shared_ptr<MsgManager> mm = HistManager(identifier_);
      resume_point_ = kWaitPoint;
      if (!mm) return run();  // nothing to look in: an empty answer
      auto wake = std::make_shared<HistWake>(
          [this](int32_t code, const std::string& text, std::vector<MsgPtr>* found) {
            // Replaces the empty result when the lookup ran; if the job was dropped, only the
            // error is set and the handler hears that.
            if (found) result_ = std::move(*found);
            error_code_ = code;
            error_message_ = text;
            Task::Resume(this);
          });
      std::weak_ptr<MsgManager> weak = mm;
      auto run = [wake, weak, locators = locators_, s = session_] {
        std::shared_ptr<MsgManager> manager = weak.lock();
        if (!manager) return;  // the wake answers 6014
        std::vector<MsgPtr> found;
        for (const MsgLocator& l : locators) {
          MsgPtr m =
              manager->FindMessage(s, l.seq, l.rand, static_cast<uint64_t>(l.time), l.is_self);
          // A locator that matches nothing is skipped, so the answer keeps the order of the
          // locators but can be shorter than their list.
          if (!m) continue;
          if (!m->session()) m->SetSession(s);
          found.push_back(m);
        }
        wake->Fire(0, "", &found);
      };
      HistUser(identifier_)->PostIOTask(UserJob(std::move(run), HistDropped(wake)));
      return kRunSuspended;
    }
    case kWaitPoint: {
      HistAnswer(&handler_, error_code_, error_message_, result_);
      return Finish();
    }
  }
  return kRunSuspended;
}

}  // namespace imcore
