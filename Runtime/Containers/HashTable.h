#pragma once

#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "Runtime/Containers/DynamicArray.h"
#include "Runtime/Containers/HashFunctions.h"
#include "Runtime/Strings/EngineString.h"
#include "Runtime/Strings/MemoryLabel.h"

// The open-addressing scheme shared by HashSet and HashMap: a power-of-two
// bucket array storing each key's hash (two low bits cleared) beside the key,
// two reserved hash words for empty and deleted buckets, triangular probing,
// and a budget of empty buckets that decides when to rebuild. Every empty
// container points at SharedEmptyBucket instead of an array of its own.

inline constexpr uint32_t kHashEmpty = 0xFFFFFFFF;
inline constexpr uint32_t kHashDeleted = 0xFFFFFFFE;
inline constexpr uint32_t kHashMinBuckets = 64;

constexpr uint32_t StoredHash(uint32_t hash) { return hash & ~3u; }

// Read-only stand-in for the bucket array of every empty container: its hash
// word says empty, and it is never written or freed.
struct alignas(16) SharedEmptyBucketStorage {
  uint32_t hash;
  unsigned char rest[60];
};
extern const SharedEmptyBucketStorage SharedEmptyBucket;

// How a key is hashed, compared and copied into a bucket.
template <typename Key>
struct HashKeyTraits;

template <>
struct HashKeyTraits<uint32_t> {
  static uint32_t Hash(uint32_t key) { return HashUInt32(key); }
  static bool Equal(uint32_t a, uint32_t b) { return a == b; }
  static void CopyConstruct(uint32_t* slot, uint32_t key, MemoryLabel) { *slot = key; }
};

template <>
struct HashKeyTraits<uint64_t> {
  static uint32_t Hash(uint64_t key) { return HashUInt64(key); }
  static bool Equal(uint64_t a, uint64_t b) { return a == b; }
  static void CopyConstruct(uint64_t* slot, uint64_t key, MemoryLabel) { *slot = key; }
};

template <>
struct HashKeyTraits<EngineString> {
  static uint32_t Hash(const EngineString& key) { return HashStringBytes(key.data(), key.size()); }
  static bool Equal(const EngineString& a, const EngineString& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
  }
  // The container's copy takes the container's label.
  static void CopyConstruct(EngineString* slot, const EngineString& key, MemoryLabel label) {
    new (slot) EngineString(key, label);
  }
};

template <typename Key, typename Value>
struct HashBucket {
  uint32_t hash;
  Key key;
  Value value;
};

template <typename Key>
struct HashBucket<Key, void> {
  uint32_t hash;
  Key key;
};

template <typename Key, typename Value>
class HashTable {
 public:
  using Bucket = HashBucket<Key, Value>;
  using Traits = HashKeyTraits<Key>;

  explicit HashTable(MemoryLabel label) : label_(label) {}
  HashTable(HashTable&& other) noexcept
      : buckets_(other.buckets_),
        mask_(other.mask_),
        count_(other.count_),
        freeBudget_(other.freeBudget_),
        label_(other.label_) {
    other.buckets_ = SharedBuckets();
    other.mask_ = other.count_ = other.freeBudget_ = 0;
  }
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;

  ~HashTable() {
    for (uint32_t i = 0; i <= mask_; ++i) {
      if (IsLive(buckets_[i])) buckets_[i].key.~Key();
    }
    if (!IsShared()) _aligned_free(buckets_);
  }

  uint32_t size() const { return count_; }
  uint32_t bucket_count() const { return IsShared() ? 0 : mask_ + 1; }
  uint32_t free_budget() const { return freeBudget_; }
  MemoryLabel label() const { return label_; }

  // The key's bucket, or end().
  Bucket* Find(const Key& key) {
    Bucket* bucket = Lookup(key, StoredHash(Traits::Hash(key)));
    return bucket ? bucket : end();
  }
  Bucket* end() { return buckets_ + mask_ + 1; }

  static bool IsLive(const Bucket& bucket) { return bucket.hash < kHashDeleted; }

 protected:
  // Resize check first, then the probe walk: an existing key is returned as
  // it is; a new one goes into the first deleted bucket passed, else the
  // first empty one.
  std::pair<Bucket*, bool> InsertKey(const Key& key) {
    if (freeBudget_ == 0) ResizeCheck();
    const uint32_t hash = StoredHash(Traits::Hash(key));
    Bucket* firstDeleted = nullptr;
    uint32_t index = hash & mask_;
    for (uint32_t step = 1;; ++step) {
      Bucket& bucket = buckets_[index];
      if (bucket.hash == kHashEmpty) break;
      if (bucket.hash == kHashDeleted) {
        if (!firstDeleted) firstDeleted = &bucket;
      } else if (bucket.hash == hash && Traits::Equal(bucket.key, key)) {
        return {&bucket, false};
      }
      index = (index + step) & mask_;
    }
    return {Place(firstDeleted ? firstDeleted : &buckets_[index], hash, key), true};
  }

  // Lookup first; only a missing key makes the resize check, and then takes
  // the first bucket of its probe sequence that is not live.
  Bucket* FindOrInsertKey(const Key& key, bool& inserted) {
    const uint32_t hash = StoredHash(Traits::Hash(key));
    if (Bucket* bucket = Lookup(key, hash)) {
      inserted = false;
      return bucket;
    }
    if (freeBudget_ == 0) ResizeCheck();
    uint32_t index = hash & mask_;
    for (uint32_t step = 1; IsLive(buckets_[index]); ++step) index = (index + step) & mask_;
    inserted = true;
    return Place(&buckets_[index], hash, key);
  }

  void EraseBucket(Bucket* bucket) {
    bucket->key.~Key();
    bucket->hash = kHashDeleted;
    --count_;
  }

 private:
  static_assert(IsBytewiseRelocatable<Key>::value, "rebuilds move keys bytewise");
  static_assert(sizeof(Bucket) <= sizeof(SharedEmptyBucketStorage), "the shared bucket stands in for any bucket");

  static Bucket* SharedBuckets() {
    return const_cast<Bucket*>(reinterpret_cast<const Bucket*>(&SharedEmptyBucket));
  }
  bool IsShared() const { return buckets_ == SharedBuckets(); }

  Bucket* Lookup(const Key& key, uint32_t hash) {
    uint32_t index = hash & mask_;
    for (uint32_t step = 1;; ++step) {
      Bucket& bucket = buckets_[index];
      if (bucket.hash == kHashEmpty) return nullptr;
      if (bucket.hash == hash && Traits::Equal(bucket.key, key)) return &bucket;
      index = (index + step) & mask_;
    }
  }

  Bucket* Place(Bucket* bucket, uint32_t hash, const Key& key) {
    if (bucket->hash == kHashEmpty) --freeBudget_;
    ++count_;
    bucket->hash = hash;
    Traits::CopyConstruct(&bucket->key, key, label_);
    return bucket;
  }

  // Grows when two thirds are in use, rebuilds in place (dropping deleted
  // markers) when more than a sixth is, and shrinks otherwise; never below
  // kHashMinBuckets.
  void ResizeCheck() {
    const uint32_t n = mask_ + 1;
    const uint64_t used = 2ull * count_;
    uint32_t target;
    if (used >= 2ull * n / 3)
      target = n * 2;
    else if (used > n / 3)
      target = n;
    else
      target = n / 2;
    Resize(target < kHashMinBuckets ? kHashMinBuckets : target);
  }

  void Resize(uint32_t bucketCount) {
    auto* fresh = static_cast<Bucket*>(_aligned_malloc(sizeof(Bucket) * bucketCount, 16));
    for (uint32_t i = 0; i < bucketCount; ++i) fresh[i].hash = kHashEmpty;
    const uint32_t freshMask = bucketCount - 1;
    for (uint32_t i = 0; i <= mask_; ++i) {
      const Bucket& old = buckets_[i];
      if (!IsLive(old)) continue;
      uint32_t index = old.hash & freshMask;
      for (uint32_t step = 1; fresh[index].hash != kHashEmpty; ++step) index = (index + step) & freshMask;
      std::memcpy(static_cast<void*>(&fresh[index]), static_cast<const void*>(&old), sizeof(Bucket));
    }
    if (!IsShared()) _aligned_free(buckets_);
    buckets_ = fresh;
    mask_ = freshMask;
    freeBudget_ = static_cast<uint32_t>(2ull * bucketCount / 3) - count_;
  }

  Bucket* buckets_ = SharedBuckets();
  uint32_t mask_ = 0;
  uint32_t count_ = 0;
  uint32_t freeBudget_ = 0;
  MemoryLabel label_;
};

// A set of keys.
template <typename Key>
class HashSet : public HashTable<Key, void> {
 public:
  using Base = HashTable<Key, void>;
  using Base::Base;

  // The key's bucket, and whether it was inserted now.
  std::pair<typename Base::Bucket*, bool> Insert(const Key& key) { return this->InsertKey(key); }
};

// Keys with an 8-byte value beside each.
template <typename Key, typename Value>
class HashMap : public HashTable<Key, Value> {
 public:
  using Base = HashTable<Key, Value>;
  using Bucket = typename Base::Bucket;
  using Base::Base;

  // The key's value, inserted as 0 when the key is absent.
  Value& operator[](const Key& key) {
    bool inserted;
    Bucket* bucket = this->FindOrInsertKey(key, inserted);
    if (inserted) bucket->value = Value{};
    return bucket->value;
  }

  // An existing key keeps its value.
  std::pair<Bucket*, bool> Insert(const Key& key, const Value& value) {
    auto result = this->InsertKey(key);
    if (result.second) result.first->value = value;
    return result;
  }

  // Marks the bucket deleted; the budget is unchanged.
  void Erase(Bucket* bucket) { this->EraseBucket(bucket); }
};
