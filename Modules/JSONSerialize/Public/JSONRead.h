#pragma once

// The typed JSON reader: fills a record's fields from a parsed document,
// converting between JSON value types where they differ. Reading never
// fails: a missing member, a current node that is not an object and a text
// that does not parse leave their targets unchanged.

#include <cstdint>
#include <utility>

#include "Modules/JSONSerialize/Public/JSONDocument.h"
#include "Modules/JSONSerialize/Public/JSONMetaFlags.h"
#include "Runtime/Containers/DynamicArray.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTypeNames.h"
#include "Runtime/Strings/EngineString.h"
#include "Runtime/Strings/StringView.h"

class JSONRead {
 public:
  // Parses a NUL-terminated UTF-8 text; the root becomes the current node
  // (null when the text does not parse).
  explicit JSONRead(const char* text);
  JSONRead(const JSONRead&) = delete;
  JSONRead& operator=(const JSONRead&) = delete;

  const JSONValue* CurrentNode() const { return currentNode_; }
  // The type name of the value being read; null at the top.
  const char* CurrentTypeName() const { return currentTypeName_; }
  // Whether the last bool, signed 16-bit, unsigned 32-bit or string-array
  // read found its member.
  bool DidRead() const { return didRead_; }

  int32_t MetaFlags() const;
  // Sets flags on the innermost read, so they hold for what it nests.
  void AddMetaFlags(int32_t flags);
  // Pushes a frame with a copy of the top flags.
  void PushMetaFlags();
  void PopMetaFlags();

  // The value of `name` in an object node (its first occurrence), or the
  // next element of an array node; then the earlier names the rename maps
  // hold for (typeName, name). Null when nothing matches.
  const JSONValue* FindMember(const char* typeName, const JSONValue* node, StringView name);

  // Typed reads: look `name` up in the current object node and convert it.
  void TransferBool(bool& target, StringView name);
  void TransferSInt16(int16_t& target, StringView name);
  void TransferSInt32(int32_t& target, StringView name);
  void TransferUInt32(uint32_t& target, StringView name);
  void TransferUInt64(uint64_t& target, StringView name);
  void TransferString(EngineString& target, StringView name);
  void TransferStringArray(DynamicArray<EngineString>& target, StringView name);

  // A nested record, read by record.Transfer(*this) from the member's node;
  // a member that is not an object leaves every field unchanged.
  template <typename Record>
  void TransferRecord(Record& record, StringView name);
  // null empties the array; an array replaces it with as many default
  // records, each read from its element; anything else leaves it unchanged.
  template <typename Record>
  void TransferRecordArray(DynamicArray<Record>& records, StringView name);

  // The read pattern of every typed read: find `name` in the current object
  // node, announce `typeName`, and convert(node) with the found node current.
  // Returns whether the member was found.
  template <typename Convert>
  bool TransferMember(StringView name, const char* typeName, Convert&& convert);

  // Conversions of the current node.
  void ConvertNodeToBool(bool& target) const;
  void ConvertNodeToInt(int32_t& target) const;
  void ConvertNodeToUInt32(uint32_t& target) const;
  void ConvertNodeToUInt64(uint64_t& target) const;
  void ConvertNodeToString(EngineString& target) const;
  void ConvertNodeToStringArray(DynamicArray<EngineString>& target);

 private:
  const JSONValue* FindInNode(const JSONValue* node, StringView name);

  JSONDocument document_;
  const JSONValue* currentNode_ = nullptr;
  const char* currentTypeName_ = nullptr;
  bool didRead_ = false;
  DynamicArray<int32_t> metaFlags_;
  // The next element FindInNode hands out of an array node.
  uint32_t arrayCursor_ = 0;
};

template <typename Convert>
bool JSONRead::TransferMember(StringView name, const char* typeName, Convert&& convert) {
  const JSONValue* parent = currentNode_;
  const char* parentTypeName = currentTypeName_;
  didRead_ = false;
  if (!parent || !parent->IsObject()) return false;
  const JSONValue* node = FindMember(parentTypeName, parent, name);
  currentTypeName_ = typeName;
  currentNode_ = node;
  if (node) {
    PushMetaFlags();
    std::forward<Convert>(convert)(*node);
    PopMetaFlags();
  }
  currentTypeName_ = parentTypeName;
  currentNode_ = parent;
  return node != nullptr;
}

template <typename Record>
void JSONRead::TransferRecord(Record& record, StringView name) {
  TransferMember(name, SerializeTypeName<Record>::kName, [&](const JSONValue&) { record.Transfer(*this); });
}

template <typename Record>
void JSONRead::TransferRecordArray(DynamicArray<Record>& records, StringView name) {
  TransferMember(name, SerializeTypeName<DynamicArray<Record>>::kName, [&](const JSONValue& node) {
    if (node.IsNull()) {
      records.ClearAndDeallocate();
      return;
    }
    if (!node.IsArray()) return;
    records.ClearAndDeallocate();
    records.Reserve(node.Size());
    for (rapidjson::SizeType i = 0; i < node.Size(); ++i) records.PushBack(Record());
    const char* arrayTypeName = currentTypeName_;
    currentTypeName_ = SerializeTypeName<Record>::kName;
    for (rapidjson::SizeType i = 0; i < node.Size(); ++i) {
      currentNode_ = &node[i];
      PushMetaFlags();
      records[i].Transfer(*this);
      PopMetaFlags();
    }
    currentTypeName_ = arrayTypeName;
    currentNode_ = &node;
  });
}

// A record's fields from a NUL-terminated JSON text, as record.Transfer
// reads them from its top object.
template <typename Record>
void ReadRecordJSON(const char* json, Record& record) {
  JSONRead reader(json);
  record.Transfer(reader);
}
