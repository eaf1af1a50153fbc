#include "PlatformDependent/Win/KorvoCrashHandler/Shared/LogRing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

LogMessage Message(int n) {
  LogMessage message;
  message.message = EngineString(("line " + std::to_string(n)).c_str());
  message.timestamp = 1000 + n;
  message.frameCount = static_cast<uint32_t>(n);
  message.type = static_cast<int16_t>(n % 5);
  return message;
}

std::vector<int> Numbers(LogRing& ring) {
  std::vector<int> numbers;
  for (const LogMessage& message : SnapshotLogBuffer(ring)) numbers.push_back(static_cast<int>(message.frameCount));
  return numbers;
}

std::vector<int> Range(int first, int last) {
  std::vector<int> numbers;
  for (int n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

TEST(LogRing, StartsWithTenEmptySlots) {
  LogRing ring;
  EXPECT_EQ(ring.SlotCount(), 10u);
  EXPECT_TRUE(Numbers(ring).empty());
}

TEST(LogRing, KeepsTheNewestMessagesOldestFirst) {
  LogRing ring;
  for (int n = 1; n <= 13; ++n) ring.Store(Message(n));
  EXPECT_EQ(Numbers(ring), Range(4, 13));
  const DynamicArray<LogMessage> snapshot = SnapshotLogBuffer(ring);
  EXPECT_EQ(snapshot[0].message, StringView("line 4"));
  EXPECT_EQ(snapshot[0].timestamp, 1004u);
  EXPECT_EQ(snapshot[0].type, 4);
  EXPECT_EQ(snapshot.label(), kMemLogRing);
}

TEST(LogRing, ResizeCapsAtFiftySlots) {
  LogRing ring;
  ResizeLogBuffer(ring, 100);
  EXPECT_EQ(ring.SlotCount(), 50u);
  for (int n = 1; n <= 51; ++n) ring.Store(Message(n));
  EXPECT_EQ(Numbers(ring), Range(2, 51));
}

TEST(LogRing, ResizeKeepsWhatFitsAndGoesOnFromThere) {
  {
    LogRing ring;
    for (int n = 1; n <= 3; ++n) ring.Store(Message(n));
    ResizeLogBuffer(ring, 5);
    EXPECT_EQ(Numbers(ring), Range(1, 3));
    ring.Store(Message(4));
    EXPECT_EQ(Numbers(ring), Range(1, 4));
  }
  {
    LogRing ring;
    for (int n = 1; n <= 10; ++n) ring.Store(Message(n));
    ResizeLogBuffer(ring, 4);
    EXPECT_EQ(Numbers(ring), Range(7, 10));
    ring.Store(Message(11));
    EXPECT_EQ(Numbers(ring), Range(8, 11));
  }
}

TEST(LogRing, WithoutSlotsNothingIsStored) {
  LogRing ring;
  ring.Store(Message(1));
  ResizeLogBuffer(ring, 0);
  ring.Store(Message(2));
  EXPECT_EQ(ring.SlotCount(), 0u);
  EXPECT_TRUE(Numbers(ring).empty());
  ResizeLogBuffer(ring, 2);
  ring.Store(Message(3));
  EXPECT_EQ(Numbers(ring), std::vector<int>{3});
}

// Against a plain model: the ring always holds the last m messages, where m
// is its slot count, counting from the last resize's survivors.
TEST(LogRing, MatchesTheLastMessagesModelUnderRandomAddsAndResizes) {
  std::mt19937 random(20261221);
  for (int round = 0; round < 20; ++round) {
    LogRing ring;
    std::deque<int> model;
    size_t slots = 10;
    int next = 0;
    for (int step = 0; step < 400; ++step) {
      if (random() % 10 == 0) {
        const uint32_t asked = random() % 4 == 0 ? random() % 200 : random() % 12;
        ResizeLogBuffer(ring, asked);
        slots = std::min<uint32_t>(asked, 50);
      } else {
        ring.Store(Message(++next));
        model.push_back(next);
      }
      while (model.size() > slots) model.pop_front();
      ASSERT_EQ(ring.SlotCount(), slots);
      ASSERT_EQ(Numbers(ring), std::vector<int>(model.begin(), model.end())) << "round " << round << " step " << step;
    }
  }
}

// Readers see a consistent run of consecutive messages while a writer adds
// and resizes.
TEST(LogRing, SnapshotsStayConsistentWhileMessagesArrive) {
  LogRing ring;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int n = 1; n <= 20000; ++n) {
      ring.Store(Message(n));
      if (n % 1000 == 0) ResizeLogBuffer(ring, 5 + (n / 1000) % 40);
    }
    done = true;
  });
  std::vector<std::thread> readers;
  std::atomic<int> faults{0};
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        const DynamicArray<LogMessage> snapshot = SnapshotLogBuffer(ring);
        for (size_t i = 0; i < snapshot.size(); ++i) {
          const int n = static_cast<int>(snapshot[i].frameCount);
          const bool consecutive = i == 0 || n == static_cast<int>(snapshot[i - 1].frameCount) + 1;
          if (!consecutive || snapshot[i].message != StringView(("line " + std::to_string(n)).c_str())) ++faults;
        }
      }
    });
  }
  writer.join();
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(Numbers(ring).back(), 20000);
}

}  // namespace
