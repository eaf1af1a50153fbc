#pragma once

#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "Runtime/Strings/EngineString.h"
#include "Runtime/Strings/MemoryLabel.h"

// Whether a T may be moved to a new address by copying its bytes. True for
// trivially copyable types; engine types that keep no pointer into themselves
// opt in by specialising it. Everything else (the standard library's strings,
// for one) is relocated by move-construction and destruction.
template <typename T>
struct IsBytewiseRelocatable : std::is_trivially_copyable<T> {};

// How a DynamicArray copies an element into one of its slots. Engine strings
// specialise it so that a pushed string takes the array's label.
template <typename T>
struct DynamicArrayElement {
  static void CopyConstruct(T* slot, const T& source, MemoryLabel) { new (slot) T(source); }
};

// Growable array of T: data, label, size and a capacity word whose bit 0 says
// that the block is not owned and must never be freed or reallocated.
// Grows by doubling; blocks come from the aligned heap with alignment 16.
template <typename T>
class DynamicArray {
 public:
  static constexpr size_t kAlignment = 16;

  explicit DynamicArray(MemoryLabel label) noexcept : label_(label) {}

  // A zero-filled, owned block of exactly count elements.
  DynamicArray(size_t count, MemoryLabel label) : label_(label) {
    static_assert(std::is_trivially_copyable<T>::value, "zero-filled arrays hold plain values");
    if (count == 0) return;
    data_ = Allocate(count);
    std::memset(static_cast<void*>(data_), 0, count * sizeof(T));
    size_ = count;
    capacityWord_ = count << 1;
  }

  // Copied elements keep their own labels.
  DynamicArray(const DynamicArray& other) : label_(other.label_) {
    if (other.size_ == 0) return;
    Reserve(other.size_);
    for (size_t i = 0; i < other.size_; ++i) new (data_ + i) T(other.data_[i]);
    size_ = other.size_;
  }

  DynamicArray(DynamicArray&& other) noexcept
      : data_(other.data_), label_(other.label_), size_(other.size_), capacityWord_(other.capacityWord_) {
    other.Forget();
  }

  // The target keeps its own label, as engine strings do.
  DynamicArray& operator=(DynamicArray&& other) noexcept {
    if (this != &other) {
      ClearAndDeallocate();
      data_ = other.data_;
      size_ = other.size_;
      capacityWord_ = other.capacityWord_;
      other.Forget();
    }
    return *this;
  }

  DynamicArray& operator=(const DynamicArray&) = delete;

  ~DynamicArray() { ClearAndDeallocate(); }

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacityWord_ >> 1; }
  bool empty() const { return size_ == 0; }
  bool IsOwned() const { return (capacityWord_ & 1) == 0; }
  MemoryLabel label() const { return label_; }

  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

  // Sets the capacity to exactly n, never below the size.
  void Reserve(size_t n) {
    if (n < size_) n = size_;
    if (!IsOwned()) {
      T* block = n ? Allocate(n) : nullptr;
      CopyOut(block);
      data_ = block;
    } else if (n == 0) {
      _aligned_free(data_);
      data_ = nullptr;
    } else if (IsBytewiseRelocatable<T>::value) {
      data_ = static_cast<T*>(_aligned_realloc(data_, n * sizeof(T), kAlignment));
    } else {
      T* block = Allocate(n);
      MoveOut(block);
      _aligned_free(data_);
      data_ = block;
    }
    capacityWord_ = data_ ? n << 1 : 1;
  }

  // The byte arrays' form: unless exact, n is raised to twice the capacity.
  void Reserve(size_t n, bool exact) {
    if (!exact && n < 2 * capacity()) n = 2 * capacity();
    Reserve(n);
  }

  void Grow() { Reserve(capacity() == 0 ? 1 : 2 * capacity()); }

  void PushBack(const T& element) {
    const T* source = &element;
    if (size_ + 1 > capacity()) {
      // The element may live in this array; find it again after the move.
      // Compared as addresses: subtracting a pointer into another object
      // would be undefined.
      const uintptr_t address = reinterpret_cast<uintptr_t>(source);
      const uintptr_t begin = reinterpret_cast<uintptr_t>(data_);
      const bool inside = data_ && address >= begin && address < begin + size_ * sizeof(T);
      const size_t index = inside ? (address - begin) / sizeof(T) : 0;
      Grow();
      if (inside) source = data_ + index;
    }
    DynamicArrayElement<T>::CopyConstruct(data_ + size_, *source, label_);
    ++size_;
  }

  void PopBack() {
    --size_;
    data_[size_].~T();
  }

  // Destroys the elements and frees an owned block: the array is left empty.
  void ClearAndDeallocate() {
    if (data_ && IsOwned()) {
      for (size_t i = 0; i < size_; ++i) data_[i].~T();
      _aligned_free(data_);
    }
    data_ = nullptr;
    size_ = 0;
    capacityWord_ = 1;
  }

 private:
  static T* Allocate(size_t n) { return static_cast<T*>(_aligned_malloc(n * sizeof(T), kAlignment)); }

  void Forget() {
    data_ = nullptr;
    size_ = 0;
    capacityWord_ = 1;
  }

  // Takes the live elements out of a block this array does not own. The old
  // block stays valid for its owner: bytewise types are copied, others are
  // moved from and left for the owner to destroy.
  void CopyOut(T* block) {
    if (size_ == 0) return;
    if (IsBytewiseRelocatable<T>::value) {
      std::memcpy(static_cast<void*>(block), static_cast<const void*>(data_), size_ * sizeof(T));
    } else {
      for (size_t i = 0; i < size_; ++i) new (block + i) T(std::move(data_[i]));
    }
  }

  void MoveOut(T* block) {
    for (size_t i = 0; i < size_; ++i) {
      new (block + i) T(std::move(data_[i]));
      data_[i].~T();
    }
  }

  T* data_ = nullptr;
  MemoryLabel label_;
  size_t size_ = 0;
  size_t capacityWord_ = 1;
};

template <typename T>
struct IsBytewiseRelocatable<DynamicArray<T>> : std::true_type {};

// Engine strings keep no pointer into themselves, and a string pushed into an
// array takes the array's label.
template <typename CharT>
struct IsBytewiseRelocatable<BasicEngineString<CharT>> : std::true_type {};

template <typename CharT>
struct DynamicArrayElement<BasicEngineString<CharT>> {
  static void CopyConstruct(BasicEngineString<CharT>* slot, const BasicEngineString<CharT>& source,
                            MemoryLabel label) {
    new (slot) BasicEngineString<CharT>(source, label);
  }
};
