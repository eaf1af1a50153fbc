#pragma once

// Earlier names of record members, so that a reader still finds a member
// that was renamed: (type name, member name) -> the names it had before.

#include <map>
#include <set>
#include <string>
#include <utility>

#include "Runtime/Strings/StringView.h"

class JSONRenameMap {
 public:
  using EarlierNames = std::set<std::string>;

  void Add(const char* typeName, const char* memberName, const char* earlierName);
  // The earlier names in byte order, or null when the member has none.
  const EarlierNames* Find(const char* typeName, StringView memberName) const;

 private:
  // Keys compare as two C strings in byte order.
  std::map<std::pair<std::string, std::string>, EarlierNames> renames_;
};

// The process-wide map, created empty by the init pass and destroyed by the
// cleanup pass; null outside them.
JSONRenameMap* GetGlobalRenameMap();
// The callbacks of the map's static init/cleanup node.
void CreateGlobalRenameMap(void* userData);
void DestroyGlobalRenameMap(void* userData);
