// The buffered random source of the encryption headers: a child made by fork() never hands
// out the bytes its parent had buffered, threads draw from buffers of their own, and no draw
// repeats another.
#include "platform/random_pool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <set>
#include <thread>
#include <vector>

namespace selvane::platform {
namespace {

using Draw = std::array<uint8_t, 32>;

Draw DrawOne() {
  Draw draw{};
  PooledRandomBytes(draw);
  return draw;
}

// What a forked child draws first, read back through a pipe.
Draw DrawInChild() {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const Draw draw = DrawOne();
    const bool sent =
        ::write(ends[1], draw.data(), draw.size()) == static_cast<ssize_t>(draw.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(ends[1]);
  Draw draw{};
  EXPECT_EQ(::read(ends[0], draw.data(), draw.size()), static_cast<ssize_t>(draw.size()));
  ::close(ends[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return draw;
}

// The parent's buffer is full of bytes it has not handed out yet when it forks: each child, and
// the parent after them, must draw something else.
TEST(RandomPoolTest, ProcessesForkedAfterADrawGetBytesOfTheirOwn) {
  std::array<uint8_t, 12> first{};
  PooledRandomBytes(first);
  const Draw one = DrawInChild();
  const Draw two = DrawInChild();
  const Draw parent = DrawOne();
  EXPECT_NE(one, two);
  EXPECT_NE(one, parent);
  EXPECT_NE(two, parent);
}

// Draws of an encryption header's size, over many refills of the buffer and from several
// threads at once, are all different: no byte is handed out twice.
TEST(RandomPoolTest, NoDrawRepeatsAnother) {
  constexpr int kThreads = 4;
  constexpr int kDraws = 5000;  // 60,000 bytes a thread: the buffer is refilled many times
  std::vector<std::vector<std::array<uint8_t, 12>>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&drawn, t] {
      drawn[t].resize(kDraws);
      for (auto& draw : drawn[t]) PooledRandomBytes(draw);
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::array<uint8_t, 12>> seen;
  std::array<int, 256> counts{};
  for (const auto& draws : drawn) {
    for (const auto& draw : draws) {
      EXPECT_TRUE(seen.insert(draw).second);
      for (uint8_t byte : draw) ++counts[byte];
    }
  }
  // 240,000 bytes: every value shows up about 940 times; a stuck or zeroed buffer would not.
  for (int count : counts) {
    EXPECT_GT(count, 700);
    EXPECT_LT(count, 1200);
  }
}

// A draw larger than the buffer is served whole.
TEST(RandomPoolTest, ADrawLargerThanTheBufferIsFilledWhole) {
  std::vector<uint8_t> big(10000, 0);
  PooledRandomBytes(big);
  size_t zeros = 0;
  for (uint8_t byte : big) zeros += byte == 0 ? 1 : 0;
  EXPECT_LT(zeros, 100u);  // about 39 expected
  EXPECT_NE(std::vector<uint8_t>(big.begin(), big.begin() + 4096),
            std::vector<uint8_t>(big.begin() + 4096, big.begin() + 8192));
}

}  // namespace
}  // namespace selvane::platform
