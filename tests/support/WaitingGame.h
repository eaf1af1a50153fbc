#pragma once

#include "tests/support/ChildProcess.h"

// A test game blocked reading its standard input, for a stack walk to look
// at; it ends when the object goes.
class WaitingGame {
 public:
  WaitingGame();
  ~WaitingGame();
  WaitingGame(const WaitingGame&) = delete;
  WaitingGame& operator=(const WaitingGame&) = delete;

  bool started() const { return started_; }
  ChildProcess& process() { return game_; }

 private:
  ChildProcess game_;
  bool started_ = false;
};
