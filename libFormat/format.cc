/*
 * Reads and writes the wire form of audio and command packets, working only on buffers and records
 * passed in by the caller. Reading starts in fmt_parse_packet, which picks a parser by the layout
 * nibble; that parser fills the fmt_reader and leaves cursor and remaining where payload reading
 * begins, and fmt_get_payload moves them forward on each call. Writing needs a header function
 * first, since it sets up the cursor and prefix width that the payload and end functions rely on.
 * Errors recorded in a reader or writer stay there, so a caller can run a whole write sequence and
 * look only at the result of the end call.
 */
#include "libFormat/format.h"

#include <atomic>
#include <cstring>

#include "libOSCpp/SysLog.h"

namespace VELM_AACLIB_SDK {

namespace {

std::atomic<int> gFmtUnknownCount{0};

// The index is the packet codec number, so the order of the entries is part of the wire format:
// FMT_CODEC_PCM (4) maps to 0x1001 and FMT_CODEC_OPUS (14) to 0x1021.
constexpr std::int32_t kFmtCodecIds[15] = {0x1002, 0x1003, 0x1004, 0x1005, 0x1001,
                                           0x1006, 0x1007, 0x1008, 0x1009, 0x100A,
                                           0x100B, 0x100C, 0x1010, 0x1020, 0x1021};
constexpr int kFmtModeRates[8] = {8000, 0, 16000, 0, 24000, 0, 32000, 48000};

std::uint16_t FmtBe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t FmtBe32(const std::uint8_t* p) {
  // The bytes are widened before shifting because a top byte of 0x80 or more would otherwise be
  // shifted into the sign bit of an int.
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}
void FmtPut16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void FmtPut32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Every (codec, mode) pair without a frame byte carries one frame; codec number 15 reads as 0.
int FmtDefaultFrames(int codec, int mode) {
  if (codec >= 15) codec = 0;
  (void)mode;
  return 1;
}

// Stands in for the codec byte when a layout has none or the packet omits it, so codec, mode and
// channels hold usable values before the frame default is taken.
void FmtSilkDefaults(fmt_reader* r) {
  r->codec = FMT_CODEC_SILK;
  r->mode = FMT_MOD_NB;
  r->channels = 1;
}

// fetch_add returns the old value, so adding 1 makes the first message carry number 1. Relaxed
// order is enough because no other data is published through the counter.
int FmtUnknownNext() { return gFmtUnknownCount.fetch_add(1, std::memory_order_relaxed) + 1; }

// Records the error and returns it, so a parser can fail in one statement. Fields parsed before
// the failure keep their values, but no payload bytes are left to read.
int FmtFail(fmt_reader* r, int error) {
  r->error = error;
  r->remaining = 0;
  return error;
}

// Command length from the first payload's prefix (width 0: all remaining bytes); -4 when bad.
int FmtReadCommand(fmt_reader* r, int width) {
  const std::uint8_t* p = r->cursor;
  int left = r->remaining;
  int length = left;
  if (width > 0) {
    if (left < width) return -4;
    length = width == 2 ? FmtBe16(p) : p[0];
    p += width;
    left -= width;
  }
  // The command word itself takes 4 bytes, and the length may not run past what follows the
  // prefix. With a 1-byte prefix of 5 and only 4 bytes after it, the result is -4.
  if (length < 4 || length > left) {
    r->cmd = 0;
    return -4;
  }
  // Only local copies were moved, so the reader's cursor still stands at the prefix. For the bytes
  // 04 00 00 00 01, cmd becomes 1 and fmt_get_payload later returns the same four bytes as the
  // first payload.
  r->cmd = FmtBe32(p);
  return 0;
}

// Walks the extension area [p, p + size); 0 or -6.
int FmtWalkExtension(fmt_reader* r, const std::uint8_t* p, int size) {
  r->item_count = 0;
  r->ext_value = 0;
  if (p == nullptr) return -6;
  int at = 0;
  // An element needs its 2-byte type and at least one more byte. One or two leftover bytes end the
  // loop and fail the exact-size test at the bottom.
  for (int examined = 0; size - at > 2; ++examined) {
    if (examined >= 256) return 0;  // the rest is skipped
    const std::uint8_t h = p[at];
    const std::uint16_t type = FmtBe16(p + at);
    at += 2;
    int valueAt = at;
    int valueSize = 0;
    // The high byte of the type gives the value size: 0x10 has bit 7 clear and (1 & 3) + 1 = 2, so
    // two value bytes follow the type directly.
    if ((h & 0x80) == 0) {
      valueSize = ((h >> 4) & 3) + 1;
    } else if (((h >> 4) & 3) == 0) {
      if (size - at < 1) return -6;
      valueSize = p[at];
      valueAt = at + 1;
    } else {
      if (size - at < 2) return -6;
      valueSize = p[at] | (p[at + 1] << 8);
      valueAt = at + 2;
    }
    // Every value read below depends on this test, as it proves that the whole value lies inside
    // the area.
    if (valueSize > size - valueAt) return -6;
    if (type == 0x8002) {
      // An element of this type with another size is stepped over without an error. A later valid
      // one replaces the count and the items from the start.
      if (valueSize != 0 && valueSize <= 48 && valueSize % 8 == 0) {
        r->item_count = static_cast<std::uint8_t>(valueSize / 8);
        for (int i = 0; i < r->item_count; ++i) {
          std::uint64_t v = 0;
          // Going from the last byte down puts the first byte in the lowest bits: 01 02 followed
          // by six zeros gives 0x0201.
          for (int b = 7; b >= 0; --b) v = (v << 8) | p[valueAt + i * 8 + b];
          r->items[i] = v;
        }
      }
    } else if (type == 0x1001) {
      // Type 0x1001 has the high byte 0x10, so its size is 2 and both bytes have already been
      // checked.
      r->ext_value = FmtBe16(p + valueAt);
    }
    at = valueAt + valueSize;
  }
  return at == size ? 0 : -6;
}

// The two layouts differ only in the width of the uid, which moves the timestamp from offset 4 to
// offset 6; header is 8 or 10 and selects between them.
int FmtParseLayout01(fmt_reader* r, int header) {
  const std::uint8_t* p = r->packet;
  const int length = r->length;
  if (length < header) return FmtFail(r, -2);
  if (header == 8) {
    r->uid = FmtBe16(p + 2);
    r->timestamp = FmtBe32(p + 4);
  } else {
    r->uid = FmtBe32(p + 2);
    r->timestamp = FmtBe32(p + 6);
  }
  FmtSilkDefaults(r);
  r->frames = 1;
  r->flags = 0x9E;
  r->cursor = p + header;
  r->remaining = length - header;
  if (r->kind == FMT_KIND_AUDIO) return 0;
  if (r->kind != FMT_KIND_CMD) return FmtFail(r, -2);
  if (length < header + 8) return FmtFail(r, -4);
  const std::uint32_t cmdLength = FmtBe32(p + header);
  // The check above leaves at least 4 in the subtraction, so the unsigned conversion cannot wrap.
  // For an 18-byte packet with a 10-byte header the limit is 4, which means a bare command word.
  if (cmdLength < 4 || cmdLength > static_cast<std::uint32_t>(length - header - 4)) {
    return FmtFail(r, -4);
  }
  r->cmd_length = static_cast<std::int32_t>(cmdLength);
  r->cmd = FmtBe32(p + header + 4);
  r->cursor = p + header + 8;
  // Counts just the data after the command word, so bytes beyond the declared command length are
  // not read as payload.
  r->remaining = static_cast<std::int32_t>(cmdLength) - 4;
  return 0;
}

int FmtParseLayout2(fmt_reader* r) {
  const std::uint8_t* p = r->packet;
  const std::uint8_t f = p[2];
  r->aux_a = p[0] & 0x0F;
  r->aux_b = p[1] >> 4;
  r->flags = f;
  const int tsBytes = (f & 0x10) ? ((f & 0x08) ? 4 : 2) : 0;
  // The whole header is sized before any optional field is read. Flags 0x9E need 3 + 4 + 1 + 1 + 4
  // = 13 bytes.
  const int need = 3 + ((f & 0x80) ? 4 : 0) + ((f & 0x04) ? 1 : 0) + ((f & 0x02) ? 1 : 0) + tsBytes;
  if (r->length < need) return FmtFail(r, -2);
  int at = 3;
  if (f & 0x80) {
    r->uid = FmtBe32(p + at);
    at += 4;
  }
  if (tsBytes == 4) r->timestamp = FmtBe32(p + at);
  if (tsBytes == 2) r->timestamp = FmtBe16(p + at);
  at += tsBytes;
  if (f & 0x04) {
    const std::uint8_t c = p[at++];
    // The byte 0xF5 gives 2 channels, mode 7 and codec 5.
    r->channels = static_cast<std::uint8_t>((c >> 7) + 1);
    r->mode = (c >> 4) & 7;
    r->codec = c & 0x0F;
  } else {
    FmtSilkDefaults(r);
  }
  if (f & 0x02) {
    r->frames = p[at++];
  } else {
    r->frames = static_cast<std::uint8_t>(FmtDefaultFrames(r->codec, r->mode));
  }
  r->cursor = p + at;
  r->remaining = r->length - at;
  if (r->kind == FMT_KIND_AUDIO) return 0;
  if (r->kind != FMT_KIND_CMD) return FmtFail(r, -2);
  // Must agree with FmtPrefixWidth2, which fmt_get_payload uses on the same flags to step over the
  // same prefix.
  const int width = (f & 0x40) ? ((f & 0x20) ? 2 : 1) : 0;
  if (FmtReadCommand(r, width) != 0) return FmtFail(r, -4);
  return 0;
}

int FmtParseLayout3(fmt_reader* r) {
  const std::uint8_t* p = r->packet;
  const int length = r->length;
  const std::uint8_t f = p[2];
  r->flags = f;
  const int fields = ((f & FMT_F3_UID) ? 4 : 0) + ((f & FMT_F3_TS) ? 4 : 0) +
                     ((f & FMT_F3_SEQ) ? 2 : 0) + ((f & FMT_F3_CODEC) ? 1 : 0) +
                     ((f & FMT_F3_FRAMES) ? 1 : 0);
  // Covers the fixed-size fields only. How many extension length bytes there are is not known
  // until they are read, so a packet with an extension is checked again after them.
  if (length < 3 + fields) return FmtFail(r, -2);
  int at = 3;
  int ext = 0;
  if (f & FMT_F3_EXT) {
    static constexpr int kWeights[7] = {4, 4, 2, 2, 1, 1, 1};
    for (;;) {
      // Needed on each round, since a set bit 7 asks for another byte however short the packet is.
      if (at >= length) return FmtFail(r, -2);
      const std::uint8_t b = p[at++];
      for (int i = 0; i < 7; ++i) {
        // A full byte adds 15. The bytes FF 11 give 15 + 4 + 1 = 20.
        if (b & (1 << i)) ext += kWeights[i];
      }
      if ((b & 0x80) == 0) break;
    }
    // Together with the earlier check this keeps remaining from going negative once the fields and
    // the extension area are skipped.
    if (length - at < fields + ext) return FmtFail(r, -2);
  }
  if (f & FMT_F3_FRAMES) {
    const std::uint8_t frames = p[at++];
    if (frames == 0 || frames > 5) return FmtFail(r, -3);
    r->frames = frames;
  }
  if (f & FMT_F3_CODEC) {
    const std::uint8_t c = p[at++];
    const int mode = (c >> 4) & 7;
    if (mode == 1 || mode == 3 || mode == 5 || (c & 0x0F) == 15) return FmtFail(r, -2);
    r->channels = static_cast<std::uint8_t>((c >> 7) + 1);
    r->mode = static_cast<std::uint8_t>(mode);
    r->codec = c & 0x0F;
  } else {
    // Commands and the two repair kinds may omit the codec byte silently. For other kinds the
    // fallback is logged and counted, including kinds 6 to 15, which are turned down further on.
    if (r->kind != FMT_KIND_CMD && r->kind != FMT_KIND_FEC && r->kind != FMT_KIND_AUDIO_FEC) {
      VELM_LOG(VELM_LOG_ERROR,
               "Unkown Fmt,we force set it to FMT_CODEC_SILK FMT_MOD_NB(8000,1),%d\n",
               FmtUnknownNext());
    }
    FmtSilkDefaults(r);
  }
  // Has to wait until codec and mode are settled, although the frame byte comes before the codec
  // byte on the wire.
  if (!(f & FMT_F3_FRAMES))
    r->frames = static_cast<std::uint8_t>(FmtDefaultFrames(r->codec, r->mode));
  // All ones mark an absent seq or uid, while an absent timestamp stays 0. A packet can carry
  // these same values, so the flags are what tells the cases apart.
  r->seq = 0xFFFF;
  r->uid = 0xFFFFFFFF;
  if (f & FMT_F3_SEQ) {
    r->seq = FmtBe16(p + at);
    at += 2;
  }
  if (f & FMT_F3_TS) {
    r->timestamp = FmtBe32(p + at);
    at += 4;
  }
  if (f & FMT_F3_UID) {
    r->uid = FmtBe32(p + at);
    at += 4;
  }
  // The extension area sits between the uid and the payloads, so the cursor jumps over it whether
  // or not its elements parse.
  r->cursor = p + at + ext;
  r->remaining = length - at - ext;
  r->ext_area = ext > 0 ? p + at : nullptr;
  r->ext_size = ext;
  if (ext > 0 && FmtWalkExtension(r, p + at, ext) != 0) return FmtFail(r, -6);
  if (r->kind == FMT_KIND_AUDIO || (r->kind >= 2 && r->kind <= 5)) return 0;
  if (r->kind != FMT_KIND_CMD) return FmtFail(r, -2);
  const int width = (f & FMT_F3_LEN16) ? 2 : ((f & FMT_F3_LEN8) ? 1 : 0);
  if (FmtReadCommand(r, width) != 0) return FmtFail(r, -4);
  // A command word other than 1 still parses successfully; it is logged and raises the
  // unknown-format count.
  if (r->cmd == FMT_CMD_EOS) {
    VELM_LOG(VELM_LOG_INFO, "Reveive EOS\n");
  } else {
    VELM_LOG(VELM_LOG_ERROR,
             "Unkown Fmt(CMD but Not Eos),we force set it to FMT_CODEC_SILK "
             "FMT_MOD_NB(8000,1),%d\n",
             FmtUnknownNext());
  }
  return 0;
}

// Prefixed payload at the cursor (width 0: the rest as one payload).
int FmtNextPrefixed(fmt_reader* r, int width, const std::uint8_t** payload, int* length) {
  // With width 0 the first call returns all the bytes and the next returns 1. With width 1 the
  // bytes 02 AA BB 00 give AA BB, then 1 at the zero prefix; a list that ends without that zero
  // also gives 1. The payload points into the packet, so it is valid only as long as that buffer.
  if (r->remaining <= 0) {
    r->remaining = 0;
    return 1;
  }
  int n = r->remaining;
  if (width > 0) {
    if (r->remaining < width) {
      // The failure is not stored in the reader: this call returns -2 and a following one returns
      // 1.
      r->remaining = 0;
      return -2;
    }
    n = width == 2 ? FmtBe16(r->cursor) : r->cursor[0];
    r->cursor += width;
    r->remaining -= width;
    if (n == 0) {
      r->remaining = 0;
      return 1;
    }
    if (n > r->remaining) {
      r->remaining = 0;
      return -2;
    }
  }
  *payload = r->cursor;
  *length = n;
  r->cursor += n;
  r->remaining -= n;
  return 0;
}

int FmtPrefixWidth3(std::uint8_t flags) {
  // The 2-byte flag wins when both are set.
  return (flags & FMT_F3_LEN16) ? 2 : ((flags & FMT_F3_LEN8) ? 1 : 0);
}

int FmtPrefixWidth2(std::uint8_t flags) { return (flags & 0x40) ? ((flags & 0x20) ? 2 : 1) : 0; }

// Starts a writer; false (error -1, nothing written) when `need` header bytes do not fit.
bool FmtBeginWriter(fmt_writer* w, std::uint8_t flags, std::uint8_t* buffer, int capacity,
                    int need) {
  // On failure capacity and remaining stay 0 while magic is already set, so later calls accept the
  // record, find no room for data, and the end call returns the stored error with a length of 0.
  std::memset(w, 0, sizeof *w);
  w->magic = kFmtMagic;
  w->flags = flags;
  w->buffer = buffer;
  if (buffer == nullptr || capacity < need) {
    w->error = -1;
    return false;
  }
  w->capacity = capacity;
  w->cursor = buffer;
  w->remaining = capacity;
  return true;
}

// Does no bounds check; callers test remaining first. Moving both fields together keeps capacity -
// remaining equal to the bytes used, from which FmtWriteEnd takes the packet length.
void FmtAdvance(fmt_writer* w, int n) {
  w->cursor += n;
  w->remaining -= n;
}

int FmtWritePrefixed(fmt_writer* w, int width, const std::uint8_t* data, int length) {
  if (w == nullptr || w->magic != kFmtMagic) return -1;
  const int limit = width == 1 ? 0xFF : 0xFFFF;
  // The length limit is tested before the sum, so width + length cannot overflow. Prefix and data
  // are checked together, so a payload that does not fit leaves the cursor in place, and the error
  // remains even if a shorter one succeeds later. A zero-length payload with a prefix writes a
  // zero, which readers take as the end of the list.
  if (length < 0 || (width > 0 && length > limit) || (length > 0 && data == nullptr) ||
      w->remaining < width + length) {
    w->error = -1;
    return -1;
  }
  if (width == 2) FmtPut16(w->cursor, static_cast<std::uint16_t>(length));
  if (width == 1) w->cursor[0] = static_cast<std::uint8_t>(length);
  FmtAdvance(w, width);
  if (length > 0) std::memcpy(w->cursor, data, static_cast<size_t>(length));
  FmtAdvance(w, length);
  return 0;
}

int FmtWriteEnd(fmt_writer* w, int width, int* packetLength) {
  if (w == nullptr || w->magic != kFmtMagic) return -1;
  // The terminator is a zero prefix of the list's own width. An unprefixed payload has none, as it
  // runs to the end of the packet.
  if (width > 0) {
    if (w->remaining < width) {
      w->error = -1;
    } else {
      std::memset(w->cursor, 0, static_cast<size_t>(width));
      FmtAdvance(w, width);
    }
  }
  if (packetLength != nullptr) *packetLength = w->capacity - w->remaining;
  return w->error;
}

int FmtExtLength(const fmt_info* info) {
  const int items = info->item_count > kFmtMaxItems ? kFmtMaxItems : info->item_count;
  // The value element takes 2 type bytes and 2 value bytes; the item element takes 2 type bytes, 1
  // length byte and 8 per item. A value with two items gives 4 + 19 = 23.
  return (info->has_ext_value ? 4 : 0) + (items > 0 ? 8 * items + 3 : 0);
}

}  // namespace

std::int32_t fmt_codec_id(int codec) { return codec >= 0 && codec < 15 ? kFmtCodecIds[codec] : 0; }

int fmt_codec_number(std::int32_t codecId) {
  for (int i = 0; i < 15; ++i) {
    if (kFmtCodecIds[i] == codecId) return i;
  }
  return -1;
}

int fmt_mode_rate(int mode) { return mode >= 0 && mode < 8 ? kFmtModeRates[mode] : 0; }

int fmt_unknown_format_count() { return gFmtUnknownCount.load(std::memory_order_relaxed); }

int fmt_parse_packet(const std::uint8_t* packet, int length, fmt_reader* reader) {
  if (reader == nullptr) return -2;
  std::memset(reader, 0, sizeof *reader);
  reader->magic = kFmtMagic;
  // Empty input counts as success. The zeroed record reads as layout 0 audio with nothing left, so
  // fmt_get_payload returns 1 at once.
  if (packet == nullptr || length <= 0) return 0;
  reader->packet = packet;
  reader->length = length;
  // The parsers for layouts 2 and 3 read the flags byte at offset 2 without a check of their own.
  if (length < 3) return FmtFail(reader, -2);
  reader->kind = packet[0] >> 4;
  reader->layout = packet[1] & 0x0F;
  switch (reader->layout) {
    case 0:
      return FmtParseLayout01(reader, 8);
    case 1:
      return FmtParseLayout01(reader, 10);
    case 2:
      return FmtParseLayout2(reader);
    case 3:
      return FmtParseLayout3(reader);
    default:
      return FmtFail(reader, -3);
  }
}

int fmt_get_payload(fmt_reader* reader, const std::uint8_t** payload, int* length) {
  if (reader == nullptr || payload == nullptr || length == nullptr) return -1;
  *payload = nullptr;
  *length = 0;
  if (reader->magic != kFmtMagic) return -1;
  if (reader->error != 0) return reader->error;
  switch (reader->layout) {
    case 0:
    case 1:
      if (reader->kind == FMT_KIND_AUDIO) return FmtNextPrefixed(reader, 0, payload, length);
      // The frames are walked whatever the command word is, so a caller looks at cmd to decide
      // whether the data has this form.
      if (reader->layout == 1 && reader->kind == FMT_KIND_CMD) {
        if (reader->remaining <= 0) {
          reader->remaining = 0;
          return 1;
        }
        if (reader->remaining < 4) {
          reader->remaining = 0;
          return -4;
        }
        const std::uint32_t n = FmtBe32(reader->cursor);
        reader->cursor += 4;
        reader->remaining -= 4;
        if (n == 0 || (n & 0x80000000u) != 0) {
          reader->remaining = 0;
          return 1;
        }
        // This failure is stored, so further calls return -4 again, whereas a cut-off length field
        // above gives -4 once and then 1.
        if (n > static_cast<std::uint32_t>(reader->remaining)) return FmtFail(reader, -4);
        *payload = reader->cursor;
        *length = static_cast<int>(n);
        reader->cursor += n;
        reader->remaining -= static_cast<std::int32_t>(n);
        return 0;
      }
      // Reached by a layout 0 command, which parses but offers no payloads here.
      reader->remaining = 0;
      return -1;
    case 2:
      return FmtNextPrefixed(reader, FmtPrefixWidth2(reader->flags), payload, length);
    case 3:
      return FmtNextPrefixed(reader, FmtPrefixWidth3(reader->flags), payload, length);
    default:
      return -1;
  }
}

// One sample lasts 10,000,000 / rate units, for example 1250 at 8000 Hz and 625 / 3 at 48000 Hz.
// Multiplying first keeps the fraction: 480 samples in mode 7 give 100000, or 10 ms. A null reader
// counts as mode 0.
std::int64_t fmt_samples_to_time(const fmt_reader* reader, std::uint32_t samples) {
  const std::int64_t s = samples;
  switch (reader != nullptr ? reader->mode : 0) {
    case 2:
      return s * 625;
    case 4:
      return s * 1250 / 3;
    case 6:
      return s * 625 / 2;
    case 7:
      return s * 625 / 3;
    default:
      return s * 1250;
  }
}

// Division drops the remainder, so a round trip can lose a sample: 1 sample in mode 7 becomes 208
// units, and 208 * 3 / 625 is 0. In mode 4, 200000 units give 480.
std::uint32_t fmt_time_to_samples(int mode, std::int64_t t) {
  switch (mode) {
    case 2:
      return static_cast<std::uint32_t>(t / 625);
    case 4:
      return static_cast<std::uint32_t>(t * 3 / 1250);
    case 6:
      return static_cast<std::uint32_t>(t * 2 / 625);
    case 7:
      return static_cast<std::uint32_t>(t * 3 / 625);
    default:
      return static_cast<std::uint32_t>(t / 1250);
  }
}

int fmt_ext_length_encode(int e, std::uint8_t* out, int capacity) {
  static constexpr std::uint8_t kRemainder[16] = {0,    0x10, 0x04, 0x14, 0x01, 0x11, 0x05, 0x15,
                                                  0x03, 0x13, 0x07, 0x17, 0x0F, 0x1F, 0x3F, 0x7F};
  if (e < 1) return 0;
  // Rounds up, so the last byte stands for 1 to 15 and never 0. For 20 that is two bytes, FF for
  // 15 and 11 for 5; for 15 it is the single byte 7F.
  const int n = (e + 14) / 15;
  if (out == nullptr || capacity < n) return 0;
  for (int i = 0; i < n - 1; ++i) out[i] = 0xFF;
  out[n - 1] = kRemainder[e - 15 * (n - 1)];
  return n;
}

void fmt_write_header(const fmt_info* info, std::uint8_t* buffer, int capacity,
                      fmt_writer* writer) {
  if (writer == nullptr) return;
  if (info == nullptr) {
    // Asking for one byte more than the capacity forces the failure path, which leaves the writer
    // initialised with error -1.
    FmtBeginWriter(writer, 0, buffer, capacity, capacity + 1);
    return;
  }
  std::uint8_t flags = info->flags;
  const int ext = (flags & FMT_F3_EXT) ? FmtExtLength(info) : 0;
  // With no element to write the flag is dropped from the wire, because a reader seeing it would
  // take the next byte as an extension length.
  if ((flags & FMT_F3_EXT) && ext == 0) flags &= static_cast<std::uint8_t>(~FMT_F3_EXT);
  const int extBytes = ext > 0 ? (ext + 14) / 15 : 0;
  // Counts the extension length bytes but not the area itself; room for that is tested per element
  // below and reported as -5.
  const int need = 3 + extBytes + ((flags & FMT_F3_FRAMES) ? 1 : 0) +
                   ((flags & FMT_F3_CODEC) ? 1 : 0) + ((flags & FMT_F3_SEQ) ? 2 : 0) +
                   ((flags & FMT_F3_TS) ? 4 : 0) + ((flags & FMT_F3_UID) ? 4 : 0);
  if (!FmtBeginWriter(writer, info->flags, buffer, capacity, need)) return;
  std::uint8_t* p = writer->cursor;
  p[0] = static_cast<std::uint8_t>(info->kind << 4);
  p[1] = 0x03;
  p[2] = flags;
  int at = 3;
  // Writes nothing when ext is 0. From here the field order must match FmtParseLayout3, which
  // finds each field purely by its position.
  at += fmt_ext_length_encode(ext, p + at, extBytes);
  if (flags & FMT_F3_FRAMES) p[at++] = info->frames;
  if (flags & FMT_F3_CODEC) {
    p[at++] = static_cast<std::uint8_t>((info->channels > 1 ? 0x80 : 0) | ((info->mode & 7) << 4) |
                                        (info->codec & 0x0F));
  }
  if (flags & FMT_F3_SEQ) {
    FmtPut16(p + at, info->seq);
    at += 2;
  }
  if (flags & FMT_F3_TS) {
    FmtPut32(p + at, info->timestamp);
    at += 4;
  }
  if (flags & FMT_F3_UID) {
    FmtPut32(p + at, info->uid);
    at += 4;
  }
  FmtAdvance(writer, at);
  if (ext > 0) {
    if (info->has_ext_value) {
      if (writer->remaining < 4) {
        writer->error = -5;
      } else {
        writer->cursor[0] = 0x10;
        writer->cursor[1] = 0x01;
        FmtPut16(writer->cursor + 2, info->ext_value);
        FmtAdvance(writer, 4);
      }
    }
    const int items = info->item_count > kFmtMaxItems ? kFmtMaxItems : info->item_count;
    if (items > 0) {
      if (writer->remaining < 8 * items + 3) {
        writer->error = -5;
      } else {
        writer->cursor[0] = 0x80;
        writer->cursor[1] = 0x02;
        // At most 6 items make 48, which fits the single length byte and is also the largest size
        // FmtWalkExtension accepts.
        writer->cursor[2] = static_cast<std::uint8_t>(8 * items);
        for (int i = 0; i < items; ++i) {
          for (int b = 0; b < 8; ++b) {
            writer->cursor[3 + i * 8 + b] = static_cast<std::uint8_t>(info->items[i] >> (8 * b));
          }
        }
        FmtAdvance(writer, 8 * items + 3);
      }
    }
  }
  // At most one of the two is set, following the same precedence as FmtPrefixWidth3 so that the
  // reader finds the prefixes written here.
  writer->two_byte_prefix = (flags & FMT_F3_LEN16) ? 1 : 0;
  writer->one_byte_prefix = (!(flags & FMT_F3_LEN16) && (flags & FMT_F3_LEN8)) ? 1 : 0;
}

int fmt_write_payload(fmt_writer* writer, const std::uint8_t* data, int length) {
  if (writer == nullptr) return -1;
  return FmtWritePrefixed(writer, writer->two_byte_prefix ? 2 : (writer->one_byte_prefix ? 1 : 0),
                          data, length);
}

int fmt_write_end(fmt_writer* writer, int* packetLength) {
  if (writer == nullptr) return -1;
  return FmtWriteEnd(writer, writer->two_byte_prefix ? 2 : (writer->one_byte_prefix ? 1 : 0),
                     packetLength);
}

int fmt_write_cmd_packet(const fmt_info* info, std::uint8_t* buffer, int capacity,
                         int* packetLength) {
  if (info == nullptr) return -1;
  // The kind is changed on a copy, so the caller's description stays as it was.
  fmt_info copy = *info;
  copy.kind = FMT_KIND_CMD;
  fmt_writer w;
  fmt_write_header(&copy, buffer, capacity, &w);
  static constexpr std::uint8_t kEos[4] = {0, 0, 0, 1};
  // The result can be ignored because a failure stays in the writer and is returned by the end
  // call. With flags 0 the packet is 10 03 00 00 00 00 01; with the 1-byte prefix flag it is 10 03
  // 40 04 00 00 00 01 00.
  fmt_write_payload(&w, kEos, 4);
  return fmt_write_end(&w, packetLength);
}

int fmt_max_packet_size(const fmt_info* info, int frames, int payloadBytes) {
  if (info == nullptr) return 0;
  const std::uint8_t f = info->flags;
  int header = 3 + ((f & FMT_F3_UID) ? 4 : 0) + ((f & FMT_F3_TS) ? 4 : 0) +
               ((f & FMT_F3_SEQ) ? 2 : 0) + ((f & FMT_F3_CODEC) ? 1 : 0) +
               ((f & FMT_F3_FRAMES) ? 1 : 0);
  if (f & FMT_F3_EXT) {
    const int e = FmtExtLength(info);
    // Adds the area and its length bytes: 23 bytes of elements need 2 length bytes, so 25 in all.
    header += e + (e + 14) / 15;
  }
  const int w = FmtPrefixWidth3(f);
  // A single frame needs one prefix and one terminator. Several frames need a prefix each plus a
  // terminator, counted as 2 bytes wide if the flags select no prefix: 3 frames then add 8.
  const int lists = frames <= 1 ? 2 * w : (w != 0 ? w : 2) * (frames + 1);
  return payloadBytes + header + lists;
}

void fmt_v2_write_header(const fmt_info* info, std::uint8_t* buffer, int capacity,
                         fmt_writer* writer) {
  if (writer == nullptr) return;
  if (info == nullptr) {
    FmtBeginWriter(writer, 0, buffer, capacity, capacity + 1);
    return;
  }
  const std::uint8_t f = info->flags;
  const int tsBytes = (f & 0x10) ? ((f & 0x08) ? 4 : 2) : 0;
  const int need = 3 + ((f & 0x80) ? 4 : 0) + tsBytes + ((f & 0x04) ? 1 : 0) + ((f & 0x02) ? 1 : 0);
  if (!FmtBeginWriter(writer, f, buffer, capacity, need)) return;
  std::uint8_t* p = writer->cursor;
  // The low nibble here and the high nibble of the next byte are written as 0, so aux_a and aux_b
  // read back as 0.
  p[0] = static_cast<std::uint8_t>(info->kind << 4);
  p[1] = 0x02;
  p[2] = f;
  int at = 3;
  if (f & 0x80) {
    FmtPut32(p + at, info->uid);
    at += 4;
  }
  if (tsBytes == 4) FmtPut32(p + at, info->timestamp);
  // Keeps the low 16 bits only: 0x12345 is sent as 0x2345, and the reader does not restore the
  // rest.
  if (tsBytes == 2) FmtPut16(p + at, static_cast<std::uint16_t>(info->timestamp));
  at += tsBytes;
  if (f & 0x04) {
    p[at++] = static_cast<std::uint8_t>((info->channels > 1 ? 0x80 : 0) | ((info->mode & 7) << 4) |
                                        (info->codec & 0x0F));
  }
  if (f & 0x02) p[at++] = info->frames;
  FmtAdvance(writer, at);
  const int width = FmtPrefixWidth2(f);
  // Filling the same two fields as the layout 3 header is what lets the layout 2 payload and end
  // functions simply forward to the shared ones.
  writer->two_byte_prefix = width == 2 ? 1 : 0;
  writer->one_byte_prefix = width == 1 ? 1 : 0;
}

int fmt_v2_write_payload(fmt_writer* writer, const std::uint8_t* data, int length) {
  return fmt_write_payload(writer, data, length);
}

int fmt_v2_write_end(fmt_writer* writer, int* packetLength) {
  return fmt_write_end(writer, packetLength);
}

int fmt_v1_write_header(int kind, std::uint32_t uid, std::int64_t time, std::uint8_t* buffer,
                        int capacity, int* headerLength) {
  if (buffer == nullptr || capacity < 10) return -1;
  buffer[0] = static_cast<std::uint8_t>(kind << 4);
  buffer[1] = 0x01;
  FmtPut32(buffer + 2, uid);
  // Converts 100-ns units to 8000-Hz samples, so 200000 becomes 160. No fmt_writer is involved:
  // the caller places the payload itself after the 10 header bytes.
  FmtPut32(buffer + 6, static_cast<std::uint32_t>(time / 1250));
  if (headerLength != nullptr) *headerLength = 10;
  return 0;
}

}  // namespace VELM_AACLIB_SDK
