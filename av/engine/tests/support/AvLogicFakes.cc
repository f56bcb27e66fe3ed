/*
 * Provides fakes and recorders that let tests drive the audio and video logic without a real media
 * engine, and helpers that wait for the task thread. The engine fake turns many of its calls into
 * short strings, stored under a mutex with the calling thread's id, and tests read copies back by
 * prefix; other calls just return fixed figures. The factories keep a reference of their own to
 * what they create, so tests can inspect it after the logic has let go. The strategy fake answers
 * from optional values set by the test. When the logic works on the task thread, SyncTaskThread
 * has to come before the records are read.
 */
#include "av/engine/tests/support/AvLogicFakes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "avbase/arch/xpthread.h"
#include "avbase/common/AVWorkerThreadTaskSchedule.h"
#include "avbase/common/xptask.h"

namespace avengine_test {

namespace {

// Declared apart from the definition because GCC takes an attribute in this position on a
// declaration only. It makes the compiler check arguments against the format, hence the casts to
// unsigned long long for %llu below.
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  // Text beyond 255 characters is cut and still null-terminated, so a long record loses its tail.
  // Callers that print lists join several results in a std::string instead.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Ids 7 and 9 give "[7,9]", and an empty list gives "[]", so a missing group still shows up in an
// event string.
std::string Ids(const std::vector<std::uint64_t>& ids) {
  std::string s = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) s += ",";
    s += std::to_string(ids[i]);
  }
  return s + "]";
}

}  // namespace

namespace {

// Marks itself run on the task thread and wakes the test waiting for it.
class TaskThreadProbe final : public CRefCountSafe {
 public:
  std::int32_t Run(CRefCountSafe*) {
    std::lock_guard<std::mutex> g(mutex_);
    // Set under the mutex, so the change cannot slip in between a waiter's test of done_ and its
    // going to sleep.
    done_ = true;
    cv_.notify_all();
    return 0;
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate guards against spurious wake-ups. After ten seconds the wait gives up without
    // telling the caller.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;  // guarded by mutex_
};

}  // namespace

// Sends one probe through the posted tasks and then one through the delayed tasks, and returns
// when both have run. It returns at once if there is no worker, and a wait that times out is not
// reported. Called on the task thread itself, it would hold up its own probes until the timeouts
// end.
void SyncTaskThread() {
  AVWorkerThreadTaskSchedule* worker = nullptr;
  if (!AVWorkerThreadTaskSchedule::GetInstance(&worker)) return;
  // Shared with the probe, which may outlive a wait that timed out.
  struct Probe {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto probe = std::make_shared<Probe>();
  {
    AVMultiThreadObject<AVWorkerThreadTaskSchedule> bound;
    worker->PostTaskAsync(&bound, worker->MakeAsynCall("probe", [probe] {
      std::lock_guard<std::mutex> g(probe->mutex);
      probe->done = true;
      probe->cv.notify_all();
    }));
    std::unique_lock<std::mutex> lock(probe->mutex);
    // The task may have run before this lock was taken; done is then already true and the wait
    // ends at once.
    probe->cv.wait_for(lock, std::chrono::seconds(10), [&] { return probe->done; });
  }
  worker->Release();
  // A pass of the task loop runs one posted task and then one delayed task that is due, so the
  // probe above may run just before a timer the clock has reached. A delayed probe due now comes
  // after every delayed task due by now, each call of theirs ended (a repeating timer is re-armed
  // from the end of its call: moving the clock on before that end would skip a period).
  CXPTaskShared task(0);
  if (!task) return;
  auto* delayed = new TaskThreadProbe;
  // Waits only when the push was accepted, which a nonzero result means. After a refused push Run
  // would not come, and the wait would last its full ten seconds.
  if (task->PushDelayTask(CScopeCall(delayed, delayed, &TaskThreadProbe::Run,
                                     static_cast<CRefCountSafe*>(nullptr)),
                          0, 0) != 0) {
    delayed->Wait();
  }
  // Reached after a refused push as well, so this function's reference is given back either way.
  delayed->Release();
}

// Gives 0 when there is no task thread, so a test comparing thread ids has to tell that case from
// a real id.
std::uint32_t TaskThreadId() {
  CXPTaskShared task(0);
  return task ? task->GetThreadId() : 0;
}

// ---- FakeMediaEngine -------------------------------------------------------------------

void FakeMediaEngine::Record(std::string call) {
  // One lock covers both pushes, so calls_[i] and threads_[i] describe the same call. std::mutex
  // is not recursive: a method must not call Record while it holds mutex_, which is why the
  // methods below record first and lock afterwards.
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back(std::move(call));
  threads_.push_back(xpthread_selfid());
}

// Returns a copy taken under the lock, so a test can walk it while other threads go on recording.
std::vector<std::string> FakeMediaEngine::Calls() {
  std::lock_guard<std::mutex> g(mutex_);
  return calls_;
}

std::vector<std::string> FakeMediaEngine::CallsOf(const std::string& prefix) {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<std::string> out;
  for (const auto& c : calls_) {
    // Searching backwards from position 0 can match only at the start, which makes this a
    // starts-with test. "SelectDevice" also picks up "SelectDeviceById(...)"; add the opening
    // bracket to a prefix to keep such names apart.
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  }
  return out;
}

// Uses the same filter as CallsOf, so entry i here is the thread of entry i there, provided
// nothing was recorded or cleared between the two calls.
std::vector<std::uint32_t> FakeMediaEngine::ThreadsOf(const std::string& prefix) {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < calls_.size(); ++i) {
    if (calls_[i].rfind(prefix, 0) == 0) out.push_back(threads_[i]);
  }
  return out;
}

// Empties the strings together with the stored parameters and frames, so index 0 of each list is
// again the first one after the clear. Running streams, devices, receive figures and the sink stay
// as they are.
void FakeMediaEngine::ClearCalls() {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.clear();
  threads_.clear();
  audParams_.clear();
  vidParams_.clear();
  frames_.clear();
}

std::vector<MEAudioParam> FakeMediaEngine::AudParams() {
  std::lock_guard<std::mutex> g(mutex_);
  return audParams_;
}

std::vector<MEVideoParam> FakeMediaEngine::VidParams() {
  std::lock_guard<std::mutex> g(mutex_);
  return vidParams_;
}

std::vector<FakeMediaEngine::Frame> FakeMediaEngine::Frames() {
  std::lock_guard<std::mutex> g(mutex_);
  return frames_;
}

void FakeMediaEngine::SetDevices(std::uint32_t direction,
                                 std::vector<std::pair<std::u16string, std::u16string>> devices) {
  std::lock_guard<std::mutex> g(mutex_);
  // Replaces the whole list for this direction. The position in the list is the index
  // GetDeviceInfo takes, and each pair holds the id first and the name second.
  devices_[direction] = std::move(devices);
}

// Changes what IsStreamStarted answers without recording a call, so a test can begin with a stream
// already running and its call list untouched.
void FakeMediaEngine::SetStreamRunning(std::uint32_t stream, bool on) {
  std::lock_guard<std::mutex> g(mutex_);
  if (on) {
    running_.insert(stream);
  } else {
    running_.erase(stream);
  }
}

void FakeMediaEngine::SetRecvStat(std::uint32_t index, const MEVideoRecvStat& stat) {
  std::lock_guard<std::mutex> g(mutex_);
  recvStats_[index] = stat;
}

IMediaEngineSink* FakeMediaEngine::Sink() {
  std::lock_guard<std::mutex> g(mutex_);
  return sink_;
}

void FakeMediaEngine::SetSink(IMediaEngineSink* sink) {
  // Records before locking, since Record takes the same mutex.
  Record(sink != nullptr ? "SetSink" : "SetSink(null)");
  std::lock_guard<std::mutex> g(mutex_);
  sink_ = sink;
}

void FakeMediaEngine::SetReportCallback(IAVReportCallback* report) {
  // Only whether the pointer is null is noted; the callback itself is not kept.
  Record(report != nullptr ? "SetReportCallback" : "SetReportCallback(null)");
}

bool FakeMediaEngine::ReceiveNetData(std::uint32_t index, std::uint64_t sender, std::uint32_t seq,
                                     const std::uint8_t*, std::uint32_t length, std::int32_t*) {
  // The bytes and the last output parameter are left alone. Index 2, sender 20, sequence 21 and
  // length 8 give "ReceiveNetData(2,20,21,8)".
  Record(Fmt("ReceiveNetData(%u,%llu,%u,%u)", index, static_cast<unsigned long long>(sender), seq,
             length));
  return true;
}

bool FakeMediaEngine::SetSelfUin(std::uint64_t uin) {
  Record(Fmt("SetSelfUin(%llu)", static_cast<unsigned long long>(uin)));
  return true;
}
void FakeMediaEngine::SetTorvelScene(std::int32_t scene) { Record(Fmt("SetTorvelScene(%d)", scene)); }
void FakeMediaEngine::SetTorvelRoleType(std::int32_t roleType) {
  Record(Fmt("SetTorvelRoleType(%d)", roleType));
}
bool FakeMediaEngine::ReceiveSubVideoData(std::uint64_t sender, std::uint32_t seq,
                                          const std::uint8_t*, std::uint32_t length,
                                          std::int32_t*) {
  Record(Fmt("ReceiveSubVideoData(%llu,%u,%u)", static_cast<unsigned long long>(sender), seq,
             length));
  return true;
}
// Ignores the user, so everyone gets the same pair, and leaves no record of the question.
bool FakeMediaEngine::GetUserFigures(std::uint64_t, std::uint32_t* first, std::uint32_t* second) {
  *first = figures.first;
  *second = figures.second;
  return true;
}

// A device selection changes the string: stream 1 alone gives "StartStream(1)", while with
// microphone 0 and speaker 2 it gives "StartStream(1,0,2)".
bool FakeMediaEngine::StartStream(std::uint32_t stream, const MEStreamSelect* select) {
  if (select != nullptr) {
    Record(Fmt("StartStream(%u,%d,%d)", stream, select->micIndex, select->speakerIndex));
  } else {
    Record(Fmt("StartStream(%u)", stream));
  }
  // A failed start is already on record but does not mark the stream as running, so
  // IsStreamStarted answers as it did before.
  if (startFails_) return false;
  std::lock_guard<std::mutex> g(mutex_);
  running_.insert(stream);
  return true;
}

void FakeMediaEngine::StopStream(std::uint32_t stream) {
  Record(Fmt("StopStream(%u)", stream));
  // The hook runs with the mutex free, so it may call back into this fake, and before the erase,
  // so a running stream still counts as started inside it.
  if (onStop) onStop(stream);
  std::lock_guard<std::mutex> g(mutex_);
  running_.erase(stream);
}

bool FakeMediaEngine::IsStreamStarted(std::uint32_t stream) {
  std::lock_guard<std::mutex> g(mutex_);
  return running_.count(stream) != 0;
}

bool FakeMediaEngine::SendFrameToEnc(const MEFrameEntry* entries, std::uint32_t count,
                                     std::uint32_t colour, const std::uint8_t* data,
                                     std::uint32_t width, std::uint32_t height, std::uint32_t,
                                     std::uint32_t) {
  Record(Fmt("SendFrameToEnc(%u,%u,%ux%u)", count, colour, width, height));
  std::lock_guard<std::mutex> g(mutex_);
  // Keeps the data pointer and not the pixels, so a test may compare the address later but read
  // through it only while the caller's buffer lives. The entries, by contrast, are copied.
  Frame f{count, colour, data, width, height, {}};
  // With null entries the copied list stays empty although count is stored as given.
  if (entries != nullptr) f.entries.assign(entries, entries + count);
  frames_.push_back(std::move(f));
  return true;
}

bool FakeMediaEngine::SetVidParam(const MEVideoParam& param) {
  Record("SetVidParam");
  std::lock_guard<std::mutex> g(mutex_);
  vidParams_.push_back(param);
  return true;
}

void FakeMediaEngine::SetCodecHwFlag(std::uint32_t flag, std::uint32_t reserved) {
  Record(Fmt("SetCodecHwFlag(%u,%u)", flag, reserved));
}

// Writes these two fields and leaves the rest of *out as the caller had it. If a query through the
// logic gives an upLoss other than 77, the logic has replaced it.
bool FakeMediaEngine::GetVideoStat(MEVideoSendStat* out) {
  Record("GetVideoStat");
  out->bitrate = 500;
  out->upLoss = 77;
  return true;
}

// Does not touch the report, only records the number and the values. An array parameter is really
// a pointer, so the 4 is not enforced and the caller must supply four values.
void FakeMediaEngine::FillQualityReport(int which,
                                        brisa::quality::report_VER195::main_quality_report*,
                                        const std::uint32_t values[4]) {
  Record(
      Fmt("FillQualityReport(%d,%u,%u,%u,%u)", which, values[0], values[1], values[2], values[3]));
}

// Answers only for indexes set through SetRecvStat. For others it returns false and leaves *out
// unchanged.
bool FakeMediaEngine::GetRecvVideoStat(std::uint32_t index, MEVideoRecvStat* out) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = recvStats_.find(index);
  if (it == recvStats_.end()) return false;
  *out = it->second;
  return true;
}

void FakeMediaEngine::SetEncodeExtFlag() { Record("SetEncodeExtFlag"); }
void FakeMediaEngine::SetEncodeMode(std::uint32_t mode) { Record(Fmt("SetEncodeMode(%u)", mode)); }
void FakeMediaEngine::SetUdtSwitch(std::uint32_t value) { Record(Fmt("SetUdtSwitch(%u)", value)); }
void FakeMediaEngine::SetDecodeOptions(const MEDecodeOption*, std::uint32_t count) {
  Record(Fmt("SetDecodeOptions(%u)", count));
}
void FakeMediaEngine::SetCPUVideoAbility(std::uint16_t ability) {
  Record(Fmt("SetCPUVideoAbility(%u)", ability));
}
// The two layers get different figures, so a test can see whether the big or the small one was
// read.
bool FakeMediaEngine::GetEncVideoStat(bool big, MEEncStat* out) {
  out->bitrate = big ? 300 : 100;
  return true;
}
bool FakeMediaEngine::GetDecVideoStat(std::uint32_t index, MEDecStat* out) {
  // The figure grows with the index so that decoders can be told apart: index 1 gives 10 and
  // height 180, index 3 gives 30 and height 360.
  out->bitrate = 10 * index;
  out->fps = 144;  // in tenths, as the decode session counts: 14.4 frames a second
  out->height = index == 1 ? 180 : 360;
  return true;
}
void FakeMediaEngine::GetVideoDistStat(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c,
                                       std::uint32_t* d) {
  *a = 1;
  *b = 2;
  *c = 3;
  *d = 4;
}
void FakeMediaEngine::UpdateRecvVideoStat(const MEVideoRecvSummary&) {
  Record("UpdateRecvVideoStat");
}
void FakeMediaEngine::EnterBackgroundFlag(bool background) {
  Record(Fmt("EnterBackgroundFlag(%d)", background ? 1 : 0));
}
void FakeMediaEngine::SetHwStateChangeCallback(MEHwStateCallback, void*, std::uint32_t main) {
  Record(Fmt("SetHwStateChangeCallback(%u)", main));
}
std::uint64_t FakeMediaEngine::GetEncodeCounter() { return 42; }
// Writes keys 1 and 2 only, leaving other entries of the caller's map. Their sum, 12, differs from
// the 42 of GetEncodeCounter, so a result shows which of the two was used.
void FakeMediaEngine::GetEncodeCounterMap(std::map<std::uint32_t, std::uint64_t>* out) {
  (*out)[1] = 5;
  (*out)[2] = 7;
}
void FakeMediaEngine::ResetEncodeCounter(std::uint8_t value) {
  Record(Fmt("ResetEncodeCounter(%u)", value));
}
void FakeMediaEngine::StopDecoder(std::uint32_t index) { Record(Fmt("StopDecoder(%u)", index)); }
void FakeMediaEngine::SetRequestKeyFrame(std::uint32_t kind, std::uint32_t gop) {
  Record(Fmt("SetRequestKeyFrame(%u,%u)", kind, gop));
}
void FakeMediaEngine::SyncRemoteDpbStatus(std::uint32_t kind,
                                          const std::vector<MEDpbEntry>& slots) {
  // Joined piece by piece, so the 256-byte limit of Fmt applies to each slot and not to the whole
  // list. Two slots come out as "SyncRemoteDpbStatus(3,[{1,2,3},{4,5,6}])", and no slots as
  // "SyncRemoteDpbStatus(3,[])".
  std::string s = Fmt("SyncRemoteDpbStatus(%u,[", kind);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    s += Fmt("%s{%u,%u,%u}", i == 0 ? "" : ",", slots[i].gopIndex, slots[i].frame, slots[i].status);
  }
  Record(s + "])");
}
void FakeMediaEngine::SetVideoCallback(MEVideoOutputCallback, void*) { Record("SetVideoCallback"); }
void FakeMediaEngine::SelectDevice(std::uint32_t direction, std::int32_t index) {
  Record(Fmt("SelectDevice(%u,%d)", direction, index));
}
void FakeMediaEngine::SelectDeviceById(std::uint32_t direction, const std::u16string& id) {
  // Records the length of the id in UTF-16 units and not its text: u"ab" for direction 0 gives
  // "SelectDeviceById(0,2)".
  Record(Fmt("SelectDeviceById(%u,%zu)", direction, id.size()));
}
void FakeMediaEngine::ReselectDevice(bool flag) { Record(Fmt("ReselectDevice(%d)", flag)); }
std::uint32_t FakeMediaEngine::GetDeviceCount(std::uint32_t direction) {
  std::lock_guard<std::mutex> g(mutex_);
  // For a direction with no devices set, the lookup adds an empty list and the count is 0. Since
  // even this read can change devices_, it needs the lock.
  return static_cast<std::uint32_t>(devices_[direction].size());
}
bool FakeMediaEngine::GetDeviceInfo(std::uint32_t direction, std::uint32_t index,
                                    std::u16string* id, std::u16string* name) {
  std::lock_guard<std::mutex> g(mutex_);
  // An index past the end leaves both outputs as the caller had them.
  if (index >= devices_[direction].size()) return false;
  *id = devices_[direction][index].first;
  *name = devices_[direction][index].second;
  return true;
}
void FakeMediaEngine::SetVolume(std::uint32_t direction, std::uint32_t volume) {
  // Only recorded: volume_ does not change, so GetVolume keeps returning what it held before.
  Record(Fmt("SetVolume(%u,%u)", direction, volume));
}
bool FakeMediaEngine::GetVolume(std::uint32_t direction, std::uint32_t* volume) {
  *volume = volume_[direction];
  return true;
}
bool FakeMediaEngine::GetDynamicVolume(std::uint32_t direction, std::uint32_t* volume) {
  *volume = dynamic_[direction];
  return true;
}
std::uint32_t FakeMediaEngine::GetUserDynamicVolume(std::uint64_t) { return 12; }
// Kind 7 gets the microphone name and every other value the speaker name.
bool FakeMediaEngine::GetCurrentDevice(std::uint32_t kind, std::u16string* out) {
  *out = kind == 7 ? u"mic" : u"spk";
  return true;
}
bool FakeMediaEngine::SetAudParam(const MEAudioParam& param) {
  Record("SetAudParam");
  std::lock_guard<std::mutex> g(mutex_);
  audParams_.push_back(param);
  return true;
}
void FakeMediaEngine::ReapplyAudParam() { Record("ReapplyAudParam"); }
bool FakeMediaEngine::InitAudEngine() {
  Record("InitAudEngine");
  return true;
}
void FakeMediaEngine::UnInitAudEngine() { Record("UnInitAudEngine"); }
// The switch is recorded but not remembered. IsMicAGCEnabled answers true even after
// EnableMicAGC(false), and NS, AEC and VAD below behave the same way, so tests have to look at the
// recorded calls.
bool FakeMediaEngine::EnableMicAGC(bool enable) {
  Record(Fmt("EnableMicAGC(%d)", enable));
  return true;
}
bool FakeMediaEngine::IsMicAGCEnabled() { return true; }
bool FakeMediaEngine::EnableNS(bool enable) {
  Record(Fmt("EnableNS(%d)", enable));
  return true;
}
bool FakeMediaEngine::IsNSEnabled() { return true; }
bool FakeMediaEngine::EnableAEC(bool enable) {
  Record(Fmt("EnableAEC(%d)", enable));
  return true;
}
bool FakeMediaEngine::IsAECEnabled() { return true; }
bool FakeMediaEngine::EnableVAD(bool enable) {
  Record(Fmt("EnableVAD(%d)", enable));
  return true;
}
bool FakeMediaEngine::IsVADEnable() { return true; }
bool FakeMediaEngine::EnableLoopback(bool enable) {
  Record(Fmt("EnableLoopback(%d)", enable));
  return true;
}
std::string FakeMediaEngine::GetLoopbackStatus() { return "loop ok"; }
std::uint32_t FakeMediaEngine::GetEngineStat(char* buffer, std::uint32_t size) {
  Record(Fmt("GetEngineStat(%u)", size));
  // The attempt is recorded even when there is no room to write; the result is then 0.
  if (buffer == nullptr || size == 0) return 0;
  // Appends to what the buffer already holds, so the caller must pass text that ends with a null
  // inside size bytes.
  const std::size_t used = std::strlen(buffer);
  // Only the remaining space is offered: with size 10 and 4 characters in use, 6 bytes are left,
  // which take 5 characters and the null.
  std::snprintf(buffer + used, size - used, "%s", "fake engine stat");
  return 1;
}
bool FakeMediaEngine::GetAudioStat(MEAudioStat* out, bool) {
  // With no figures set by the test, *out keeps the caller's values and the answer is still true.
  if (audioStat) *out = *audioStat;
  return true;
}
bool FakeMediaEngine::GetAudioAGCInfo(std::uint32_t*, std::uint32_t*, std::uint32_t*) {
  return true;
}
bool FakeMediaEngine::GetAudioQualityFlag(std::int32_t* out) {
  *out = 1;
  return true;
}
bool FakeMediaEngine::GetAudioEncodeInfo(MEAudioEncodeInfo*) { return true; }
void FakeMediaEngine::GetAudioStatTriple(std::uint64_t* a, std::uint64_t* b, std::uint64_t* c) {
  *a = 1;
  *b = 2;
  *c = 3;
}
void FakeMediaEngine::EnableSpeakerById(const std::uint32_t* low, const std::uint32_t* high,
                                        std::uint32_t count) {
  std::string s = Fmt("EnableSpeakerById(%u", count);
  // Prints high before low, although the parameters come the other way round, so an id split in
  // two reads in its natural order: high 1 and low 7 give ",1:7" for 2^32 + 7.
  for (std::uint32_t i = 0; i < count; ++i) s += Fmt(",%u:%u", high[i], low[i]);
  Record(s + ")");
}
// Changes nothing that GetCurrentAudioCategory reads; that one keeps answering 2.
std::uint32_t FakeMediaEngine::ChangeAudioCategory(std::uint32_t category) {
  Record(Fmt("ChangeAudioCategory(%u)", category));
  return 0;
}
std::uint32_t FakeMediaEngine::GetCurrentAudioCategory() { return 2; }
// Unlike ResumeAudio this leaves no record, so a pause does not appear in the call list.
std::uint32_t FakeMediaEngine::PauseAudio() { return 0; }
void FakeMediaEngine::ResumeAudio() { Record("ResumeAudio"); }
std::uint32_t FakeMediaEngine::QueryEngineAudioState() { return 0; }
void FakeMediaEngine::SetEngineStringLists(std::uint32_t c1, const std::u16string*,
                                           std::uint32_t c2, const std::u16string*) {
  Record(Fmt("SetEngineStringLists(%u,%u)", c1, c2));
}
void FakeMediaEngine::SetAudioOutputMode(std::uint32_t mode) {
  Record(Fmt("SetAudioOutputMode(%u)", mode));
}
void FakeMediaEngine::SetAudioFlag(std::uint8_t flag) { Record(Fmt("SetAudioFlag(%u)", flag)); }
void FakeMediaEngine::SetNetworkQuality(std::uint32_t rtt, std::uint16_t value) {
  Record(Fmt("SetNetworkQuality(%u,%u)", rtt, value));
}
// The callback is neither kept nor called, so registering one brings no audio data to a test.
std::uint32_t FakeMediaEngine::RegistAudioDataCallback(std::uint32_t, MEAudioDataCallback, void*) {
  return 0;
}
std::uint32_t FakeMediaEngine::UnregistAudioDataCallback(std::uint32_t, MEAudioDataCallback) {
  return 0;
}
std::uint32_t FakeMediaEngine::ClearAudioDataCallbacks(std::uint32_t) { return 0; }
std::uint32_t FakeMediaEngine::SetAudioDataSource(std::uint32_t, bool) { return 0; }
bool FakeMediaEngine::IsAudioDataSourceOn(std::uint32_t) { return true; }
std::uint32_t FakeMediaEngine::SetAudioDataFormat(std::uint32_t, const MEAudioFormat&) { return 0; }
std::uint32_t FakeMediaEngine::GetAudioDataFormat(std::uint32_t, MEAudioFormat*) { return 0; }
std::uint32_t FakeMediaEngine::SetAudioDataVolume(std::uint32_t source, MEAudioDataCallback cb,
                                                  float volume) {
  // The string has two decimals, so 0.5 is recorded as "0.50", while dataVolume keeps the exact
  // value.
  Record(Fmt("SetAudioDataVolume(%u,%s,%.2f)", source, cb ? "fn" : "null", volume));
  // One value serves all sources and callbacks: what is set for source 1 is also read back for
  // source 2.
  dataVolume = volume;
  return 0;
}
std::uint32_t FakeMediaEngine::GetAudioDataVolume(std::uint32_t source, MEAudioDataCallback cb,
                                                  float* volume) {
  Record(Fmt("GetAudioDataVolume(%u,%s)", source, cb ? "fn" : "null"));
  if (volume != nullptr) *volume = dataVolume;
  return 0;
}
std::uint32_t FakeMediaEngine::SetAudioDataDBVolume(std::uint32_t source, MEAudioDataCallback cb,
                                                    std::int32_t level) {
  Record(Fmt("SetAudioDataDBVolume(%u,%s,%d)", source, cb ? "fn" : "null", level));
  // Kept apart from dataVolume, so setting the level does not move the volume or the other way
  // round.
  dataLevel = level;
  return 0;
}
std::uint32_t FakeMediaEngine::GetAudioDataDBVolume(std::uint32_t source, MEAudioDataCallback cb,
                                                    std::int32_t* level) {
  Record(Fmt("GetAudioDataDBVolume(%u,%s)", source, cb ? "fn" : "null"));
  if (level != nullptr) *level = dataLevel;
  return 0;
}
bool FakeMediaEngine::SetPlayVolume(std::uint32_t percent) {
  Record(Fmt("SetPlayVolume(%u)", percent));
  playVolume = percent;
  return true;
}
bool FakeMediaEngine::GetPlayVolume(std::uint32_t* percent) {
  if (percent != nullptr) *percent = playVolume;
  // A null output gives false here, whereas GetAudioCategory below still returns 0 in that case.
  return percent != nullptr;
}
std::uint32_t FakeMediaEngine::GetAudioCategory(std::uint32_t* out) {
  if (out != nullptr) *out = 2;
  return 0;
}
std::uint32_t FakeMediaEngine::FillExternalAudioFrame(const std::uint8_t*, std::uint32_t,
                                                      std::uint32_t, std::uint32_t, std::uint32_t) {
  return 0;
}
std::uint32_t FakeMediaEngine::EnableExternalCap(bool) { return 0; }
bool FakeMediaEngine::IsEnableExternalCap() { return true; }
std::uint32_t FakeMediaEngine::EnableExternalRnd(bool) { return 0; }
bool FakeMediaEngine::IsEnableExternalRnd() { return true; }
std::uint32_t FakeMediaEngine::ExternalPullRndBuffer(std::uint8_t*, std::uint32_t, std::uint32_t,
                                                     std::uint32_t, std::uint32_t) {
  return 0;
}
std::uint32_t FakeMediaEngine::SetVoiceChangeType(std::uint32_t type) {
  Record(Fmt("SetVoiceChangeType(%u)", type));
  return 0;
}
std::uint32_t FakeMediaEngine::SetSpeakerAudioVolume(const std::vector<std::uint64_t>& ids,
                                                     const std::vector<float>&,
                                                     const std::vector<float>&,
                                                     const std::vector<float>&) {
  // Records the number of ids alone; the three volume lists are neither stored nor compared with
  // it in length.
  Record(Fmt("SetSpeakerAudioVolume(%zu)", ids.size()));
  return 0;
}

// ---- Factories and strategy --------------------------------------------------------------

IMultiMediaEngine* FakeMediaEngineFactory::Create(const std::u16string&, std::uint32_t, bool,
                                                  bool subVideo, std::int32_t) {
  // Refuses before anything is listed, so created holds only engines that were really handed out.
  if (fail) return nullptr;
  auto* engine = new FakeMediaEngine;
  // The reference from new goes to the caller and this one stays with created. Without it the
  // listed pointer would dangle as soon as the logic released its engine.
  engine->AddRef();  // ours
  created.push_back(engine);
  // Runs parallel to created: entry i tells whether engine i was asked for as a sub-video engine.
  subFlags.push_back(subVideo);
  return engine;
}

FakeMediaEngineFactory::~FakeMediaEngineFactory() {
  for (auto* e : created) e->Release();
}

void FakeVideoQosStrategy::SetCPUVideoAbility(std::uint16_t ability) {
  // This list has no lock here, unlike the engine's, so a test should read it when no other thread
  // is using the strategy.
  calls.push_back(Fmt("SetCPUVideoAbility(%u)", ability));
}

std::int32_t FakeVideoQosStrategy::FillVideoLimit(std::uint32_t value, tagAVGAbilityOption*,
                                                  void*) {
  calls.push_back(Fmt("FillVideoLimit(%u)", value));
  // A fixed result; the option structure is not filled in.
  return 9;
}

bool FakeVideoQosStrategy::GetStartParam(MEVideoParam* out, std::uint8_t mode) {
  calls.push_back(Fmt("GetStartParam(%u)", mode));
  // The request is on record even when there is no answer to give. *out is then left untouched and
  // the caller gets false.
  if (!startAnswer) return false;
  *out = *startAnswer;
  return true;
}

bool FakeVideoQosStrategy::OnHelloEnd(std::uint32_t ping, std::uint16_t upLoss, MEVideoParam* out) {
  calls.push_back(Fmt("OnHelloEnd(%u,%u)", ping, upLoss));
  if (!helloAnswer) return false;
  *out = *helloAnswer;
  return true;
}

bool FakeVideoQosStrategy::OnRecv0x1BScPush(tagAVGAbilityOption*, MEVideoParam* out) {
  calls.push_back("OnRecv0x1BScPush");
  if (!pushAnswer) return false;
  *out = *pushAnswer;
  return true;
}

bool FakeVideoQosStrategy::SetEncodeParam(const VideoEncodeRequest& request, MEVideoParam* out) {
  // Requests are kept whole in a list of their own, so tests compare them field by field and they
  // do not show up in calls.
  encodeRequests.push_back(request);
  if (!encodeAnswer) return false;
  *out = *encodeAnswer;
  return true;
}

bool FakeVideoQosStrategy::AdjustFlowCtrl(MEVideoParam*, std::uint16_t upLoss) {
  calls.push_back(Fmt("AdjustFlowCtrl(%u)", upLoss));
  // Reports success without changing the parameter, so whatever the caller passed in stays in
  // force.
  return true;
}

IVideoQosStrategy* FakeVideoQosFactory::Create(VideoQosKind kind) {
  auto* s = new FakeVideoQosStrategy;
  // The answers are copied now, so changing the factory's afterwards does not reach a strategy
  // that already exists. pushAnswer is not among them and has to be set on the strategy itself.
  s->startAnswer = startAnswer;
  s->encodeAnswer = encodeAnswer;
  s->helloAnswer = helloAnswer;
  s->AddRef();  // ours
  // A reference to the pointer, so the assignment below changes main or conference itself. Every
  // kind other than kMainVideo lands in conference.
  FakeVideoQosStrategy*& slot = kind == VideoQosKind::kMainVideo ? main : conference;
  // A second strategy of the same kind takes the place of the first. After this, a pointer to the
  // first is good only while somebody else holds a reference.
  if (slot != nullptr) slot->Release();
  slot = s;
  return s;
}

FakeVideoQosFactory::~FakeVideoQosFactory() {
  if (main != nullptr) main->Release();
  if (conference != nullptr) conference->Release();
}

// ---- FakeVELM ----------------------------------------------------------------------------

void FakeVELM::Record(const std::string& call) {
  {
    std::lock_guard<std::mutex> g(mutex);
    calls.push_back(call);
  }
  // Runs after the lock has ended, so the hook may read Calls() or cause another Record without a
  // deadlock.
  if (onCall) onCall(call);
}

std::vector<std::string> FakeVELM::Calls() {
  std::lock_guard<std::mutex> g(mutex);
  return calls;
}

// Hands out the same object each time. instances counts the ones still open and returns to 0 once
// each create has had its destroy.
CVELMInstance* FakeVELM::CreateInstance(const std::string& config, std::uint32_t category) {
  Record(Fmt("CreateInstance(%s,%u)", config.c_str(), category));
  ++instances;
  return this;
}

void FakeVELM::DestroyInstance(CVELMInstance*) {
  Record("DestroyInstance");
  --instances;
}

void FakeVELM::SetLogCallback(VELMLogCallback callback) {
  Record("SetLogCallback");
  logCallback = callback;
}

// *out is written only when the name matches and its flag is on, so a caller must start from null
// to notice that an interface is withheld.
void FakeVELM::GetInterface(const char* name, void** out) {
  const std::string n = name;
  // The cast to the interface has to come before the conversion to void*. The type is lost there,
  // and the interface part may lie at another address than the whole object.
  if (n == "velm_pn" && hasTalk) *out = static_cast<IVELMTalk*>(&talk_);
  if (n == "velm_do" && hasData) *out = static_cast<IVELMData*>(&data_);
  if (n == "velm_loopback" && hasLoopback) *out = static_cast<IVELMLoopback*>(&loopback_);
}

void FakeVELM::Talk::SetUserID(std::uint32_t low, std::uint32_t high) {
  owner_->Record(Fmt("SetUserID(%u,%u)", low, high));
}

std::uint32_t FakeVELM::Talk::EnableMic(bool enable) {
  // Recorded before micOn changes, so an onCall hook still sees the old state.
  owner_->Record(Fmt("EnableMic(%d)", enable));
  {
    std::lock_guard<std::mutex> g(owner_->mutex);
    owner_->switchThreads.push_back(xpthread_selfid());
  }
  owner_->micOn = enable;
  return 0;
}

std::uint32_t FakeVELM::Talk::EnableSpeaker(bool enable) {
  owner_->Record(Fmt("EnableSpeaker(%d)", enable));
  {
    std::lock_guard<std::mutex> g(owner_->mutex);
    // Microphone and speaker switches share this list, in the order in which they came.
    owner_->switchThreads.push_back(xpthread_selfid());
  }
  owner_->speakerOn = enable;
  return 0;
}

std::uint32_t FakeVELM::Data::SetVoiceChangeType(std::uint32_t type) {
  owner_->Record(Fmt("SetVoiceChangeType(%u)", type));
  // Differs from the 0 that FakeMediaEngine returns for its method of the same name, so the result
  // tells which of the two was asked.
  return 5;
}

bool FakeVELM::Loopback::EnableLoopback(bool enable) {
  owner_->Record(Fmt("EnableLoopback(%d)", enable));
  return true;
}

// ---- Recorders ---------------------------------------------------------------------------

void RecordingRender::Render(std::uint64_t tinyId, std::uint32_t sourceType, tag_bi_buf* frame,
                             const AVVideoFrameSize& size, std::int8_t a, std::uint32_t c,
                             std::int32_t option, std::uint32_t b) {
  std::lock_guard<std::mutex> g(mutex_);
  // Takes the address and length out of the frame but not the pixels. The length can be checked at
  // any time, the bytes only while the frame's buffer lives.
  calls_.push_back({tinyId, sourceType, frame->m_pData, frame->m_uLength, size, a, c, option, b});
}

std::vector<RenderCall> RecordingRender::Calls() {
  std::lock_guard<std::mutex> g(mutex_);
  return calls_;
}

void AvNodeRecorder::RecordNodeInfo(std::uint32_t path, std::uint32_t point, std::uint64_t,
                                    std::uint64_t) {
  std::lock_guard<std::mutex> g(mutex_);
  // Repeated points are kept, which lets a test notice one recorded twice. The two 64-bit values
  // are dropped.
  points_.emplace_back(path, point);
}

void AvNodeRecorder::ResetNodeInfo(std::uint32_t path) {
  std::lock_guard<std::mutex> g(mutex_);
  // Noted in a list of its own; points recorded before the reset stay in points_ and still count.
  resets_.push_back(path);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> AvNodeRecorder::Points() {
  std::lock_guard<std::mutex> g(mutex_);
  return points_;
}

std::vector<std::uint32_t> AvNodeRecorder::Resets() {
  std::lock_guard<std::mutex> g(mutex_);
  return resets_;
}

void FakeSession::SetVideoDeliver(bool on) {
  std::lock_guard<std::mutex> g(mutex_);
  // Keeps each switch in order and not just the last state, so a repeated on or off is visible.
  delivers_.push_back(on);
}

std::vector<bool> FakeSession::Delivers() {
  std::lock_guard<std::mutex> g(mutex_);
  return delivers_;
}

// The event methods below all go through here, so device, switch and issue events share a single
// order.
void RecordingAudioSink::Add(std::string e) {
  std::lock_guard<std::mutex> g(mutex_);
  events_.push_back(std::move(e));
}

void RecordingAudioSink::OnDeviceStart(const std::string& id, std::uint32_t code) {
  // Device "mic" with code 0 gives "start mic 0".
  Add("start " + id + " " + std::to_string(code));
}

void RecordingAudioSink::OnDeviceStop(const std::string& id, std::uint32_t code) {
  Add("stop " + id + " " + std::to_string(code));
}

void RecordingAudioSink::OnUserSwitch(const std::vector<std::uint64_t>& started,
                                      const std::vector<std::uint64_t>& stopped,
                                      const std::vector<std::uint64_t>& silenced,
                                      const std::vector<std::uint64_t>& unsilenced) {
  // The four groups keep a fixed order: started, stopped, silenced, unsilenced. With 7 and 9
  // started and nothing else the event reads "switch [7,9] [] [] []".
  Add("switch " + Ids(started) + " " + Ids(stopped) + " " + Ids(silenced) + " " + Ids(unsilenced));
}

void RecordingAudioSink::OnDetectAudioDataIssue(std::uint32_t kind) {
  Add("issue " + std::to_string(kind));
}

std::vector<std::string> RecordingAudioSink::Events() {
  std::lock_guard<std::mutex> g(mutex_);
  return events_;
}

void RecordingAudioSink::Clear() {
  std::lock_guard<std::mutex> g(mutex_);
  events_.clear();
}

}  // namespace avengine_test
