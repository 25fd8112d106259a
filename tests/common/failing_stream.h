// A stream whose every write fails, as standard output does on a full disk
// (/dev/full): for the tests that a lost report is no success.
#pragma once

#include <ostream>
#include <streambuf>

namespace test_streams {

class FailingBuffer : public std::streambuf {
 protected:
  int overflow(int) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

}  // namespace test_streams
