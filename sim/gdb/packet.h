// The framing of gdb's remote serial protocol: a packet is
// "$payload#cc", cc the sum of the payload's bytes modulo 256 in two hex
// digits; the receiver answers '+' (taken) or '-' (send it again) until
// both sides switch acknowledgements off. Outside a packet the byte 0x03
// asks the running target to stop (gdb's Ctrl-C). Binary data (the X
// packet, qXfer replies) escapes '#', '$', '}' and '*' as '}' followed by
// the byte XOR 0x20.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim::gdb {

inline constexpr char kPacketStart = '$';
inline constexpr char kChecksumMark = '#';
inline constexpr char kEscape = '}';
inline constexpr uint8_t kEscapeXor = 0x20;
inline constexpr char kAck = '+';
inline constexpr char kNak = '-';
inline constexpr uint8_t kInterrupt = 0x03;

// The sum of the payload's bytes modulo 256.
uint8_t Checksum(std::string_view payload);

// "$payload#cc"; the payload is sent as given (escape binary data first).
std::string Frame(std::string_view payload);

// Binary data with '#', '$', '}' and '*' escaped, and back; Unescape
// gives nullopt when the data ends in a lone escape byte.
std::string Escape(std::span<const uint8_t> data);
std::optional<std::vector<uint8_t>> Unescape(std::string_view data);

// Bytes as two lower-case hex digits each, and back; FromHex gives
// nullopt for an odd length or a character that is no hex digit.
std::string ToHex(std::span<const uint8_t> data);
std::string ToHex(std::string_view text);
std::optional<std::vector<uint8_t>> FromHex(std::string_view hex);
// A number in hex digits (as addresses and lengths are written), nullopt
// when empty, not hex or wider than 32 bits.
std::optional<uint32_t> ParseHexNumber(std::string_view hex);

// What the reader found in the byte stream.
struct ReaderEvent {
  enum class Kind {
    kPacket,       // a whole packet with a good checksum: `payload`
    kBadChecksum,  // a whole packet whose checksum does not match (or is no hex)
    kTooLong,      // a packet longer than the limit, dropped up to its end
    kAck,          // '+'
    kNak,          // '-'
    kInterrupt,    // 0x03 outside a packet
  };
  Kind kind;
  std::string payload;

  bool operator==(const ReaderEvent&) const = default;
};

// Turns the received bytes, in whatever pieces they arrive, into events.
// Bytes outside a packet other than '+', '-', 0x03 and '$' are skipped;
// a '$' inside a packet drops the unfinished one (its end was lost) and
// starts anew. A packet never grows past `max_payload` bytes: the rest
// of it is skipped and it counts as one kTooLong.
class PacketReader {
 public:
  explicit PacketReader(size_t max_payload) : max_payload_(max_payload) {}

  // Appends the events the bytes complete to `events`.
  void Feed(std::string_view bytes, std::vector<ReaderEvent>& events);
  // Whether a packet has begun and not yet ended (a connection lost now
  // was lost in the middle of a packet).
  bool InsidePacket() const { return state_ != State::kIdle; }

 private:
  enum class State { kIdle, kPayload, kChecksum1, kChecksum2 };
  size_t max_payload_;
  State state_ = State::kIdle;
  std::string payload_;
  bool too_long_ = false;
  char checksum_[2] = {};
};

}  // namespace sim::gdb
