/*
 * Turns typed values into nodes of a RapidJSON document and prints the finished document as text.
 * Each transfer passes TransferNode a function that fills in the node, and AppendToNode moves a
 * value into an object or array. Meta flags live on a stack whose top frame governs the current
 * value.
 */
#include "Modules/JSONSerialize/Public/JSONWrite.h"

#include <rapidjson/writer.h>

#include "Modules/JSONSerialize/ByteArrayOutputStream.h"
#include "Runtime/Logging/DebugMessage.h"

namespace {
constexpr size_t kReservedMetaFlags = 64;

void ReportUnexpectedNodeType() {
  DebugMessageRecord record("Unexpected node type.",
                            {"Modules/JSONSerialize/Public/JSONWrite", "AppendToNode", 32, 13});
  LogDebugMessage(record);
}
}  // namespace

// RapidJSON moves the value into the parent and leaves the source null; the error branch nulls it
// too, so the caller ends up with a null value either way. The key is copied into the allocator,
// so name need not outlive the call. Existing members of the same name aren't looked for.
void AppendToNode(JSONValue& parent, StringView name, JSONValue& value, JSONAllocator& allocator) {
  if (parent.IsObject()) {
    JSONValue key(name.data(), static_cast<rapidjson::SizeType>(name.length()), allocator);
    parent.AddMember(key, value, allocator);
  } else if (parent.IsArray()) {
    parent.PushBack(value, allocator);
  } else {
    ReportUnexpectedNodeType();
    value.SetNull();
  }
}

JSONWrite::JSONWrite(JSONDocument& document, MemoryLabel label) : document_(document), metaFlags_(label) {
  metaFlags_.Reserve(kReservedMetaFlags);
  // The base frame that MetaFlags and AddMetaFlags rely on, as they read the last element
  // unchecked.
  metaFlags_.PushBack(0);
}

int32_t JSONWrite::MetaFlags() const { return metaFlags_[metaFlags_.size() - 1]; }

void JSONWrite::AddMetaFlags(int32_t flags) { metaFlags_[metaFlags_.size() - 1] |= flags; }

void JSONWrite::PushMetaFlags() { metaFlags_.PushBack(MetaFlags()); }

void JSONWrite::PopMetaFlags() { metaFlags_.PopBack(); }

void JSONWrite::TransferBool(bool value, StringView name) {
  TransferNode(name, [&](JSONValue& node) { node.SetBool(value); });
}

void JSONWrite::TransferSInt16(int16_t value, StringView name) { TransferSInt32(value, name); }

void JSONWrite::TransferSInt32(int32_t value, StringView name) {
  TransferNode(name, [&](JSONValue& node) { node.SetInt(value); });
}

void JSONWrite::TransferUInt32(uint32_t value, StringView name) {
  TransferNode(name, [&](JSONValue& node) { node.SetUint(value); });
}

void JSONWrite::TransferUInt64(uint64_t value, StringView name) {
  TransferNode(name, [&](JSONValue& node) {
    if (!(MetaFlags() & kJSONUInt64AsHexText)) {
      node.SetUint64(value);
      return;
    }
    // The value's bytes in memory order, least significant first.
    static const char kDigits[] = "0123456789abcdef";
    char text[16];
    for (int i = 0; i < 8; ++i) {
      // Taking the low byte first turns 0x1234 into "3412000000000000".
      unsigned byte = static_cast<unsigned>(value >> (8 * i)) & 0xFF;
      text[2 * i] = kDigits[byte >> 4];
      text[2 * i + 1] = kDigits[byte & 0xF];
    }
    // Passing the allocator makes RapidJSON copy the characters, which is needed because text is a
    // local buffer.
    node.SetString(text, 16, Allocator());
  });
}

void JSONWrite::TransferString(const EngineString& value, StringView name) {
  TransferNode(name, [&](JSONValue& node) {
    node.SetString(value.data(), static_cast<rapidjson::SizeType>(value.size()), Allocator());
  });
}

void JSONWrite::TransferStringArray(const DynamicArray<EngineString>& value, StringView name) {
  TransferNode(name, [&](JSONValue& node) {
    // The node has to be an array before its elements are added; AppendToNode ignores the name
    // "data" for an array parent.
    node.SetArray();
    for (size_t i = 0; i < value.size(); ++i) TransferString(value[i], "data");
  });
}

bool JSONWrite::OutputToString(EngineString& output) const {
  DynamicArray<uint8_t> bytes(kMemGeneral);
  ByteArrayOutputStream stream(bytes);
  // The flag lets NaN and infinities be written; without it the writer would fail on them.
  rapidjson::Writer<ByteArrayOutputStream, rapidjson::UTF8<>, rapidjson::UTF8<>, AlignedHeapAllocator,
                    rapidjson::kWriteNanAndInfFlag>
      writer(stream);
  // Clearing the output on failure keeps partly written text from reaching the caller.
  if (!document_.Accept(writer) || !writer.IsComplete()) {
    output.Clear();
    return false;
  }
  // The size is passed explicitly because the byte array has no terminating NUL.
  output.Assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return true;
}
