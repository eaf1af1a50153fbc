#include "tests/support/WaitingGame.h"

WaitingGame::WaitingGame() {
  ChildProcess::Options options;
  options.arguments = {L"exit-after-input", L"0"};
  options.pipeStandardInput = true;
  started_ = game_.Start(SiblingProgramPath(L"KorvoTestGame.exe"), options);
  // It prints nothing before it ends; give it the time to block.
  if (started_) Sleep(300);
}

WaitingGame::~WaitingGame() {
  game_.CloseInput();
  game_.Wait(60000);
}
