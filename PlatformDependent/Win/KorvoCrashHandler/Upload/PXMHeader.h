#pragma once

#include "Runtime/Strings/EngineString.h"
#include "Runtime/Strings/StringView.h"

class JSONRead;

// The identifiers of a crash-metrics header line: the game's own JSON object
// in front of every crash-metrics file. Only read here; the text that is sent
// or stored is always the game's line.
struct PXMHeader {
  static constexpr const char* kTypeName = "PXMHeader";

  EngineString appid;
  EngineString userid;
  EngineString clouduserid;
  EngineString machineid;
  EngineString deviceid;
  EngineString osplatform;
  EngineString platformid;
  EngineString runmode;

  void Transfer(JSONRead& read);
  // The events endpoint refuses a header without these three.
  bool IsValid() const;
};

// Reads one header line; a line that is not a JSON object gives an empty,
// invalid header.
PXMHeader ReadPXMHeader(StringView line);
