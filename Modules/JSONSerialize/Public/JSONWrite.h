#pragma once

// The typed JSON writer. A record describes itself as a sequence of named
// transfers, usually one Transfer(T& transfer) template that JSONRead runs
// with the same names; writing adds one member to the current node per
// transfer, in transfer order. The caller owns the document, makes its root
// an object and points the current node at it before the first transfer.

#include <cstdint>
#include <utility>

#include "Modules/JSONSerialize/Public/JSONDocument.h"
#include "Modules/JSONSerialize/Public/JSONMetaFlags.h"
#include "Runtime/Containers/DynamicArray.h"
#include "Runtime/Strings/EngineString.h"
#include "Runtime/Strings/StringView.h"

// Adds a finished value to its parent: a member named `name` of an object
// (a copy of the name; duplicates are added again), the next element of an
// array (the name is ignored). Any other parent drops the value with a debug
// message. The value is moved and left null.
void AppendToNode(JSONValue& parent, StringView name, JSONValue& value, JSONAllocator& allocator);

class JSONWrite {
 public:
  JSONWrite(JSONDocument& document, MemoryLabel label);
  JSONWrite(const JSONWrite&) = delete;
  JSONWrite& operator=(const JSONWrite&) = delete;

  JSONValue* CurrentNode() const { return currentNode_; }
  void SetCurrentNode(JSONValue* node) { currentNode_ = node; }
  JSONAllocator& Allocator() { return document_.GetAllocator(); }

  int32_t MetaFlags() const;
  // Sets flags on the innermost transfer, so they hold for what it nests.
  void AddMetaFlags(int32_t flags);
  // Pushes a copy of the top flags.
  void PushMetaFlags();
  void PopMetaFlags();

  void TransferBool(bool value, StringView name);
  void TransferSInt16(int16_t value, StringView name);
  void TransferSInt32(int32_t value, StringView name);
  void TransferUInt32(uint32_t value, StringView name);
  void TransferUInt64(uint64_t value, StringView name);
  void TransferString(const EngineString& value, StringView name);
  // A JSON array whose elements are written under the name "data".
  void TransferStringArray(const DynamicArray<EngineString>& value, StringView name);

  // A nested record: an object filled by record.Transfer(*this).
  template <typename Record>
  void TransferRecord(Record& record, StringView name);
  // An array of record objects, in order.
  template <typename Records>
  void TransferRecordArray(Records& records, StringView name);

  // The transfer pattern every typed transfer follows: a fresh object becomes
  // the current node, fill(node) makes it the value, and it is appended to
  // the previous current node (when there is one) under `name`.
  template <typename Fill>
  void TransferNode(StringView name, Fill&& fill);

  // The whole document as compact JSON text; NaN and infinities are written
  // as NaN, Infinity and -Infinity. Returns false and leaves `output` empty
  // when the document cannot be written in full.
  bool OutputToString(EngineString& output) const;

 private:
  JSONDocument& document_;
  DynamicArray<int32_t> metaFlags_;
  JSONValue* currentNode_ = nullptr;
};

template <typename Fill>
void JSONWrite::TransferNode(StringView name, Fill&& fill) {
  PushMetaFlags();
  JSONValue* parent = currentNode_;
  JSONValue node(rapidjson::kObjectType);
  currentNode_ = &node;
  std::forward<Fill>(fill)(node);
  if (parent) AppendToNode(*parent, name, node, Allocator());
  PopMetaFlags();
  currentNode_ = parent;
}

template <typename Record>
void JSONWrite::TransferRecord(Record& record, StringView name) {
  TransferNode(name, [&](JSONValue&) { record.Transfer(*this); });
}

template <typename Records>
void JSONWrite::TransferRecordArray(Records& records, StringView name) {
  TransferNode(name, [&](JSONValue& node) {
    node.SetArray();
    for (size_t i = 0; i < records.size(); ++i) TransferRecord(records[i], "data");
  });
}

// A record as one compact JSON text: an object of its transfers, in
// transfer order. Writing only reads the fields; Transfer is shared with the
// reader, so it takes the record as it is.
template <typename Record>
EngineString WriteRecordJSON(const Record& record, MemoryLabel label) {
  JSONDocument document;
  document.SetObject();
  JSONWrite writer(document, label);
  writer.SetCurrentNode(&document);
  const_cast<Record&>(record).Transfer(writer);
  EngineString text(label);
  writer.OutputToString(text);
  return text;
}
