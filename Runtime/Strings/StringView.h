#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

// A non-owning {data, length} view of 8-bit or UTF-16 text. It needs no
// terminator.
template <typename CharT>
class BasicStringView {
 public:
  constexpr BasicStringView() = default;
  constexpr BasicStringView(const CharT* data, size_t length) : data_(data), length_(length) {}
  // A null C string is the empty view.
  BasicStringView(const CharT* cString)
      : data_(cString), length_(cString ? std::char_traits<CharT>::length(cString) : 0) {}
  BasicStringView(const std::basic_string<CharT>& text) : data_(text.data()), length_(text.size()) {}
  constexpr BasicStringView(std::basic_string_view<CharT> text) : data_(text.data()), length_(text.size()) {}

  constexpr const CharT* data() const { return data_; }
  constexpr size_t length() const { return length_; }
  constexpr size_t size() const { return length_; }
  constexpr bool empty() const { return length_ == 0; }
  constexpr CharT operator[](size_t i) const { return data_[i]; }
  constexpr const CharT* begin() const { return data_; }
  constexpr const CharT* end() const { return data_ + length_; }
  constexpr std::basic_string_view<CharT> ToStd() const { return {data_, length_}; }

  // ASCII case-insensitive comparison with a C string: the lowered unsigned
  // difference at the first mismatch; 1 when the C string ends at a NUL that
  // the view holds before its own end; minus the next lowered character of
  // the C string when the view ends first (0 when both end together).
  int CompareNoCase(const CharT* cString) const;

  friend bool operator==(BasicStringView a, BasicStringView b) {
    return a.length_ == b.length_ && std::char_traits<CharT>::compare(a.data_, b.data_, a.length_) == 0;
  }
  friend bool operator!=(BasicStringView a, BasicStringView b) { return !(a == b); }

 private:
  const CharT* data_ = nullptr;
  size_t length_ = 0;
};

using StringView = BasicStringView<char>;
using WideStringView = BasicStringView<wchar_t>;

// 'A' to 'Z' lowered, every other code unit unchanged, as an unsigned value.
template <typename CharT>
constexpr unsigned LowerASCII(CharT c) {
  using Unsigned = std::make_unsigned_t<CharT>;
  unsigned value = static_cast<Unsigned>(c);
  return value >= 'A' && value <= 'Z' ? value + ('a' - 'A') : value;
}

template <typename CharT>
int BasicStringView<CharT>::CompareNoCase(const CharT* cString) const {
  for (size_t i = 0; i < length_; ++i) {
    unsigned a = LowerASCII(data_[i]);
    unsigned b = LowerASCII(cString[i]);
    if (a != b) return static_cast<int>(a) - static_cast<int>(b);
    if (b == 0) return 1;
  }
  return -static_cast<int>(LowerASCII(cString[length_]));
}
