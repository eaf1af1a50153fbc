/*
 * Implements a string that keeps short text inside itself and longer text in an aligned heap
 * block. The last storage byte tells which union member is live, so a change of form must read the
 * old pointer and size before overwriting the storage. Editing methods first make room through
 * Reserve, then copy, then call SetLength, which restores the terminator and the recorded size.
 * Only heap blocks are freed here; an external buffer stays with its owner.
 */
#include "Runtime/Strings/EngineString.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace {

constexpr size_t kBlockAlignment = 16;
constexpr unsigned char kHeapKindByte = 0x40;

template <typename CharT>
CharT* AllocateBlock(size_t capacity) {
  // Capacity leaves out the terminator, so the block holds one character more.
  return static_cast<CharT*>(_aligned_malloc((capacity + 1) * sizeof(CharT), kBlockAlignment));
}

template <typename CharT>
CharT* ReallocateBlock(CharT* block, size_t capacity) {
  return static_cast<CharT*>(_aligned_realloc(block, (capacity + 1) * sizeof(CharT), kBlockAlignment));
}

template <typename CharT>
void CopyChars(CharT* to, const CharT* from, size_t count) {
  // memmove allows the overlapping copies that self-assignment makes, and the zero check lets
  // callers pass a null pointer with no characters.
  if (count != 0) std::memmove(to, from, count * sizeof(CharT));
}

// Position of pattern in text at or after from, or text.length() when absent.
template <typename CharT>
size_t Find(BasicStringView<CharT> text, BasicStringView<CharT> pattern, size_t from) {
  if (pattern.length() > text.length()) return text.length();
  for (size_t i = from; i + pattern.length() <= text.length(); ++i) {
    if (std::char_traits<CharT>::compare(text.data() + i, pattern.data(), pattern.length()) == 0) return i;
  }
  return text.length();
}

}  // namespace

template <typename CharT>
BasicEngineString<CharT>::BasicEngineString(MemoryLabel label) : label_(label) {
  // The storage starts uninitialised; this makes the kind readable before anything else asks for
  // it.
  SetInline(0);
}

template <typename CharT>
BasicEngineString<CharT>::BasicEngineString(const CharT* data, size_t length, MemoryLabel label)
    : BasicEngineString(label) {
  Assign(data, length);
}

template <typename CharT>
BasicEngineString<CharT>::BasicEngineString(const CharT* cString) : BasicEngineString(View(cString), kMemCString) {}

template <typename CharT>
BasicEngineString<CharT>::BasicEngineString(const CharT* cString, MemoryLabel label)
    : BasicEngineString(View(cString), label) {}

template <typename CharT>
BasicEngineString<CharT>::BasicEngineString(View text, MemoryLabel label)
    : BasicEngineString(text.data(), text.length(), label) {}

template <typename CharT>
BasicEngineString<CharT>::BasicEngineString(const std::basic_string<CharT>& text, MemoryLabel label)
    : BasicEngineString(text.data(), text.size(), label) {}

template <typename CharT>
BasicEngineString<CharT>::BasicEngineString(const BasicEngineString& other, MemoryLabel label) : label_(label) {
  if (other.empty()) {
    SetInline(0);
  } else if (other.IsInline()) {
    storage_ = other.storage_;
  } else {
    size_t length = other.size();
    CharT* block = AllocateBlock<CharT>(length);
    // Copies the terminator as well, because SetOwnedBlock does not write one.
    CopyChars(block, other.data(), length + 1);
    SetOwnedBlock(block, length, length);
  }
}

template <typename CharT>
BasicEngineString<CharT>::BasicEngineString(BasicEngineString&& other) noexcept
    : storage_(other.storage_), label_(other.label_) {
  // The block now has two holders. Making the source inline and empty leaves one owner, so its
  // destructor frees nothing.
  other.SetInline(0);
}

template <typename CharT>
BasicEngineString<CharT>::~BasicEngineString() {
  if (kind() == Kind::Heap) _aligned_free(storage_.heap.data);
}

template <typename CharT>
BasicEngineString<CharT>& BasicEngineString<CharT>::operator=(const BasicEngineString& other) {
  if (this != &other) Assign(other.data(), other.size());
  return *this;
}

template <typename CharT>
BasicEngineString<CharT>& BasicEngineString<CharT>::operator=(BasicEngineString&& other) noexcept {
  if (this == &other) return *this;
  if (kind() == Kind::Heap) _aligned_free(storage_.heap.data);
  storage_ = other.storage_;
  other.SetInline(0);
  return *this;
}

template <typename CharT>
size_t BasicEngineString<CharT>::size() const {
  if (!IsInline()) return storage_.heap.size;
  using Signed = std::make_signed_t<CharT>;
  // The last unit holds the unused inline capacity: for char, 31 - 26 gives a size of 5.
  return kInlineCapacity - static_cast<Signed>(storage_.chars[kInlineCapacity]);
}

template <typename CharT>
void BasicEngineString<CharT>::Assign(const CharT* data, size_t length) {
  // Drops the external buffer first, so the new text goes into storage this string owns instead of
  // the borrowed buffer.
  if (kind() == Kind::External) SetInline(0);
  if (Contains(data)) {
    // The source is part of this string's own text, so it already fits and is slid to the front;
    // clearing first would damage it.
    CopyChars(this->data(), data, length);
  } else {
    Clear();
    // Clear keeps a heap block, so a string that is assigned repeatedly reuses it while the text
    // fits.
    CopyChars(Reserve(length), data, length);
  }
  SetLength(length);
}

// Leaves the size and text unchanged and returns the current buffer. Pointers taken earlier may be
// stale afterwards, since the block can move or the text can leave the inline area.
template <typename CharT>
CharT* BasicEngineString<CharT>::Reserve(size_t n) {
  if (n <= capacity()) return data();
  if (kind() == Kind::Heap) {
    storage_.heap.data = ReallocateBlock(storage_.heap.data, n);
    storage_.heap.capacity = n;
    return storage_.heap.data;
  }
  // Read both now: the inline characters and the heap words share the same bytes, so either write
  // below would destroy them.
  const CharT* current = data();
  size_t length = size();
  if (n <= kInlineCapacity) {
    // Only an external string can be here: its buffer is not ours, so the
    // inline area can take the characters directly.
    CopyChars(storage_.chars, current, length);
    SetInline(length);
    return storage_.chars;
  }
  CharT* block = AllocateBlock<CharT>(n);
  CopyChars(block, current, length);
  block[length] = 0;
  SetOwnedBlock(block, n, length);
  return block;
}

template <typename CharT>
void BasicEngineString<CharT>::Resize(size_t n) {
  if (capacity() < n) Reserve(n);
  SetLength(n);
}

template <typename CharT>
void BasicEngineString<CharT>::Append(const CharT* data, size_t length) {
  if (length == 0) return;
  size_t oldLength = size();
  size_t newLength = oldLength + length;
  if (newLength > capacity()) {
    bool own = Contains(data);
    // Growing can move the text, so a source inside this string is remembered as an offset and
    // turned back into a pointer after Reserve.
    size_t offset = own ? static_cast<size_t>(data - this->data()) : 0;
    // Doubling keeps repeated appends cheap: 30 characters plus 5 exceed the inline 31, so the
    // block gets max(35, 62) = 62.
    Reserve(std::max(newLength, 2 * capacity()));
    if (own) data = this->data() + offset;
  }
  CopyChars(this->data() + oldLength, data, length);
  SetLength(newLength);
}

template <typename CharT>
void BasicEngineString<CharT>::PushBack(CharT c) {
  size_t length = size();
  // A full inline char string of 31 grows to 64 characters.
  if (length == capacity()) Reserve(2 * (length + 1));
  data()[length] = c;
  SetLength(length + 1);
}

template <typename CharT>
void BasicEngineString<CharT>::AppendRange(const CharT* begin, const CharT* end) {
  for (const CharT* p = begin; p != end; ++p) PushBack(*p);
}

template <typename CharT>
void BasicEngineString<CharT>::Clear() {
  if (kind() == Kind::Heap) {
    SetLength(0);
  } else {
    SetInline(0);
  }
}

template <typename CharT>
void BasicEngineString<CharT>::ReplaceAll(View pattern, View replacement) {
  // An empty pattern would match at every position without advancing the search.
  if (pattern.empty()) return;
  CharT* text = data();
  size_t length = size();
  if (pattern.length() == replacement.length()) {
    if (pattern.length() == 1) {
      std::replace(text, text + length, pattern[0], replacement[0]);
      return;
    }
    // Equal lengths leave all offsets valid, so matches are overwritten in place and the search
    // resumes after each replacement.
    for (size_t at = Find(View(text, length), pattern, 0); at < length;
         at = Find(View(text, length), pattern, at + pattern.length())) {
      CopyChars(text + at, replacement.data(), replacement.length());
    }
    return;
  }
  // Built apart so that the text being searched stays intact until the final Assign. Replacing
  // "--" by "+" in "a--b" finds 1, appends "a" and "+", moves from to 3, then appends "b" for
  // "a+b".
  BasicEngineString result(kMemGeneral);
  if (length >= kInlineCapacity) result.Reserve(length);
  View whole(text, length);
  size_t from = 0;
  for (size_t at = Find(whole, pattern, 0); at < length; at = Find(whole, pattern, from)) {
    result.Append(text + from, at - from);
    result.Append(replacement);
    from = at + pattern.length();
  }
  result.Append(text + from, length - from);
  Assign(result.data(), result.size());
}

template <typename CharT>
bool BasicEngineString<CharT>::Less(View a, View b) {
  using Unsigned = std::make_unsigned_t<CharT>;
  size_t common = std::min(a.length(), b.length());
  for (size_t i = 0; i < common; ++i) {
    // Plain char may be signed; without the cast, byte 0xC3 would compare as -61 and sort before
    // 'z'.
    Unsigned x = static_cast<Unsigned>(a[i]);
    Unsigned y = static_cast<Unsigned>(b[i]);
    if (x != y) return x < y;
  }
  return a.length() < b.length();
}

// Length must not exceed the inline capacity. At exactly full, both writes hit the same slot with
// 0, so the count of free characters doubles as the terminator.
template <typename CharT>
void BasicEngineString<CharT>::SetInline(size_t length) {
  storage_.chars[length] = 0;
  storage_.chars[kInlineCapacity] = static_cast<CharT>(kInlineCapacity - length);
}

// Takes ownership of the block but neither frees an earlier one nor writes a terminator; callers
// see to both. The three words end at byte 23, so the kind byte at 31 is set separately, and 0x40
// >> 6 is Kind::Heap.
template <typename CharT>
void BasicEngineString<CharT>::SetOwnedBlock(CharT* block, size_t capacity, size_t length) {
  storage_.heap = HeapWords{block, capacity, length};
  storage_.bytes[kStorageBytes - 1] = kHeapKindByte;
}

// The caller must have reserved length characters already; nothing is checked or grown here.
template <typename CharT>
void BasicEngineString<CharT>::SetLength(size_t length) {
  if (IsInline()) {
    SetInline(length);
  } else {
    storage_.heap.size = length;
    storage_.heap.data[length] = 0;
  }
}

template <typename CharT>
bool BasicEngineString<CharT>::Contains(const CharT* p) const {
  // Compared as integers because ordering pointers into unrelated buffers is unspecified. Spare
  // capacity past the size does not count as contained.
  auto address = reinterpret_cast<uintptr_t>(p);
  auto begin = reinterpret_cast<uintptr_t>(data());
  return address >= begin && address < begin + size() * sizeof(CharT);
}

template <typename CharT>
BasicEngineString<CharT> operator+(const BasicEngineString<CharT>& left, BasicStringView<CharT> right) {
  BasicEngineString<CharT> result(left.label());
  // Reserving the full length first means neither the Assign nor the Append below has to
  // reallocate.
  result.Reserve(left.size() + right.length());
  result.Assign(left.view());
  result.Append(right);
  return result;
}

// The header declares these instantiations extern, so the member definitions are emitted here;
// another character type would need its own lines.
template class BasicEngineString<char>;
template class BasicEngineString<wchar_t>;
template EngineString operator+(const EngineString&, StringView);
template EngineWString operator+(const EngineWString&, WideStringView);
