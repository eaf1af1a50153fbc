#pragma once

#include <cstdint>

// One piece of process-wide state that the program entry sets up and tears
// down: the init pass runs the nodes in ascending priority (ties by node
// address), the cleanup pass runs the initialised ones in reverse.
struct InitCleanupNode {
  using Callback = void (*)(void* userData);

  int32_t priority = 0;
  void* userData = nullptr;
  Callback init = nullptr;
  Callback cleanup = nullptr;
  bool done = false;
  InitCleanupNode* next = nullptr;  // registered before this one
  InitCleanupNode* prev = nullptr;  // registered after this one
};

// True when a runs before b in the init pass.
bool CompareInitCleanupNodes(const InitCleanupNode* a, const InitCleanupNode* b);

// A list of nodes headed by the most recently registered one. The process has
// one (ProcessInitCleanupList); the list itself allocates nothing.
class InitCleanupList {
 public:
  constexpr InitCleanupList() = default;
  InitCleanupList(const InitCleanupList&) = delete;
  InitCleanupList& operator=(const InitCleanupList&) = delete;

  void Register(InitCleanupNode* node);
  // Unlinks the node; its own links are left as they are.
  void Unregister(InitCleanupNode* node);
  void RunInitPass();
  // An exception leaving a cleanup callback ends the process.
  void RunCleanupPass() noexcept;

  InitCleanupNode* head() const { return head_; }

 private:
  InitCleanupNode* head_ = nullptr;
};

InitCleanupList& ProcessInitCleanupList();

void RegisterInitCleanupNode(InitCleanupNode* node);
void UnregisterInitCleanupNode(InitCleanupNode* node);
void RunInitPass();
void RunCleanupPass() noexcept;

// Registers a static node during static initialisation and unlinks it at exit
// time, after the program entry (and so the cleanup pass) has returned.
class InitCleanupRegistration {
 public:
  explicit InitCleanupRegistration(InitCleanupNode& node, InitCleanupList& list = ProcessInitCleanupList())
      : node_(node), list_(list) {
    list_.Register(&node_);
  }
  ~InitCleanupRegistration() { list_.Unregister(&node_); }
  InitCleanupRegistration(const InitCleanupRegistration&) = delete;
  InitCleanupRegistration& operator=(const InitCleanupRegistration&) = delete;

 private:
  InitCleanupNode& node_;
  InitCleanupList& list_;
};
