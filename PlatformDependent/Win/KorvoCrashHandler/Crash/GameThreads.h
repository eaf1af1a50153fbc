#pragma once

#include <windows.h>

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
