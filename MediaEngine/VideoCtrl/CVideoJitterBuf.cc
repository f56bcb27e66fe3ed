// CVideoJitterBuf: sub-type gate, extension records, frame assembly and cut joining, the frame
// queue with its play-out delay and GOP order, and the lost-frame list.

#include "MediaEngine/VideoCtrl/CVideoJitterBuf.h"

#include <algorithm>
#include <cstring>

#include "MediaEngine/include/CMEInsideParam.h"
#include "MediaEngine/include/LogWriter.h"
#include "libOSCpp/SysGetTickCount.h"

namespace {

// Compared with last GOP minus head GOP in QueryFrameForDec: a difference of 1 to 50 marks an
// older frame, 51 or more a newer one past the wrap.
constexpr int kJbGopWrap = 51;       // a GOP difference this large means the 8-bit index wrapped
constexpr size_t kJbUdtLostCap = 5;  // the UDT path keeps fewer pairs

// Cut to 32 bits, so tick differences must stay in unsigned arithmetic to survive the wrap.
uint32_t JbTick() { return static_cast<uint32_t>(VELM_AACLIB_SDK::SysGetTickCount()); }

uint32_t JbLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool JbHasFrame(const FrameForDec& f) { return f.data && f.length > 0; }

}  // namespace

CVideoJitterBuf::CVideoJitterBuf(bool shortHeader) : shortHeader_(shortHeader) {}

CVideoJitterBuf::~CVideoJitterBuf() {
  // Both counters must be non-zero, which keeps the division defined. The rate rounds down: 199 of
  // 200 logs 99%.
  if (takenFrames_ && toDecoderFrames_) {
    AVLOG(1, "MediaEngine",
          "NEWGOPLOG: DecodedSuccessRate::successrate:%d%%, ReceivFrameNum: %d,"
          "SendToDecoderFrameNum: %d",
          static_cast<int>(toDecoderFrames_ * 100 / takenFrames_), takenFrames_, toDecoderFrames_);
  }
}

void CVideoJitterBuf::SetUdtSwitch(int on) {
  if (on != udtSwitch_) AVLOG(1, "MediaEngine", "CVideoJitterBuf: SetUdtSwitch %d", on);
  udtSwitch_ = on;
}

// Appends one pair unless it is already listed, evicting the oldest to make room. The callers
// share one list but pass different caps, so a call with cap 5 on a list of 8 drops four pairs
// before it appends.
void CVideoJitterBuf::AddLost(int gop, int frameIndex, size_t cap) {
  const std::pair<int, int> pair(gop, frameIndex);
  if (std::find(lost_.begin(), lost_.end(), pair) != lost_.end()) return;
  while (lost_.size() >= cap) lost_.pop_front();
  lost_.push_back(pair);
}

int CVideoJitterBuf::WriteData(uint64_t senderId, uint8_t* packet, int length) {
  if (!packet || length <= 0) return 0;
  senderId_ = senderId;
  // The header bytes at fixed offsets below are read only after this check.
  if (length < HeaderLength()) return 0;
  const int subType = packet[4];
  const int frameType = packet[5];
  const int frameIndex = packet[10];
  const int gop = packet[11];
  // Only a type 0 packet may switch the accepted sub-type, and only once 500 ms have passed since
  // the last accepted one. If that came at tick 10000, another sub-type is dropped at 10400 and
  // taken at 10500. A dropped packet leaves the tick alone, so the current sub-type holds its
  // place while its type 0 packets keep coming. Type 7 passes with any sub-type and changes
  // nothing here.
  if (frameType == 0) {
    const uint32_t tick = JbTick();
    if (subType == m_nLastFrameType) {
      keyFrameTick_ = tick;
    } else if (tick - keyFrameTick_ < kSubTypeSwitchMs) {
      AVLOG(1, "MediaEngine", "drop too close  data 500");
      return 0;
    } else {
      keyFrameTick_ = tick;
      m_nLastFrameType = subType;
    }
  } else if (frameType != 7 && subType != m_nLastFrameType) {
    AVLOG(1, "MediaEngine", "drop Frametype not the same nSubType:%d  m_nLastFrameType:%d", subType,
          m_nLastFrameType);
    return 0;
  }

  FrameForDec frame;
  // The return value is not used: a finished frame shows by its data. The indexes were copied out
  // beforehand because this call moves the header within the buffer.
  OutPacket(packet, length, &frame);
  // A standalone frame is parked in held_, replacing one still there, and does not touch the base
  // delay.
  if (JbHasFrame(frame) && frame.standalone) {
    held_ = std::make_unique<FrameForDec>(std::move(frame));
    return 1;
  }
  // A packet of another frame in the same GOP releases the held frame, even if that packet
  // completes nothing. It is queued before the new frame so that it leaves first.
  if (held_ && gop == held_->gopIndex && frameIndex != held_->frameIndex) {
    queue_.push_back(std::move(held_));
    ++queueCount_;
  }
  if (!JbHasFrame(frame)) return 0;
  const uint32_t timeStamp = frame.timeStamp;
  queue_.push_back(std::make_unique<FrameForDec>(std::move(frame)));
  ++queueCount_;
  UpdateBaseDelay(timeStamp);
  return 1;
}

// Rises at once, sinks slowly and never stays more than 500 above the latest delay. From a base of
// 1000, a delay of 1200 gives 1200, 800 gives 995 and 300 gives 800. The 2^31 offset keeps a time
// stamp slightly ahead of the tick from wrapping to a huge delay.
void CVideoJitterBuf::UpdateBaseDelay(uint32_t timeStamp) {
  const uint32_t delay = (JbTick() + 0x80000000u) - timeStamp;
  if (delay > baseDelay_) {
    baseDelay_ = delay;
  } else if (delay + 500u >= baseDelay_) {
    baseDelay_ = baseDelay_ > 5 ? baseDelay_ - 5 : 0;
  } else {
    baseDelay_ = delay + 500u;
  }
}

int CVideoJitterBuf::OutPacket(uint8_t* packet, int length, FrameForDec* frame) {
  const int header = HeaderLength();
  if (length < header) return -1;
  const int frameType = packet[5];
  const int frameIndex = packet[10];
  const int gop = packet[11];
  const int indicator = packet[9];
  int cutNum = 1;
  int cutSeq = 0;
  bool cauchy = false;
  // The indicator carries the record count plus 10, so 13 means three records.
  if (indicator >= 11 && indicator <= 20) {
    for (int r = 0; r < indicator - 10; ++r) {
      if (length < header + 2) return -1;
      const uint8_t* rec = packet + header;
      const int recLength = rec[0];
      const int type = rec[1];
      // A record length from the network: below 2 or past the packet drops the packet.
      if (recLength < 2 || header + recLength > length) return -1;
      // Cut values from an earlier type 1 record go along; this record is still in the packet and
      // is stripped by the callee.
      if (type == 2) return OutStandalonePacket(packet, length, cutNum, cutSeq, frame);
      if (type != 1 && type != 4) continue;  // unknown: left in place
      if (recLength < 4) return -1;
      if (type == 1) {
        cutNum = rec[2];
        cutSeq = rec[3];
        AVLOG(3, "MediaEngine", "GopIndex:%d,FrameIndex:%d,FrameCutNum:%d,FrameCutSeq:%d", gop,
              frameIndex, cutNum, cutSeq);
      } else {
        cauchy = (rec[2] & 1) != 0;
      }
      // Slides the header up over the record, so that header and remaining data are contiguous
      // again. With a 4-byte record the packet then starts 4 bytes later and is 4 shorter. The
      // ranges can overlap, hence memmove.
      std::memmove(packet + recLength, packet, static_cast<size_t>(header));
      packet += recLength;
      length -= recLength;
    }
  }
  // Late or repeated packets of the frame finished last would otherwise open a new package for it.
  if (frameIndex == lastDoneFrame_ && gop == lastDoneGop_) return 0;

  // The first frame of another GOP discards unfinished packages of other GOPs. Packages of the new
  // GOP that arrived ahead of frame 0 are kept.
  if (frameIndex == 0 && gop != currentGop_) {
    const int lastGop = currentGop_;
    currentGop_ = gop;
    for (auto it = assembly_.begin(); it != assembly_.end();) {
      CFramePkg* p = it->get();
      if (p->gopIndex() != gop) {
        AVLOG(2, "MediaEngine",
              "clear [gop][count][frameindex][%d][%d][%d]  N:%d M:%d  Totalrecv:%d  fecrecv:%d  "
              "pkgrecv:%d  GOP:Last[%d]Cur[%d]",
              p->gopIndex(), static_cast<int>(assembly_.size()), p->frameIndex(), p->DataCount(),
              p->FecCount(), p->PacketsReceived(), p->FecReceived(),
              p->PacketsReceived() - p->FecReceived(), lastGop, gop);
        it = assembly_.erase(it);
      } else {
        AVLOG(2, "MediaEngine", "debug clear [gop][count][frameindex][%d][%d][%d]", p->gopIndex(),
              static_cast<int>(assembly_.size()), p->frameIndex());
        ++it;
      }
    }
  }

  // With ordered delivery, a packet of another frame means that an unfinished one has missed data.
  // Complete packages, such as cut pieces waiting for the rest, are not counted. This runs for
  // each packet that gets here and relies on AddLost to ignore repeats.
  if (udtSwitch_) {
    for (const auto& p : assembly_) {
      if (p->state() == CFramePkg::kComplete) continue;
      if (p->frameIndex() == frameIndex && p->gopIndex() == gop) continue;
      AddLost(p->gopIndex(), p->frameIndex(), kJbUdtLostCap);
    }
  }

  // The cut sequence is part of the key, so each piece of a cut frame gathers in its own package;
  // an uncut frame uses 0.
  auto found = assembly_.end();
  for (auto it = assembly_.begin(); it != assembly_.end(); ++it) {
    if ((*it)->frameIndex() == frameIndex && (*it)->gopIndex() == gop &&
        (*it)->cutSeq() == cutSeq) {
      found = it;
      break;
    }
  }
  // A failed join returns before the clean-up below, so a package in error can still be listed. It
  // is reported lost and replaced by a fresh one.
  if (found != assembly_.end() && (*found)->state() == CFramePkg::kError) {
    AVLOG(3, "MediaEngine", " delete error  [%d][%d][%d]", static_cast<int>(assembly_.size()), gop,
          frameIndex);
    AddLost(gop, frameIndex, kMaxLost);
    assembly_.erase(found);
    found = assembly_.end();
  }
  if (found == assembly_.end()) {
    assembly_.push_back(std::make_unique<CFramePkg>(frameIndex, gop, length, cutNum, cutSeq,
                                                    frameType, cauchy, shortHeader_, payloadExt_));
    found = std::prev(assembly_.end());
  }
  CFramePkg* pkg = found->get();
  pkg->WriteData(packet, length, frame);
  // Each completed piece tries the join, which fails until the last one is there: with three
  // pieces, the first two completions end here with -1.
  if (cutNum >= 2 && pkg->state() == CFramePkg::kComplete) {
    const int r = ProcessFrameCut(&assembly_, frameIndex, gop, cutNum, frame);
    if (r != 1) {
      AVLOG(3, "MediaEngine", "ProcessFrameCut Happenning %d", r);
      return 0;
    }
    AVLOG(1, "MediaEngine", "ProcessFrameCut Happen %d", 1);
  }
  // Success and error both close the frame and mark it done; only an error adds it to the lost
  // list. The erase destroys pkg, so its state must be read first.
  if (JbHasFrame(*frame) || pkg->state() == CFramePkg::kError) {
    if (!JbHasFrame(*frame)) AddLost(gop, frameIndex, kMaxLost);
    assembly_.erase(found);
    lastDoneFrame_ = frameIndex;
    lastDoneGop_ = gop;
  }
  return 0;
}

// Works in two passes: slot the pieces by sequence and add up their sizes, then copy them back to
// back into one buffer. Returns 1 only when every slot is filled and every copy succeeds.
int CVideoJitterBuf::ProcessFrameCut(PkgList* list, int frameIndex, int gopIndex, int cutNum,
                                     FrameForDec* frame) {
  if (cutNum <= 0 || list->empty()) return -1;
  // The pieces in cut order (the order they were cut in, whatever order they completed in).
  std::vector<CFramePkg*> pieces(static_cast<size_t>(cutNum), nullptr);
  int64_t sum = 0;
  for (const auto& p : *list) {
    // The range check keeps the slot index inside the vector, and a filled slot keeps its first
    // piece.
    if (p->frameIndex() != frameIndex || p->gopIndex() != gopIndex ||
        p->state() != CFramePkg::kComplete || p->cutSeq() < 0 || p->cutSeq() >= cutNum ||
        pieces[static_cast<size_t>(p->cutSeq())]) {
      continue;
    }
    pieces[static_cast<size_t>(p->cutSeq())] = p.get();
    sum += p->PayloadTotal();
  }
  for (CFramePkg* p : pieces)
    if (!p) return -1;
  // Summed in 64 bits because the frame length is an int.
  if (sum <= 0 || sum > INT32_MAX) return -1;
  auto buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(sum));
  int total = 0;
  // Piece 0 fills in the caller's frame, the others a scratch one. Pieces of 1000, 1000 and 400
  // bytes land at 0, 1000 and 2000 for a length of 2400. No piece may write more than its
  // PayloadTotal, from which the buffer was sized.
  for (int i = 0; i < cutNum; ++i) {
    FrameForDec scratch;
    int pieceLength = 0;
    pieces[static_cast<size_t>(i)]->AssembleCutPiece(buffer.get() + total, &pieceLength,
                                                     i == 0 ? frame : &scratch);
    if (pieces[static_cast<size_t>(i)]->state() == CFramePkg::kError) return -1;
    total += pieceLength;
  }
  frame->data = std::move(buffer);
  frame->length = total;
  return 1;
}

// Gathers one standalone frame at a time, identified by its time stamp, apart from the normal
// assembly list. The caller must already have checked the record length against the packet.
int CVideoJitterBuf::OutStandalonePacket(uint8_t* packet, int length, int cutNum, int cutSeq,
                                         FrameForDec* frame) {
  const int header = HeaderLength();
  const uint32_t timeStamp = JbLe32(packet);
  const int frameType = packet[5];
  const int frameIndex = packet[10];
  const int gop = packet[11];
  const int recLength = packet[header];
  // The done flag is needed as well: the stored stamp starts at 0, and a first frame stamped 0 is
  // no repeat.
  if (timeStamp == standaloneTimeStamp_ && standaloneDone_) return -2;
  // A different time stamp abandons whatever was being gathered.
  if (timeStamp != standaloneTimeStamp_) {
    standaloneDone_ = false;
    standalone_.clear();
  }
  auto found = standalone_.end();
  for (auto it = standalone_.begin(); it != standalone_.end(); ++it) {
    if ((*it)->frameIndex() == frameIndex && (*it)->gopIndex() == gop &&
        (*it)->cutSeq() == cutSeq) {
      found = it;
      break;
    }
  }
  if (found == standalone_.end()) {
    standalone_.push_back(std::make_unique<CFramePkg>(frameIndex, gop, length - recLength, cutNum,
                                                      cutSeq, frameType, false, shortHeader_,
                                                      payloadExt_));
    found = std::prev(standalone_.end());
    standaloneTimeStamp_ = timeStamp;
  }
  std::memmove(packet + recLength, packet, static_cast<size_t>(header));
  packet += recLength;
  length -= recLength;
  CFramePkg* pkg = found->get();
  pkg->WriteData(packet, length, frame);
  if (cutNum >= 2 && pkg->state() == CFramePkg::kComplete &&
      ProcessFrameCut(&standalone_, frameIndex, gop, cutNum, frame) != 1) {
    return -3;
  }
  // An error also closes this time stamp, so its remaining packets are ignored. Clearing the list
  // destroys pkg.
  if (JbHasFrame(*frame) || pkg->state() == CFramePkg::kError) {
    standaloneDone_ = true;
    standalone_.clear();
    frame->standalone = 1;
  }
  return 0;
}

void CVideoJitterBuf::QueryFrameForDec(std::unique_ptr<FrameForDec>* out) {
  if (!out) return;
  if (queue_.empty()) {
    queueCount_ = 0;
    return;
  }
  // On overflow the queue is emptied and only its newest type 0 frame goes out, skipping the delay
  // and the order check. Without such a frame, nothing is handed over.
  if (queueCount_ >= kOverflowFrames) {
    AVLOG(1, "MediaEngine", "ERROR!!! recv frame buf overflow. m_nlstFrameCount = %d", queueCount_);
    if (senderId_ != 0) CMEInsideParam::GetInstance()->NotifyVideoBufferOverflow(senderId_);
    std::unique_ptr<FrameForDec> key;
    for (auto& f : queue_)
      if (f->frameType == 0) key = std::move(f);
    queue_.clear();
    queueCount_ = 0;
    if (!key) return;
    lastOutGop_ = key->gopIndex;
    lastOutFrame_ = key->frameIndex;
    ++takenFrames_;
    ++logCounter_;
    ++toDecoderFrames_;
    *out = std::move(key);
    return;
  }
  FrameForDec* head = queue_.front().get();
  const uint32_t tick = JbTick();
  // The qualified call bypasses overrides, so this decision always uses the class's own delay
  // rule.
  if (CVideoJitterBuf::HoldMs(tick) != 0) return;  // the head sits out its play-out delay
  if (logCounter_ < 30 || logCounter_ % 256 == 0) {
    AVLOG(1, "MediaEngine",
          "get_frame uTimeStamp[%u][%u][%u], gidx %2d fidx %2d ft %1d udt_switch %1d cnt %1d", tick,
          baseDelay_, head->timeStamp, head->gopIndex, head->frameIndex, head->frameType,
          udtSwitch_, logCounter_);
  }
  ++takenFrames_;
  ++logCounter_;
  bool pass = true;
  // Type 0 frames skip the order check and so can restart the sequence. For others, after GOP 5 a
  // frame of GOP 3 (d = 2) is dropped; after GOP 255 one of GOP 2 (d = 253) passes as wrapped.
  // Within a GOP the frame index must rise.
  if (head->frameType != 0) {
    const int d = lastOutGop_ - head->gopIndex;
    if (d >= 1 && d < kJbGopWrap) {
      AVLOG(1, "MediaEngine",
            "FrameDisorder Drop too: Last gopindex:%d frmindex:%d Cur gopindex:%d frmindex:%d",
            lastOutGop_, lastOutFrame_, head->gopIndex, head->frameIndex);
      pass = false;
    } else if (d == 0 && head->frameIndex <= lastOutFrame_) {
      AVLOG(1, "MediaEngine",
            "QueryFrameForDec FrameDisorder Drop: Last gopindex:%d frmindex:%d Cur gopindex:%d "
            "frmindex:%d",
            lastOutGop_, lastOutFrame_, head->gopIndex, head->frameIndex);
      pass = false;
    }
  }
  std::unique_ptr<FrameForDec> taken = std::move(queue_.front());
  queue_.pop_front();
  queueCount_ = std::max(0, queueCount_ - 1);
  // A dropped frame uses up this call: it is listed as lost, *out stays as it was and the last-out
  // position does not move.
  if (!pass) {
    AddLost(taken->gopIndex, taken->frameIndex, kMaxLost);
    return;
  }
  lastOutGop_ = taken->gopIndex;
  lastOutFrame_ = taken->frameIndex;
  ++toDecoderFrames_;
  *out = std::move(taken);
}

// Must use the same delay formula as UpdateBaseDelay. With the base at 2^31 + 120 and the head's
// delay at 2^31 + 80, 40 ms remain.
uint32_t CVideoJitterBuf::HoldMs(uint32_t tick) const {
  if (queue_.empty() || queueCount_ >= kOverflowFrames || udtSwitch_) return 0;
  const FrameForDec* head = queue_.front().get();
  if (head->standalone) return 0;
  const uint32_t delay = (tick + 0x80000000u) - head->timeStamp;
  return delay < baseDelay_ ? baseDelay_ - delay : 0;
}

// Appends after entries already in the report, so the result can be true with an empty lost list.
// Moved pairs leave the list and are reported once; those that do not fit wait for the next call.
// The dpbs array must hold at least kMaxLost entries.
bool CVideoJitterBuf::GetLostFrameReport(VideoFastCtrlParam* report) {
  if (!report) return false;
  if (report->dpbCount < 0) report->dpbCount = 0;
  while (!lost_.empty() && report->dpbCount < kMaxLost) {
    VideoFastCtrlDpb& e = report->dpbs[report->dpbCount];
    e.uint32_gop_index = static_cast<uint32_t>(lost_.front().first);
    e.uint32_frame_index = static_cast<uint32_t>(lost_.front().second);
    e.state = 0;
    ++report->dpbCount;
    lost_.pop_front();
  }
  if (report->dpbCount <= 0) return false;
  report->optType = 2;
  return true;
}
