// Platform-neutral: also built natively, where ThreadSanitizer watches it.
#include "Runtime/VirtualFileSystem/QueuedReadList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Runtime/VirtualFileSystem/AsyncReadPool.h"

namespace {

TEST(QueuedReadList, FirstInFirstOut) {
  QueuedReadList list;
  // An empty list answers with null at once; Take does not wait for a record.
  EXPECT_EQ(list.Take(), nullptr);
  EXPECT_FALSE(list.HasRecords());
  QueuedRead records[3];
  for (QueuedRead& record : records) list.Push(&record);
  EXPECT_TRUE(list.HasRecords());
  for (QueuedRead& record : records) EXPECT_EQ(list.Take(), &record);
  EXPECT_EQ(list.Take(), nullptr);
  EXPECT_FALSE(list.HasRecords());
  // This record has been through the list before, so whatever that trip left in it must not
  // matter.
  list.Push(&records[1]);
  EXPECT_EQ(list.Take(), &records[1]) << "an emptied list takes records again";
}

TEST(AsyncReadPool, LastPushedFirstPopped) {
  AsyncReadPool pool;
  EXPECT_EQ(pool.Pop(), nullptr);
  QueuedRead a, b;
  pool.Push(&a);
  pool.Push(&b);
  EXPECT_EQ(pool.Pop(), &b);
  EXPECT_EQ(pool.Pop(), &a);
  EXPECT_EQ(pool.Pop(), nullptr);
}

// Producers take records from the pool and queue them, one consumer serves
// them and gives them back, as the read queue's worker does: every request
// is served exactly once, each producer's requests in order.
TEST(QueuedReadList, ManyProducersOneConsumerThroughThePool) {
  constexpr int kProducers = 8;
  constexpr int kPerProducer = 10000;
  // Far fewer records than the 80000 requests, so they are reused throughout, and a producer that
  // finds the pool empty has to retry.
  constexpr int kRecords = 32;
  auto pool = std::make_unique<AsyncReadPool>();
  // Owns the records; the pool and the list handle plain pointers to them.
  std::vector<std::unique_ptr<QueuedRead>> records;
  for (int i = 0; i < kRecords; ++i) {
    records.push_back(std::make_unique<QueuedRead>());
    pool->Push(records.back().get());
  }
  QueuedReadList list;
  std::vector<std::atomic<int>> served(kProducers * kPerProducer);
  std::vector<int> lastSeen(kProducers, -1);
  std::atomic<int> total{0};
  // Needs no atomic: only the consumer touches it and lastSeen until the join, and the main thread
  // reads it afterwards.
  bool ordered = true;

  std::thread consumer([&] {
    while (total.load() < kProducers * kPerProducer) {
      QueuedRead* record = list.Take();
      if (record == nullptr) {
        std::this_thread::yield();
        continue;
      }
      // The offset carries the request's number: 23456 means producer 2, round 3456.
      const int id = static_cast<int>(record->request.offset);
      const int producer = id / kPerProducer;
      ordered = ordered && id % kPerProducer > lastSeen[producer];
      lastSeen[producer] = id % kPerProducer;
      served[id].fetch_add(1);
      // Comes after the last use of the record, since a producer may pop it at once and overwrite
      // its offset.
      pool->Push(record);
      total.fetch_add(1);
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        QueuedRead* record;
        while ((record = pool->Pop()) == nullptr) std::this_thread::yield();
        record->request.offset = static_cast<uint64_t>(p * kPerProducer + i);
        list.Push(record);
      }
    });
  }
  for (std::thread& producer : producers) producer.join();
  consumer.join();

  EXPECT_TRUE(ordered);
  int wrong = 0;
  for (const std::atomic<int>& count : served) wrong += count.load() != 1;
  EXPECT_EQ(wrong, 0);
  // Fewer than 32 would mean a lost record, more a record pooled twice.
  int pooled = 0;
  while (pool->Pop() != nullptr) ++pooled;
  EXPECT_EQ(pooled, kRecords) << "every record is back in the pool";
}

}  // namespace
