#pragma once
// The engine audio packet: reader and writers of the bit-packed header every talk packet, end of
// stream and wrapped repair packet carries on the wire. The records point into buffers their
// callers own; no function allocates or keeps state beyond one diagnostic counter.
//
// Byte 0 bits 7-4: kind (0 audio, 1 command, 2 FEC repair, 3/4 carried, 5 audio + appended
// repair; 6-15 invalid). Byte 1 bits 3-0: layout 0-3. Multi-byte fields are big-endian except
// the 64-bit speaker items (least significant byte first) and the 2-byte length of an unknown
// extension element with a long length (low byte first).
//
// Layout 0 (read only):  0 kind | 1 layout | 2 uid16 | 4 ts32 | 8 payload / command
// Layout 1:              0 kind | 1 0x01   | 2 uid32 | 6 ts32 (8000-Hz samples) | 10 payload /
//                        kind 1: cmd length L (= 4 + data) | cmd word | L-4 data bytes; command 2
//                        data = frames, each a 4-byte length and its bytes (0 or bit 31 ends).
// Layout 2:  0 kind|auxA  1 auxB|0x02  2 flags, then uid (0x80), ts (0x10; 4 bytes with 0x08,
//            else 2), codec byte (0x04), frame byte (0x02), payloads (0x40 prefixed, 2-byte
//            prefixes with 0x20, zero length ends the list; else one payload).
// Layout 3:  0 kind  1 0x03  2 flags, then ext length (0x80, sum coding), frame byte (0x20,
//            1..5), codec byte (0x10), seq16 (0x04), ts32 (0x02), uid32 (0x01), ext area (0x80),
//            payloads (0x08: 2-byte prefixes, else 0x40: 1-byte prefixes, zero length ends the
//            list; else one payload).
// Codec byte: bit 7 channels - 1, bits 6-4 mode (0 8 kHz, 2 16 kHz, 4 24 kHz, 6 32 kHz,
// 7 48 kHz), bits 3-0 codec number (15 invalid).
// Extension length: bytes whose bits 0-6 weigh 4,4,2,2,1,1,1; bit 7 = another byte follows.
// Extension elements: 2-byte type; 0x8002: 1-byte length, up to six 64-bit speaker ids;
// 0x1001: 2-byte value; others sized by their high byte h (bit 7 clear: ((h>>4)&3)+1 bytes;
// bit 7 set and (h>>4)&3 == 0: 1-byte length; else 2-byte little-endian length).
//
// Parse results: 0; -2 short packet, kind not accepted by its layout, bad codec byte, extension
// length past the end; -3 layout above 3, frame count 0 or above 5; -4 bad command length;
// -6 malformed extension area. The reader keeps the error and `fmt_get_payload` returns it.
//
// Thread safety: reentrant over caller-owned records; the unknown-format counter is atomic.

#include <cstdint>

namespace VELM_AACLIB_SDK {

constexpr std::uint32_t kFmtMagic = 0x12345678;
constexpr std::uint32_t kFmtDeadMagic = 0xDEADBEEF;

enum : std::uint8_t {
  FMT_KIND_AUDIO = 0,
  FMT_KIND_CMD = 1,
  FMT_KIND_FEC = 2,
  FMT_KIND_AUDIO_FEC = 5,
};
enum : std::uint32_t {
  FMT_CMD_EOS = 1,
  FMT_CMD_MULTI = 2,
};
enum : std::uint8_t {
  FMT_CODEC_PCM = 4,
  FMT_CODEC_SILK = 5,
  FMT_CODEC_OPUS = 14,
  FMT_MOD_NB = 0,
};

// Layout-3 flags.
enum : std::uint8_t {
  FMT_F3_UID = 0x01,
  FMT_F3_TS = 0x02,
  FMT_F3_SEQ = 0x04,
  FMT_F3_LEN16 = 0x08,
  FMT_F3_CODEC = 0x10,
  FMT_F3_FRAMES = 0x20,
  FMT_F3_LEN8 = 0x40,
  FMT_F3_EXT = 0x80,
};

constexpr int kFmtMaxItems = 6;

// Description of a packet to write.
struct fmt_info {
  std::uint32_t size = sizeof(fmt_info);
  std::uint8_t flags = 0;
  std::uint8_t kind = 0;
  std::uint32_t uid = 0;
  std::uint32_t timestamp = 0;
  std::uint8_t channels = 1;
  std::uint8_t mode = 0;
  std::uint8_t codec = 0;
  std::uint8_t frames = 1;
  std::uint16_t seq = 0;
  std::uint8_t has_ext_value = 0;
  std::uint16_t ext_value = 0;
  std::uint8_t item_count = 0;
  std::uint64_t items[kFmtMaxItems] = {};
};

// Filled by `fmt_parse_packet`.
struct fmt_reader {
  std::uint8_t flags;
  std::uint8_t kind;
  std::uint8_t layout;
  std::uint32_t uid;
  std::uint32_t timestamp;
  std::uint8_t aux_a;
  std::uint8_t aux_b;
  std::uint8_t channels;
  std::uint8_t mode;
  std::uint8_t codec;
  std::uint8_t frames;
  std::uint32_t cmd;
  std::uint16_t seq;
  std::uint16_t ext_value;
  std::uint8_t item_count;
  std::uint64_t items[kFmtMaxItems];
  std::uint32_t magic;
  std::int32_t error;
  const std::uint8_t* packet;
  std::int32_t length;
  const std::uint8_t* cursor;
  std::int32_t remaining;
  std::int32_t cmd_length;
  // Layout 3: the extension area's bytes, kept even when its elements do not parse (-6).
  const std::uint8_t* ext_area;
  std::int32_t ext_size;
};

// Writer state.
struct fmt_writer {
  std::uint32_t magic;
  std::uint8_t flags;
  std::uint8_t* buffer;
  std::int32_t capacity;
  std::uint8_t* cursor;
  std::int32_t remaining;
  std::int32_t two_byte_prefix;
  std::int32_t one_byte_prefix;
  std::int32_t error;  // 0, -1 no room (header, payload or terminator), -5 extension left out
};

// Engine codec id of a packet codec number (0 for 15 and above).
std::int32_t fmt_codec_id(int codec);
// Packet codec number of an engine codec id, -1 when none.
int fmt_codec_number(std::int32_t codecId);
// Sample rate of a mode, 0 for the invalid modes 1, 3, 5.
int fmt_mode_rate(int mode);

int fmt_parse_packet(const std::uint8_t* packet, int length, fmt_reader* reader);
// 0 payload, 1 no more, -1 kind its layout cannot read, -2/-4 truncated, or the reader's error.
int fmt_get_payload(fmt_reader* reader, const std::uint8_t** payload, int* length);
// A sample count at the reader's mode in 100-ns units.
std::int64_t fmt_samples_to_time(const fmt_reader* reader, std::uint32_t samples);
// A time in 100-ns units as samples at a rate index (0 8 kHz, 2 16 kHz, 4 24 kHz, 6 32 kHz,
// 7 48 kHz; others as 0), modulo 2^32.
std::uint32_t fmt_time_to_samples(int mode, std::int64_t time);

// Layout 3. A header that does not fit sets the writer's error -1 and writes nothing.
void fmt_write_header(const fmt_info* info, std::uint8_t* buffer, int capacity, fmt_writer* writer);
int fmt_write_payload(fmt_writer* writer, const std::uint8_t* data, int length);
int fmt_write_end(fmt_writer* writer, int* packetLength);
// A complete end-of-stream command packet (kind 1, command word 1) from a copy of `info`.
int fmt_write_cmd_packet(const fmt_info* info, std::uint8_t* buffer, int capacity,
                         int* packetLength);
int fmt_max_packet_size(const fmt_info* info, int frames, int payloadBytes);

// Layout 2.
void fmt_v2_write_header(const fmt_info* info, std::uint8_t* buffer, int capacity,
                         fmt_writer* writer);
int fmt_v2_write_payload(fmt_writer* writer, const std::uint8_t* data, int length);
int fmt_v2_write_end(fmt_writer* writer, int* packetLength);

// Layout 1: -1 when the capacity is under 10, else 0 with a header length of 10. `time` in
// 100-ns units.
int fmt_v1_write_header(int kind, std::uint32_t uid, std::int64_t time, std::uint8_t* buffer,
                        int capacity, int* headerLength);

// Sum coding of an extension length e >= 1 into `out` (at least ceil(e / 15) bytes); the byte
// count, 0 for e < 1.
int fmt_ext_length_encode(int e, std::uint8_t* out, int capacity);

// The process-wide count of "Unkown Fmt" messages.
int fmt_unknown_format_count();

}  // namespace VELM_AACLIB_SDK
