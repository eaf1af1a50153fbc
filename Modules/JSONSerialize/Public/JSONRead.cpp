/*
 * Reads typed fields from a parsed JSON document and converts values whose JSON type differs from
 * the target's. Each typed read goes through TransferMember, which finds the member, makes it the
 * current node, pushes a flag frame, runs one of the ConvertNodeTo functions and then restores the
 * parent. The conversions take no node argument: they work on currentNode_, so it must point to a
 * found value when they run. Flags are inherited down the stack of frames, and pushes and pops
 * must balance.
 */
#include "Modules/JSONSerialize/Public/JSONRead.h"

#include <cstring>

#include <rapidjson/reader.h>

#include "Modules/JSONSerialize/NumberConversions.h"
#include "Modules/JSONSerialize/Public/JSONRenameMap.h"
#include "Runtime/Strings/StringOperations.h"

namespace {
constexpr size_t kReservedFrames = 64;

StringView TextOf(const JSONValue& node) { return StringView(node.GetString(), node.GetStringLength()); }

bool EqualsNoCase(const JSONValue& node, const char* text) { return TextOf(node).CompareNoCase(text) == 0; }
}  // namespace

JSONRead::JSONRead(const char* text) : metaFlags_(kMemGeneral) {
  metaFlags_.Reserve(kReservedFrames);
  // The base frame must stay on the stack, since MetaFlags and AddMetaFlags index the last element
  // without checking for an empty array.
  metaFlags_.PushBack(0);
  // Iterative parsing accepts the same language but keeps deeply nested
  // input off the call stack.
  document_.Parse<rapidjson::kParseIterativeFlag>(text);
  // After a failed parse the document is still a JSON null, so typed reads find no object and
  // leave their targets alone.
  currentNode_ = &document_;
}

int32_t JSONRead::MetaFlags() const { return metaFlags_[metaFlags_.size() - 1]; }

void JSONRead::AddMetaFlags(int32_t flags) { metaFlags_[metaFlags_.size() - 1] |= flags; }

void JSONRead::PushMetaFlags() { metaFlags_.PushBack(MetaFlags()); }

void JSONRead::PopMetaFlags() { metaFlags_.PopBack(); }

const JSONValue* JSONRead::FindInNode(const JSONValue* node, StringView name) {
  if (!node) return nullptr;
  if (node->IsObject()) {
    // A linear search in document order, so the first of several equal names wins.
    for (auto member = node->MemberBegin(); member != node->MemberEnd(); ++member) {
      if (TextOf(member->name) == name) return &member->value;
    }
    return nullptr;
  }
  if (node->IsArray()) {
    // Array elements are handed out by position: the name is ignored, and each hit moves the
    // reader's cursor on by one.
    if (arrayCursor_ >= node->Size()) return nullptr;
    return &(*node)[arrayCursor_++];
  }
  return nullptr;
}

const JSONValue* JSONRead::FindMember(const char* typeName, const JSONValue* node, StringView name) {
  // The present name takes precedence over earlier ones, even if the document holds both.
  if (const JSONValue* found = FindInNode(node, name)) return found;
  // Renames are stored per type, so none apply while no type name is set, as for members read
  // directly from the root.
  if (!typeName) return nullptr;
  if (const JSONRenameMap* renames = GetGlobalRenameMap()) {
    if (const JSONRenameMap::EarlierNames* earlier = renames->Find(typeName, name)) {
      for (const std::string& earlierName : *earlier) {
        if (const JSONValue* found = FindInNode(node, earlierName)) return found;
      }
    }
  }
  return nullptr;
}

void JSONRead::TransferBool(bool& target, StringView name) {
  // TransferMember clears didRead_ when it starts, so the result has to be stored after it
  // returns.
  didRead_ = TransferMember(name, SerializeTypeName<bool>::kName, [&](const JSONValue&) { ConvertNodeToBool(target); });
}

void JSONRead::TransferSInt16(int16_t& target, StringView name) {
  didRead_ = TransferMember(name, SerializeTypeName<int16_t>::kName, [&](const JSONValue&) {
    int32_t value = 0;
    ConvertNodeToInt(value);
    // Keeps the low 16 bits instead of saturating: 70000 becomes 4464.
    target = static_cast<int16_t>(value);
  });
}

void JSONRead::TransferSInt32(int32_t& target, StringView name) {
  TransferMember(name, SerializeTypeName<int32_t>::kName, [&](const JSONValue&) { ConvertNodeToInt(target); });
}

void JSONRead::TransferUInt32(uint32_t& target, StringView name) {
  didRead_ =
      TransferMember(name, SerializeTypeName<uint32_t>::kName, [&](const JSONValue&) { ConvertNodeToUInt32(target); });
}

void JSONRead::TransferUInt64(uint64_t& target, StringView name) {
  TransferMember(name, SerializeTypeName<uint64_t>::kName, [&](const JSONValue&) { ConvertNodeToUInt64(target); });
}

void JSONRead::TransferString(EngineString& target, StringView name) {
  TransferMember(name, SerializeTypeName<EngineString>::kName,
                 [&](const JSONValue&) { ConvertNodeToString(target); });
}

void JSONRead::TransferStringArray(DynamicArray<EngineString>& target, StringView name) {
  didRead_ = TransferMember(name, SerializeTypeName<DynamicArray<EngineString>>::kName,
                            [&](const JSONValue&) { ConvertNodeToStringArray(target); });
}

void JSONRead::ConvertNodeToBool(bool& target) const {
  const JSONValue& node = *currentNode_;
  if (node.IsBool()) {
    target = node.GetBool();
  } else if (node.IsString()) {
    // Any other text, including "1", gives false.
    target = EqualsNoCase(node, "true");
  } else if (node.IsNumber()) {
    target = node.GetDouble() != 0;  // NaN counts as true
  } else {
    target = false;
  }
}

void JSONRead::ConvertNodeToInt(int32_t& target) const {
  const JSONValue& node = *currentNode_;
  if (node.IsInt()) {
    target = node.GetInt();
  } else if (node.IsNumber()) {
    // Truncates to 64 bits first and then keeps the low 32, so 2.9 gives 2 and 3000000000 wraps to
    // -1294967296. A value such as 1e30 saturates to the 64-bit maximum, whose low half reads as
    // -1.
    target = static_cast<int32_t>(static_cast<uint32_t>(TruncateToInt64(node.GetDouble())));
  } else if (node.IsString()) {
    target = StringToInt(TextOf(node));
  } else {
    target = 0;
  }
}

void JSONRead::ConvertNodeToUInt32(uint32_t& target) const {
  const JSONValue& node = *currentNode_;
  if (node.IsUint()) {
    target = node.GetUint();
  } else if (node.IsNumber()) {
    // Negative numbers keep their two's complement: -1 gives 4294967295.
    target = static_cast<uint32_t>(TruncateToUInt64(node.GetDouble()));
  } else if (node.IsString()) {
    if ((MetaFlags() & kJSONUInt32FromBoolText) && EqualsNoCase(node, "true")) {
      target = 1;
    } else if ((MetaFlags() & kJSONUInt32FromBoolText) && EqualsNoCase(node, "false")) {
      target = 0;
    } else {
      target = static_cast<uint32_t>(StringToInt(TextOf(node)));
    }
  } else {
    target = 0;
  }
}

void JSONRead::ConvertNodeToUInt64(uint64_t& target) const {
  const JSONValue& node = *currentNode_;
  // Must be tested before the decimal text branch, which would misread hexadecimal digits. The
  // decoded bytes are copied in memory order, matching the low-byte-first text JSONWrite produces.
  // Plain numbers are still accepted with the flag set.
  if ((MetaFlags() & kJSONUInt64AsHexText) && node.IsString()) {
    uint8_t bytes[8];
    HexStringToBytes(TextOf(node), bytes);
    memcpy(&target, bytes, sizeof(bytes));
  } else if (node.IsUint64()) {
    // Taken before the double branch because a double can't hold every integer above 2^53 exactly.
    target = node.GetUint64();
  } else if (node.IsNumber()) {
    target = TruncateToUInt64(node.GetDouble());
  } else if (node.IsString()) {
    // There is no final fallback: null, booleans, arrays and objects leave the target as it was,
    // whereas the 32-bit conversions set 0.
    target = ParseDecimalUInt64(TextOf(node));
  }
}

void JSONRead::ConvertNodeToString(EngineString& target) const {
  const JSONValue& node = *currentNode_;
  if (node.IsString()) {
    target.Assign(TextOf(node));
  } else if (node.IsBool()) {
    // RapidJSON's integer tests overlap (5 satisfies all four), so the branches below run from
    // narrow to wide. 3000000000 fails IsInt and is printed by the unsigned branch, while 1.5
    // reaches the last format and becomes "1.500000".
    target.Assign(node.GetBool() ? StringView("true") : StringView("false"));
  } else if (node.IsInt()) {
    target.Assign(FormatToEngineString("%i", node.GetInt()));
  } else if (node.IsUint()) {
    target.Assign(FormatToEngineString("%u", node.GetUint()));
  } else if (node.IsInt64()) {
    target.Assign(FormatToEngineString("%lli", static_cast<long long>(node.GetInt64())));
  } else if (node.IsUint64()) {
    target.Assign(FormatToEngineString("%llu", static_cast<unsigned long long>(node.GetUint64())));
  } else if (node.IsDouble()) {
    target.Assign(FormatToEngineString("%f", node.GetDouble()));
  } else {
    target.Clear();
  }
}

void JSONRead::ConvertNodeToStringArray(DynamicArray<EngineString>& target) {
  const JSONValue& node = *currentNode_;
  if (node.IsNull()) {
    target.ClearAndDeallocate();
    return;
  }
  // Checked before the target is cleared, so a value of the wrong type doesn't cost the caller its
  // existing strings.
  if (!node.IsArray()) return;
  target.ClearAndDeallocate();
  target.Reserve(node.Size());
  const char* arrayTypeName = currentTypeName_;
  currentTypeName_ = SerializeTypeName<EngineString>::kName;
  for (rapidjson::SizeType i = 0; i < node.Size(); ++i) {
    target.PushBack(EngineString());
    // ConvertNodeToString reads currentNode_, so each element becomes current in turn. The
    // reference node stays bound to the array, which lets the loop go on and the array be restored
    // afterwards.
    currentNode_ = &node[i];
    ConvertNodeToString(target[i]);
  }
  currentTypeName_ = arrayTypeName;
  currentNode_ = &node;
}
