/*
 * Checks a buffered stream layered over another stream: TS_BufferStream wrapped around a
 * ScriptedStream that logs request sizes and can run out of room, and TLFNFileStream on real
 * files. Pending writes must reach the stream below at a seek, a flush, Commit, Close or
 * destruction. A write after a read, or a read after a write, must land at the logical position
 * and not past the read-ahead. Small pieces are gathered into whole buffers and large ones pass
 * straight through. A full destination must show as a short count, as WriteFailed, or as an
 * exception where no count can be returned. A randomized test holds every operation against a
 * plain TMemoryStream.
 */
#include "zip/buffer_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "platform/exception.h"
#include "tests/test_support.h"

namespace selvane {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// A memory stream that records the pieces it is asked for and takes only `write_budget` more
// bytes, like a disk that fills up.
class ScriptedStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  // Logs each requested count before delegating, so tests can check that the buffer asks the
  // stream below for whole buffers or more, never single bytes.
  int64_t Read(void* buffer, int64_t count) override {
    read_sizes.push_back(count);
    return TMemoryStream::Read(buffer, count);
  }
  int64_t Write(const void* buffer, int64_t count) override {
    write_sizes.push_back(count);
    // Accepts at most the remaining budget: with budget 5, a write of 8 stores 5 and leaves 0, so
    // every later write stores nothing, like a full disk.
    const int64_t n = std::min(count, write_budget);
    write_budget -= n;
    return TMemoryStream::Write(buffer, n);
  }
  // The maximum leaves writes effectively unlimited until a test lowers it.
  int64_t write_budget = std::numeric_limits<int64_t>::max();
  std::vector<int64_t> read_sizes;
  std::vector<int64_t> write_sizes;
};

// Byte i holds i+1, so Iota(25) is 1 to 25 and each value shows its offset; past 255 the values
// wrap.
std::vector<uint8_t> Iota(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  return bytes;
}

TEST(BufferStream, ReadsStopAtTheEndOfTheFile) {
  TempDir dir;
  WriteFileBytes(dir / "f", Iota(25));
  for (int buffer_size : {1, 4, 8, 25, 8192}) {
    SCOPED_TRACE(buffer_size);
    // The sizes run from one byte to more than the whole file. The second read asks for 20 but
    // only 25 - 10 = 15 remain, and the third returns 0 at the end.
    TLFNFileStream stream(dir / "f", buffer_size, false, FileMode::kOpenRead);
    std::vector<uint8_t> got(30);
    EXPECT_EQ(stream.Read(got.data(), 10), 10);
    EXPECT_EQ(stream.Read(got.data() + 10, 20), 15);
    EXPECT_EQ(stream.Read(got.data(), 1), 0);
    got.resize(25);
    EXPECT_EQ(got, Iota(25));
  }
}

// "abc" stays in the buffer until the seek flushes it. The 'X' written at offset 0 then overwrites
// 'a' only when the stream is destroyed.
TEST(BufferStream, PendingBytesReachTheFileAtASeekAndAtDestruction) {
  ScriptedStream below;
  {
    TS_BufferStream stream(below, 8192);
    stream.WriteBuffer("abc", 3);
    EXPECT_TRUE(below.Data().empty());
    EXPECT_EQ(stream.Seek(0, soFromBeginning), 0);
    EXPECT_EQ(below.Data(), (std::vector<uint8_t>{'a', 'b', 'c'}));
    stream.WriteBuffer("X", 1);
  }
  EXPECT_EQ(below.Data(), (std::vector<uint8_t>{'X', 'b', 'c'}));

  TempDir dir;
  {
    TLFNFileStream file(dir / "out", 8192, true, FileMode::kCreate);
    file.WriteBuffer("abc", 3);
  }
  EXPECT_EQ(ReadFileBytes(dir / "out"), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST(BufferStream, SeekFromEndCountsBufferedBytesWhateverTheSign) {
  for (int64_t offset : {5, -5}) {
    ScriptedStream below(Iota(4));
    TS_BufferStream stream(below, 64);
    // Size reports the logical end, 10, and not the 4 bytes below. Both +5 and -5 from the end
    // land at 10 - 5 = 5, so the sign of an end offset does not matter. "XY" then fills offsets 5
    // and 6, leaving the position at 7.
    stream.WriteBuffer(Iota(10).data(), 10);  // logical end 10, the stream below still holds 4
    EXPECT_EQ(stream.Size(), 10);
    EXPECT_EQ(stream.Seek(offset, soFromEnd), 5);
    stream.WriteBuffer("XY", 2);
    EXPECT_EQ(stream.Seek(0, soFromCurrent), 7);
    stream.FlushBuffer();
    auto want = Iota(10);
    want[5] = 'X';
    want[6] = 'Y';
    EXPECT_EQ(below.Data(), want);
  }
}

TEST(BufferStream, WriteAfterReadLandsAtTheLogicalPosition) {
  TempDir dir;
  WriteFileBytes(dir / "f", Iota(10));
  {
    TLFNFileStream stream(dir / "f", 8192, false, FileMode::kOpenReadWrite);
    uint8_t got[4];
    stream.ReadBuffer(got, 4);
    // The first read may pull the whole file into the buffer. The write must still go to offsets 4
    // and 5, the first bytes not yet read.
    stream.WriteBuffer("XY", 2);  // file bytes 5 and 6, not after the read-ahead
    EXPECT_EQ(stream.Position(), 6);
  }
  auto want = Iota(10);
  want[4] = 'X';
  want[5] = 'Y';
  EXPECT_EQ(ReadFileBytes(dir / "f"), want);
}

TEST(BufferStream, ReadAfterWriteContinuesAfterTheWrittenBytes) {
  TempDir dir;
  WriteFileBytes(dir / "f", Iota(10));
  {
    TLFNFileStream stream(dir / "f", 8192, false, FileMode::kOpenReadWrite);
    stream.WriteBuffer("XY", 2);
    uint8_t got[3];
    stream.ReadBuffer(got, 3);
    // "XY" replaced offsets 0 and 1, so the read starts at offset 2, where Iota holds 3.
    EXPECT_EQ(std::vector<uint8_t>(got, got + 3), (std::vector<uint8_t>{3, 4, 5}));
  }
  auto want = Iota(10);
  want[0] = 'X';
  want[1] = 'Y';
  EXPECT_EQ(ReadFileBytes(dir / "f"), want);
}

TEST(BufferStream, SmallPiecesAreCopiedAndLargeOnesPassStraightThrough) {
  const auto data = test::RandomBytes(100000, 7);
  ScriptedStream below(data);
  TS_BufferStream stream(below, 64);
  std::vector<uint8_t> got(data.size());
  int64_t done = 0;
  for (int i = 0; i < 1000; ++i) {  // small reads; asking the position keeps the buffer
    done += stream.Read(&got[done], 1);
    EXPECT_EQ(stream.Position(), done);
  }
  done += stream.Read(&got[done], 32768);
  done += stream.Read(&got[done], static_cast<int64_t>(data.size()) - done);
  EXPECT_EQ(got, data);
  // 1000 one-byte reads in 64-byte buffers need about 1000 / 64 = 15 refills. The extra 4 leave
  // room for the two large reads and the end of the data.
  EXPECT_LE(below.read_sizes.size(), 1000u / 64 + 4);
  for (int64_t size : below.read_sizes) EXPECT_GE(size, 64);

  ScriptedStream sink;
  TS_BufferStream out(sink, 64);
  for (int i = 0; i < 1000; ++i) out.WriteBuffer(&data[i], 1);
  out.WriteBuffer(&data[1000], static_cast<int64_t>(data.size()) - 1000);
  out.FlushBuffer();
  EXPECT_EQ(sink.Data(), data);
  // Every write below is at least 64 bytes. The 40 bytes still pending after the single-byte
  // writes (1000 = 15 × 64 + 40) must not be flushed alone ahead of the large piece.
  for (int64_t size : sink.write_sizes) EXPECT_GE(size, 64);
}

// Every read, write and seek through the buffer must match the same operations on a plain
// memory stream, whatever the buffer size and the mix of piece sizes.
TEST(BufferStream, BehavesLikeTheUnbufferedStream) {
  // Buffer sizes of 1 and 3 force almost every piece past the buffer. Seeding with the size makes
  // each run repeat.
  for (int buffer_size : {1, 3, 16, 100}) {
    SCOPED_TRACE(buffer_size);
    std::mt19937 rng(static_cast<uint32_t>(buffer_size));
    TMemoryStream reference(Iota(300));
    ScriptedStream below(Iota(300));
    {
      TS_BufferStream stream(below, buffer_size);
      for (int step = 0; step < 3000; ++step) {
        const int64_t size = reference.Size();
        ASSERT_EQ(stream.Size(), size) << "step " << step;
        // One step in three uses a count up to 299, more than any buffer here; the others use 0 to
        // 7.
        const int64_t count = rng() % 3 == 0 ? rng() % 300 : rng() % 8;
        switch (rng() % 4) {
          case 0: {
            std::vector<uint8_t> a(static_cast<size_t>(count)), b(a.size());
            ASSERT_EQ(stream.Read(a.data(), count), reference.Read(b.data(), count));
            ASSERT_EQ(a, b) << "step " << step;
            break;
          }
          case 1: {
            const auto bytes = test::RandomBytes(static_cast<size_t>(count), step);
            ASSERT_EQ(stream.Write(bytes.data(), count), reference.Write(bytes.data(), count));
            break;
          }
          case 2: {
            const int64_t target = static_cast<int64_t>(rng() % (size + 1));
            switch (rng() % 4) {
              case 0:
                ASSERT_EQ(stream.Seek(target, soFromBeginning), target);
                break;
              case 1:
                ASSERT_EQ(stream.Seek(target - stream.Position(), soFromCurrent), target);
                break;
              default:
                // The end offset is passed with either sign, since both are expected to reach the
                // same target.
                ASSERT_EQ(stream.Seek(rng() % 2 ? size - target : target - size, soFromEnd),
                          target);
            }
            reference.Seek(target, soFromBeginning);
            break;
          }
          default:
            ASSERT_EQ(stream.Position(), reference.Position()) << "step " << step;
        }
      }
    }
    // The stream below is compared only after the buffered stream's destruction has flushed it.
    EXPECT_EQ(below.Data(), reference.Data());
  }
}

TEST(BufferStream, ShortWritesAreReported) {
  struct Case {
    const char* name;
    int buffer_size;
    int64_t budget;
    int64_t first;   // bytes written first (taken into the buffer)
    int64_t second;  // then this many, which meets the full disk
  };
  // In "earlier bytes lost", the 6 bytes from the first call are still buffered when the budget of
  // 2 runs out. The second call must report a short count even though the bytes that failed were
  // not its own.
  const Case cases[] = {
      {"flush inside a write", 8, 5, 4, 20},
      {"flush that ends the write", 8, 5, 4, 4},
      {"write past the buffer", 4, 10, 0, 20},
      {"earlier bytes lost", 8, 2, 6, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStream below;
    below.write_budget = c.budget;
    TS_BufferStream stream(below, c.buffer_size);
    const auto bytes = Iota(static_cast<size_t>(c.first + c.second));
    EXPECT_EQ(stream.Write(bytes.data(), c.first), c.first);
    const int64_t taken = stream.Write(bytes.data() + c.first, c.second);
    EXPECT_LT(taken, c.second);
    EXPECT_GE(taken, 0);
    EXPECT_TRUE(stream.WriteFailed());
  }
}

TEST(BufferStream, FailedFlushesThatCannotReturnACountStillSurface) {
  {  // before a read
    ScriptedStream below(Iota(10));
    below.write_budget = 1;
    TS_BufferStream stream(below, 64);
    stream.WriteBuffer("abc", 3);
    uint8_t got[2];
    // Read and Seek flush pending bytes first and cannot return a write count, so the failure
    // comes as an exception.
    EXPECT_THROW(stream.Read(got, 2), EWriteError);
    EXPECT_TRUE(stream.WriteFailed());
  }
  {  // before a seek
    ScriptedStream below;
    below.write_budget = 0;
    TS_BufferStream stream(below, 64);
    stream.WriteBuffer("abc", 3);
    try {
      stream.Seek(0, soFromBeginning);
      FAIL();
    } catch (const EStreamError& e) {
      EXPECT_STREQ(e.what(), "Seek error");
    }
  }
  {  // at close: a real device that is always full
    // On Linux, every write to /dev/full fails with no space left. The 3 buffered bytes therefore
    // fail only at Close.
    TLFNFileStream full("/dev/full", 8192, true, FileMode::kOpenWrite);
    full.WriteBuffer("abc", 3);
    EXPECT_THROW(full.Close(), EWriteError);
    EXPECT_TRUE(full.WriteFailed());
  }
}

TEST(BufferStream, CloseSucceedsOnAHealthyFileAndCommitsIt) {
  TempDir dir;
  // A 16-byte buffer makes the 100 bytes flush several times before Commit. The byte written after
  // Commit must still reach the file at Close.
  TLFNFileStream stream(dir / "out", 16, true, FileMode::kCreate);
  EXPECT_EQ(stream.FileName(), dir / "out");
  EXPECT_GE(stream.Handle(), 0);
  const auto data = test::RandomBytes(100, 1);
  stream.WriteBuffer(data.data(), 100);
  EXPECT_NO_THROW(stream.Commit());
  stream.WriteBuffer("!", 1);
  EXPECT_NO_THROW(stream.Close());
  auto want = data;
  want.push_back('!');
  EXPECT_EQ(ReadFileBytes(dir / "out"), want);
}

TEST(BufferStream, RejectsUnknownSeekOrigins) {
  ScriptedStream below(Iota(10));
  TS_BufferStream stream(below, 8);
  // Both -1 and 3 lie outside the accepted origins, and the message carries the rejected number.
  for (int origin : {-1, 3}) {
    try {
      stream.Seek(0, origin);
      FAIL();
    } catch (const EStreamError& e) {
      EXPECT_EQ(std::string(e.what()), Format("Invalid seek origin (%d)", origin));
    }
  }
}

}  // namespace
}  // namespace selvane
