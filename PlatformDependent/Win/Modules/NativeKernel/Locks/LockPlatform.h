#pragma once

#include <atomic>
#include <cstdint>

class StateWordMonitor;

// The platform services under ReentrantLock.
uint64_t CurrentLockOwnerId();
void PauseProcessor();
// Sleeps while the word holds compare (or until a spurious wake-up).
void WaitOnStateWord(std::atomic<uint32_t>* word, uint32_t compare);
void WakeStateWordWaiter(std::atomic<uint32_t>* word);
// The MONITORX/MWAITX watch, or null when the processor has none.
StateWordMonitor* ProcessorStateWordMonitor();
