/*
 * Turns payloads into framed packets and received bytes back into events. On the way out, data is
 * escaped or hex-encoded first and Frame then adds marks and checksum. On the way in, PacketReader
 * checks the frame and hands over the payload still encoded, so Unescape or FromHex comes after
 * it. The reader keeps its state between calls and therefore belongs to one byte stream. The
 * decoders give nullopt on bad input, not a partial result.
 */
#include "sim/gdb/packet.h"

#include <array>

namespace sim::gdb {
namespace {

constexpr std::array<char, 16> kHexDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

std::optional<uint8_t> HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

bool NeedsEscape(uint8_t byte) {
  return byte == kPacketStart || byte == kChecksumMark || byte == kEscape || byte == '*';
}

}  // namespace

uint8_t Checksum(std::string_view payload) {
  uint8_t sum = 0;
  for (char c : payload) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  return sum;
}

// For "OK" the sum is 0x4F + 0x4B = 0x9A, which gives "$OK#9a".
std::string Frame(std::string_view payload) {
  const uint8_t sum = Checksum(payload);
  std::string framed;
  framed.reserve(payload.size() + 4);
  framed += kPacketStart;
  framed += payload;
  framed += kChecksumMark;
  framed += kHexDigits[sum >> 4];
  framed += kHexDigits[sum & 0xF];
  return framed;
}

std::string Escape(std::span<const uint8_t> data) {
  std::string out;
  out.reserve(data.size());
  for (uint8_t byte : data) {
    if (NeedsEscape(byte)) {
      out += kEscape;
      // '#' (0x23) becomes 0x03 and '}' (0x7D) becomes 0x5D, so no raw '#' is left to end the
      // packet early.
      out += static_cast<char>(byte ^ kEscapeXor);
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

std::optional<std::vector<uint8_t>> Unescape(std::string_view data) {
  std::vector<uint8_t> out;
  out.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] != kEscape) {
      out.push_back(static_cast<uint8_t>(data[i]));
      continue;
    }
    // Steps onto the byte after the escape, which is taken whatever it is; the loop's own
    // increment then moves past the pair.
    if (++i == data.size()) return std::nullopt;
    out.push_back(static_cast<uint8_t>(data[i]) ^ kEscapeXor);
  }
  return out;
}

std::string ToHex(std::span<const uint8_t> data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t byte : data) {
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0xF];
  }
  return out;
}

std::string ToHex(std::string_view text) {
  return ToHex(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::optional<std::vector<uint8_t>> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const auto high = HexValue(hex[i]);
    const auto low = HexValue(hex[i + 1]);
    if (!high || !low) return std::nullopt;
    out.push_back(static_cast<uint8_t>(*high << 4 | *low));
  }
  return out;
}

std::optional<uint32_t> ParseHexNumber(std::string_view hex) {
  if (hex.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : hex) {
    const auto digit = HexValue(c);
    if (!digit) return std::nullopt;
    // The value was at most 32 bits wide before the shift, so it needs at most 36 here and cannot
    // overflow. Checking per digit lets leading zeros through at any length, while "100000000"
    // fails at its ninth digit.
    value = value << 4 | *digit;
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// A packet may be split at any byte: "$O" in one call and "K#9a" in the next give one kPacket in
// the second.
void PacketReader::Feed(std::string_view bytes, std::vector<ReaderEvent>& events) {
  for (char c : bytes) {
    switch (state_) {
      case State::kIdle:
        if (c == kPacketStart) {
          state_ = State::kPayload;
          payload_.clear();
          too_long_ = false;
        } else if (c == kAck) {
          events.push_back({ReaderEvent::Kind::kAck, {}});
        } else if (c == kNak) {
          events.push_back({ReaderEvent::Kind::kNak, {}});
        } else if (static_cast<uint8_t>(c) == kInterrupt) {
          events.push_back({ReaderEvent::Kind::kInterrupt, {}});
        }
        // Anything else between packets is line noise: skipped.
        break;
      case State::kPayload:
        if (c == kChecksumMark) {
          state_ = State::kChecksum1;
        } else if (c == kPacketStart) {
          // The packet before never ended: drop it, this one begins.
          payload_.clear();
          too_long_ = false;
        } else if (payload_.size() < max_payload_) {
          // An 0x03 here is data, not an interrupt, since an escaped '#' contains that byte.
          payload_ += c;
        } else {
          // A payload of exactly max_payload_ bytes still passes; the first byte beyond sets the
          // flag, and the reader goes on looking for the '#'.
          too_long_ = true;
        }
        break;
      case State::kChecksum1:
        checksum_[0] = c;
        state_ = State::kChecksum2;
        break;
      case State::kChecksum2: {
        checksum_[1] = c;
        state_ = State::kIdle;
        // Tested before the checksum, because the stored payload is cut short and its sum would
        // usually look like a transmission error.
        if (too_long_) {
          events.push_back({ReaderEvent::Kind::kTooLong, {}});
          payload_.clear();
          break;
        }
        const auto high = HexValue(checksum_[0]);
        const auto low = HexValue(checksum_[1]);
        if (high && low && (*high << 4 | *low) == Checksum(payload_)) {
          events.push_back({ReaderEvent::Kind::kPacket, std::move(payload_)});
        } else {
          events.push_back({ReaderEvent::Kind::kBadChecksum, {}});
        }
        // A moved-from string has an unspecified value, so it is emptied explicitly.
        payload_.clear();
        break;
      }
    }
  }
}

}  // namespace sim::gdb
