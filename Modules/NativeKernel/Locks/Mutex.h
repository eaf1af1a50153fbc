#pragma once

#include <mutex>

// The abstract lock interface.
class Lockable {
 public:
  virtual ~Lockable() = default;
  virtual void Lock() = 0;
  virtual bool TryLock() = 0;
  virtual void Unlock() = 0;
};

// A Lockable over the standard library's mutex; Lock throws the standard
// system error when the mutex reports one.
class Mutex final : public Lockable {
 public:
  void Lock() override { mutex_.lock(); }
  bool TryLock() override { return mutex_.try_lock(); }
  void Unlock() override { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};
