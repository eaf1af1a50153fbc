/*
 * Holds the global table of earlier member names that JSONRead consults when a lookup fails. A
 * static node registers the callbacks that create and delete the table.
 */
#include "Modules/JSONSerialize/Public/JSONRenameMap.h"

#include <cstring>

#include "Runtime/Startup/InitCleanupNode.h"

namespace {
JSONRenameMap* gGlobalRenameMap = nullptr;

// Member names are NUL-terminated texts; compare them as C strings.
std::string CStringOf(StringView text) { return std::string(text.data(), strnlen(text.data(), text.length())); }

InitCleanupNode gRenameMapNode{0, nullptr, CreateGlobalRenameMap, DestroyGlobalRenameMap};
InitCleanupRegistration gRenameMapRegistration(gRenameMapNode);
}  // namespace

void CreateGlobalRenameMap(void*) { gGlobalRenameMap = new JSONRenameMap(); }

void DestroyGlobalRenameMap(void*) {
  delete gGlobalRenameMap;
  // Resetting the pointer lets JSONRead::FindMember skip renames after cleanup, since it tests for
  // null.
  gGlobalRenameMap = nullptr;
}

void JSONRenameMap::Add(const char* typeName, const char* memberName, const char* earlierName) {
  // Repeated calls collect several earlier names for one member; the set drops duplicates.
  renames_[{typeName, memberName}].insert(earlierName);
}

const JSONRenameMap::EarlierNames* JSONRenameMap::Find(const char* typeName, StringView memberName) const {
  auto it = renames_.find({typeName, CStringOf(memberName)});
  // Points into the map, so the result is valid only while the map exists.
  return it == renames_.end() ? nullptr : &it->second;
}

JSONRenameMap* GetGlobalRenameMap() { return gGlobalRenameMap; }
