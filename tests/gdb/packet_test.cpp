// The framing on its own: checksums, escapes, hex, and the reader that
// finds packets, acknowledgements and the interrupt byte in a stream
// that arrives in any pieces, with noise, corruption and lost ends.
#include <gtest/gtest.h>

#include "sim/gdb/packet.h"

namespace sim::gdb {
namespace {

using Kind = ReaderEvent::Kind;

// The checksum is two lower-case hex digits, so a small sum keeps its leading zero. The memory
// read adds up to 0x18e and is sent as 8e; the last case is 0xff + 0xff + 0x03 = 0x201, sent as
// 01.
TEST(PacketFraming, FramesWithTheSumOfThePayloadModulo256) {
  struct Case {
    const char* name;
    std::string payload;
    std::string framed;
  };
  const Case cases[] = {
      {"empty reply", "", "$#00"},
      {"OK: 0x4f + 0x4b", "OK", "$OK#9a"},
      {"one command letter", "g", "$g#67"},
      {"memory read", "m1000,4", "$m1000,4#8e"},
      {"sum wraps past 0xff", "\xff\xff\x03", "$\xff\xff\x03#01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Frame(c.payload), c.framed) << c.name;
  }
}

TEST(PacketFraming, EscapesTheFourFramingBytesInBinaryData) {
  // The last byte is 0x5d, a plain ']'. It is also what '}' turns into behind an escape byte, so
  // the round trip shows that ']' is only changed back when a '}' stands before it.
  const std::vector<uint8_t> data = {'#', '$', '}', '*', 0x00, 'a', 0x7d ^ 0x20};
  const std::string escaped = Escape(data);
  // An escaped byte is '}' followed by the byte XOR 0x20: '#' (0x23) becomes 0x03 and '*' (0x2a)
  // becomes 0x0a. The lengths are given because the data holds a zero byte, at which a string
  // built from the bare literal would end.
  EXPECT_EQ(escaped, std::string("}\x03}\x04}]}\x0a", 8) + std::string("\0a]", 3));
  EXPECT_EQ(Unescape(escaped), data);
  EXPECT_EQ(Unescape("ab}"), std::nullopt) << "a lone escape byte at the end";
}

// ToHex writes lower case, while FromHex takes either case. ParseHexNumber must also turn down a
// sign, which strtoul would accept and wrap to a huge number.
TEST(PacketFraming, HexBothWays) {
  EXPECT_EQ(ToHex(std::vector<uint8_t>{0x00, 0x9a, 0xff}), "009aff");
  EXPECT_EQ(ToHex(std::string_view("time")), "74696d65");
  EXPECT_EQ(FromHex("009AfF"), (std::vector<uint8_t>{0x00, 0x9a, 0xff}));
  EXPECT_EQ(FromHex("123"), std::nullopt) << "odd length";
  EXPECT_EQ(FromHex("1g"), std::nullopt) << "no hex digit";
  EXPECT_EQ(ParseHexNumber("fffffff0"), 0xfffffff0u);
  EXPECT_EQ(ParseHexNumber("100000000"), std::nullopt) << "wider than 32 bits";
  EXPECT_EQ(ParseHexNumber(""), std::nullopt);
  EXPECT_EQ(ParseHexNumber("-1"), std::nullopt);
}

TEST(PacketReader, FindsPacketsAcknowledgementsAndInterruptsInTheStream) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // as they arrive
    std::vector<ReaderEvent> events;
    bool inside_packet_after = false;
  };
  // The checksum covers the bytes as sent, escapes included: "X0,1:}\x03" adds up to 0x19f, hence
  // 9f, and undoing the escape is left to the caller. A '$' inside a packet starts a new one
  // without an event for the old, which works because a '$' in data travels escaped.
  const Case cases[] = {
      {"one packet", {"$g#67"}, {{Kind::kPacket, "g"}}},
      {"a packet byte by byte", {"$", "O", "K", "#", "9", "a"}, {{Kind::kPacket, "OK"}}},
      {"upper-case checksum digits", {"$OK#9A"}, {{Kind::kPacket, "OK"}}},
      {"acknowledgements and the interrupt byte",
       {"+-\x03"},
       {{Kind::kAck, ""}, {Kind::kNak, ""}, {Kind::kInterrupt, ""}}},
      {"noise between packets is skipped", {"xyz\r\n$g#67 junk$?#3f"}, {{Kind::kPacket, "g"}, {Kind::kPacket, "?"}}},
      {"wrong checksum", {"$g#68$g#67"}, {{Kind::kBadChecksum, ""}, {Kind::kPacket, "g"}}},
      {"checksum that is no hex", {"$g#zz"}, {{Kind::kBadChecksum, ""}}},
      {"a packet cut off by the next", {"$m1000,", "$g#67"}, {{Kind::kPacket, "g"}}},
      {"0x03 inside a packet is data", {"$\x03#03"}, {{Kind::kPacket, "\x03"}}},
      {"escaped data passes as sent", {"$X0,1:}\x03#9f"}, {{Kind::kPacket, "X0,1:}\x03"}}},
      {"a packet not yet ended", {"$m10"}, {}, true},
      {"a checksum not yet ended", {"$g#6"}, {}, true},
  };
  for (const Case& c : cases) {
    // A new reader for each case, since a half-read packet would otherwise run into the next case.
    PacketReader reader(64);
    std::vector<ReaderEvent> events;
    // Feed appends to the events, so they add up over the pieces in the order of the stream.
    for (const std::string& piece : c.pieces) reader.Feed(piece, events);
    EXPECT_EQ(events, c.events) << c.name;
    EXPECT_EQ(reader.InsidePacket(), c.inside_packet_after) << c.name;
  }
}

TEST(PacketReader, DropsAPacketLongerThanTheLimitAndGoesOn) {
  PacketReader reader(8);
  std::vector<ReaderEvent> events;
  reader.Feed("$" + std::string(8, 'a') + "#08", events);
  // The sum of 5000 times 'b' ends in 0x10, so "#00" is wrong as well; still a single kTooLong is
  // expected, and no kBadChecksum beside it.
  reader.Feed("$" + std::string(5000, 'b') + "#00", events);
  reader.Feed("$g#67", events);
  EXPECT_EQ(events, (std::vector<ReaderEvent>{
                        {Kind::kPacket, "aaaaaaaa"},  // the limit itself is taken
                        {Kind::kTooLong, ""},
                        {Kind::kPacket, "g"},
                    }));
}

}  // namespace
}  // namespace sim::gdb
