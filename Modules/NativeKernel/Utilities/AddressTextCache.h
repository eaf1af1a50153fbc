#pragma once

#include <cstdint>

#include "Modules/NativeKernel/Utilities/MemoryPool.h"
#include "Runtime/Containers/HashTable.h"

// The most recently inserted texts of up to `capacity` addresses; the least
// recently inserted one makes room for a new address.
class AddressTextCache {
 public:
  struct Node {
    Node* prev;
    Node* next;
    uint64_t address;
    char text[1024];
  };

  AddressTextCache(int32_t capacity, MemoryLabel label);
  AddressTextCache(const AddressTextCache&) = delete;
  AddressTextCache& operator=(const AddressTextCache&) = delete;

  // A present address keeps its text. Texts past 1023 bytes are cut.
  void Insert(uint64_t address, const char* text);
  // The address's node, or null.
  const Node* Find(uint64_t address);

  uint32_t size() const { return nodes_.size(); }

 private:
  void MoveToFront(Node* node);
  void Unlink(Node* node);

  int32_t capacity_;
  HashMap<uint64_t, Node*> nodes_;
  MemoryPool pool_;
  Node recency_;  // sentinel: next is the newest, prev the oldest
};

// The process's cache, made by its start-up node; null before and after.
AddressTextCache* GetAddressTextCache();
