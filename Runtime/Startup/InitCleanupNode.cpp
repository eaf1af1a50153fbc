/*
 * Keeps an intrusive doubly linked list of set-up and tear-down callbacks and runs them in
 * priority order. Registration order does not matter, because both passes sort a snapshot of the
 * list first. The done flag joins the passes: the init pass sets it, and the cleanup pass clears
 * it so that a later init pass can run the nodes again.
 */
#include "Runtime/Startup/InitCleanupNode.h"

#include <algorithm>
#include <functional>

#include "Runtime/Containers/DynamicArray.h"

namespace {

// The constexpr constructor makes this constant-initialised, so static objects elsewhere can
// register in any order.
InitCleanupList gProcessList;

DynamicArray<InitCleanupNode*> CollectSorted(InitCleanupNode* head) {
  DynamicArray<InitCleanupNode*> nodes(MemoryLabel{1});
  for (InitCleanupNode* node = head; node; node = node->next) nodes.PushBack(node);
  std::sort(nodes.begin(), nodes.end(), CompareInitCleanupNodes);
  return nodes;
}

}  // namespace

bool CompareInitCleanupNodes(const InitCleanupNode* a, const InitCleanupNode* b) {
  if (a->priority != b->priority) return a->priority < b->priority;
  // std::less gives a total order even for unrelated objects, which the built-in < does not
  // promise.
  return std::less<const InitCleanupNode*>()(a, b);
}

void InitCleanupList::Register(InitCleanupNode* node) {
  node->next = head_;
  if (head_) head_->prev = node;
  head_ = node;
}

void InitCleanupList::Unregister(InitCleanupNode* node) {
  if (node->prev)
    node->prev->next = node->next;
  else
    head_ = node->next;
  if (node->next) node->next->prev = node->prev;
}

void InitCleanupList::RunInitPass() {
  for (InitCleanupNode* node : CollectSorted(head_)) {
    if (node->init && !node->done) node->init(node->userData);
    // Set even without an init callback, so a cleanup-only node still gets its cleanup.
    node->done = true;
  }
}

void InitCleanupList::RunCleanupPass() noexcept {
  DynamicArray<InitCleanupNode*> nodes = CollectSorted(head_);
  for (size_t i = nodes.size(); i-- > 0;) {
    InitCleanupNode* node = nodes[i];
    if (node->cleanup && node->done) node->cleanup(node->userData);
    node->done = false;
  }
}

InitCleanupList& ProcessInitCleanupList() { return gProcessList; }

void RegisterInitCleanupNode(InitCleanupNode* node) { gProcessList.Register(node); }
void UnregisterInitCleanupNode(InitCleanupNode* node) { gProcessList.Unregister(node); }
void RunInitPass() { gProcessList.RunInitPass(); }
void RunCleanupPass() noexcept { gProcessList.RunCleanupPass(); }
