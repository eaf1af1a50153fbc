/*
 * Keeps texts by address in a hash map for lookup, and threads the same nodes on a circular list
 * that records their age. Insert takes nodes from the pool until the capacity is reached, then
 * reuses the oldest one. Find leaves the list alone, so lookups do not protect an entry from being
 * replaced. One process-wide instance is created and deleted through a registered init and cleanup
 * node.
 */
#include "Modules/NativeKernel/Utilities/AddressTextCache.h"

#include <cstring>

#include "Runtime/Startup/InitCleanupNode.h"

namespace {

constexpr int32_t kProcessCacheCapacity = 256;
constexpr int32_t kBubbleSize = 4096;

AddressTextCache* gAddressTextCache = nullptr;

void CreateAddressTextCache(void*) { gAddressTextCache = new AddressTextCache(kProcessCacheCapacity, kMemAddressTextCache); }

void DestroyAddressTextCache(void*) {
  delete gAddressTextCache;
  gAddressTextCache = nullptr;
}

InitCleanupNode gAddressTextCacheNode{0, nullptr, CreateAddressTextCache, DestroyAddressTextCache};
InitCleanupRegistration gAddressTextCacheRegistration(gAddressTextCacheNode);

}  // namespace

AddressTextCache* GetAddressTextCache() { return gAddressTextCache; }

AddressTextCache::AddressTextCache(int32_t capacity, MemoryLabel label)
    : capacity_(capacity),
      nodes_(label),
      pool_(capacity * static_cast<int32_t>(sizeof(Node)), kBubbleSize, label),
      recency_{&recency_, &recency_, 0, {}} {}

void AddressTextCache::Insert(uint64_t address, const char* text) {
  if (nodes_.Find(address) != nodes_.end()) return;
  Node* node = nullptr;
  if (static_cast<int32_t>(nodes_.size()) < capacity_) {
    node = static_cast<Node*>(pool_.Allocate(sizeof(Node)));
    // Without memory the address just stays uncached.
    if (node == nullptr) return;
  } else {
    node = recency_.prev;
    Unlink(node);
    // The old entry must go while the node still holds its old address, which is overwritten
    // below.
    nodes_.Erase(nodes_.Find(node->address));
  }
  node->address = address;
  // Reads at most 1023 bytes, which leaves room for the terminator.
  const size_t length = strnlen(text, sizeof(node->text) - 1);
  std::memcpy(node->text, text, length);
  node->text[length] = '\0';
  MoveToFront(node);
  nodes_.Insert(address, node);
}

const AddressTextCache::Node* AddressTextCache::Find(uint64_t address) {
  auto* bucket = nodes_.Find(address);
  return bucket == nodes_.end() ? nullptr : bucket->value;
}

void AddressTextCache::Unlink(Node* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
}

// Only links the node in after the sentinel; a node already on the list must be unlinked first.
void AddressTextCache::MoveToFront(Node* node) {
  node->next = recency_.next;
  node->prev = &recency_;
  recency_.next->prev = node;
  recency_.next = node;
}
