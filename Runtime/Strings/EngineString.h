#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Runtime/Strings/MemoryLabel.h"
#include "Runtime/Strings/StringView.h"

// The engine's string: 32 bytes of storage followed by a MemoryLabel. Short
// texts (31 chars, or 15 UTF-16 units) live inline; the last storage byte
// holds the remaining inline capacity and, in its top two bits, the kind:
// 00 inline, 01 heap (owned block), 10 external (a buffer it does not own).
// Heap and external strings keep {data, capacity, size} in bytes 0 to 23.
// The text is always NUL-terminated.
template <typename CharT>
class BasicEngineString {
 public:
  using View = BasicStringView<CharT>;
  static constexpr size_t kStorageBytes = 32;
  static constexpr size_t kInlineCapacity = kStorageBytes / sizeof(CharT) - 1;

  enum class Kind : uint8_t { Inline = 0, Heap = 1, External = 2, Invalid = 3 };

  BasicEngineString() : BasicEngineString(kMemGeneral) {}
  explicit BasicEngineString(MemoryLabel label);
  BasicEngineString(const CharT* data, size_t length, MemoryLabel label);
  BasicEngineString(const CharT* cString);  // labelled kMemCString
  BasicEngineString(const CharT* cString, MemoryLabel label);
  BasicEngineString(View text, MemoryLabel label);
  BasicEngineString(const std::basic_string<CharT>& text, MemoryLabel label);
  // An inline source is copied as it is; a heap or external one gets a block
  // of exactly its length.
  BasicEngineString(const BasicEngineString& other, MemoryLabel label);
  BasicEngineString(const BasicEngineString& other) : BasicEngineString(other, other.label_) {}
  BasicEngineString(BasicEngineString&& other) noexcept;
  ~BasicEngineString();

  // Both keep this string's own label.
  BasicEngineString& operator=(const BasicEngineString& other);
  BasicEngineString& operator=(BasicEngineString&& other) noexcept;

  void Assign(const CharT* data, size_t length);
  void Assign(View text) { Assign(text.data(), text.length()); }
  // Grows to exactly n characters when the capacity is below n.
  CharT* Reserve(size_t n);
  // New characters are not initialised.
  void Resize(size_t n);
  void Append(const CharT* data, size_t length);
  void Append(View text) { Append(text.data(), text.length()); }
  void PushBack(CharT c);
  void AppendRange(const CharT* begin, const CharT* end);
  // A heap string keeps its block; any other becomes inline and empty.
  void Clear();
  void ReplaceAll(View pattern, View replacement);

  CharT* data() { return IsInline() ? storage_.chars : storage_.heap.data; }
  const CharT* data() const { return IsInline() ? storage_.chars : storage_.heap.data; }
  const CharT* c_str() const { return data(); }
  size_t size() const;
  size_t length() const { return size(); }
  size_t capacity() const { return IsInline() ? kInlineCapacity : storage_.heap.capacity; }
  bool empty() const { return size() == 0; }
  CharT& operator[](size_t i) { return data()[i]; }
  CharT operator[](size_t i) const { return data()[i]; }
  const CharT* begin() const { return data(); }
  const CharT* end() const { return data() + size(); }

  Kind kind() const { return static_cast<Kind>(storage_.bytes[kStorageBytes - 1] >> 6); }
  MemoryLabel label() const { return label_; }
  View view() const { return View(data(), size()); }
  operator View() const { return view(); }
  std::basic_string<CharT> ToStd() const { return std::basic_string<CharT>(data(), size()); }

  // Byte-wise (code-unit-wise) unsigned order; a prefix sorts first.
  friend bool operator<(const BasicEngineString& a, const BasicEngineString& b) { return Less(a.view(), b.view()); }
  friend bool operator==(const BasicEngineString& a, View b) { return a.view() == b; }
  friend bool operator!=(const BasicEngineString& a, View b) { return !(a.view() == b); }

 private:
  struct HeapWords {
    CharT* data;
    size_t capacity;
    size_t size;
  };
  union Storage {
    CharT chars[kStorageBytes / sizeof(CharT)];
    HeapWords heap;
    unsigned char bytes[kStorageBytes];
  };

  static bool Less(View a, View b);

  bool IsInline() const { return kind() == Kind::Inline; }
  void SetInline(size_t length);
  void SetOwnedBlock(CharT* block, size_t capacity, size_t length);
  void SetLength(size_t length);
  bool Contains(const CharT* p) const;

  Storage storage_;
  MemoryLabel label_;
};

using EngineString = BasicEngineString<char>;
using EngineWString = BasicEngineString<wchar_t>;

static_assert(sizeof(wchar_t) == 2, "EngineWString holds UTF-16");
static_assert(sizeof(EngineString) == 40 && sizeof(EngineWString) == 40);

// A new string with the left operand's label.
template <typename CharT>
BasicEngineString<CharT> operator+(const BasicEngineString<CharT>& left, BasicStringView<CharT> right);
template <typename CharT>
BasicEngineString<CharT> operator+(const BasicEngineString<CharT>& left, const CharT* right) {
  return left + BasicStringView<CharT>(right);
}
template <typename CharT>
BasicEngineString<CharT> operator+(const BasicEngineString<CharT>& left, const BasicEngineString<CharT>& right) {
  return left + right.view();
}

extern template class BasicEngineString<char>;
extern template class BasicEngineString<wchar_t>;
extern template EngineString operator+(const EngineString&, StringView);
extern template EngineWString operator+(const EngineWString&, WideStringView);
