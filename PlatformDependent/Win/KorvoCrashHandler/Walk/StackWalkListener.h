#pragma once

#include <cstdint>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Walk/CallstackEntry.h"

// A receiver of one stack walk. Owned by whoever builds it.
class StackWalkListener {
 public:
  enum EntryType : uint32_t { kFirstFrame = 0, kNextFrame = 1, kEndMarker = 2 };

  virtual void OnWalkerError(const char* function, const char* errorText, uint64_t address) = 0;
  virtual void OnWalkerOutput(const char* text) = 0;
  virtual void OnCallstackEntry(uint32_t type, CallstackEntry& entry) = 0;
  virtual void OnThreadBegin(uint32_t index, const char* name, bool crashing) = 0;
  virtual void OnThreadEnd() = 0;
  // Whether this listener reads the native names of frames (the symbol and
  // undecorated names, the source line), in the entries or in the walker's
  // text lines. When none does, the walk skips those look-ups: the first
  // name look-up of a module can read all of its debug information.
  virtual bool ReadsNativeSymbolNames() const = 0;
  // Whether this listener reads the walker's text lines. When none does,
  // the walker leaves out what only those lines show: each module's file
  // version, which costs a read of the module's file.
  virtual bool ReadsWalkerOutput() const = 0;

 protected:
  ~StackWalkListener() = default;
};

// Passes every call on to each listener in order.
class StackWalkListenerList final : public StackWalkListener {
 public:
  void Add(StackWalkListener* listener) { listeners_.push_back(listener); }

  void OnWalkerError(const char* function, const char* errorText, uint64_t address) override {
    for (StackWalkListener* listener : listeners_) listener->OnWalkerError(function, errorText, address);
  }
  void OnWalkerOutput(const char* text) override {
    for (StackWalkListener* listener : listeners_) listener->OnWalkerOutput(text);
  }
  void OnCallstackEntry(uint32_t type, CallstackEntry& entry) override {
    for (StackWalkListener* listener : listeners_) listener->OnCallstackEntry(type, entry);
  }
  void OnThreadBegin(uint32_t index, const char* name, bool crashing) override {
    for (StackWalkListener* listener : listeners_) listener->OnThreadBegin(index, name, crashing);
  }
  void OnThreadEnd() override {
    for (StackWalkListener* listener : listeners_) listener->OnThreadEnd();
  }
  bool ReadsNativeSymbolNames() const override {
    for (const StackWalkListener* listener : listeners_) {
      if (listener->ReadsNativeSymbolNames()) return true;
    }
    return false;
  }
  bool ReadsWalkerOutput() const override {
    for (const StackWalkListener* listener : listeners_) {
      if (listener->ReadsWalkerOutput()) return true;
    }
    return false;
  }

 private:
  std::vector<StackWalkListener*> listeners_;
};
