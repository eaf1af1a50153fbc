#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The game's threads as one snapshot lists them, each opened for a stack
// walk (query, get context, suspend and resume). Owns the handles.
class GameThreads {
 public:
  // Threads that cannot be opened are left out; a failed snapshot gives
  // none. When the game is this process, the calling thread is left out.
  explicit GameThreads(uint32_t processId);
  ~GameThreads();
  GameThreads(const GameThreads&) = delete;
  GameThreads& operator=(const GameThreads&) = delete;

  const std::vector<HANDLE>& handles() const { return handles_; }

 private:
  std::vector<HANDLE> handles_;
};

// Which of the threads with these ids (in snapshot order) a report that
// holds at most `limit` threads gets: the first ones in order, the crashing
// thread always among them, taking the last place when it comes later.
// Indexes into `threadIds`, in order.
std::vector<size_t> PickThreadsToWalk(const std::vector<uint32_t>& threadIds, uint32_t crashingThreadId, size_t limit);
