#include "PlatformDependent/Win/KorvoCrashHandler/Upload/PXMHeader.h"

#include "Modules/JSONSerialize/Public/JSONRead.h"

void PXMHeader::Transfer(JSONRead& read) {
  read.TransferString(appid, "appid");
  read.TransferString(userid, "userid");
  read.TransferString(clouduserid, "clouduserid");
  read.TransferString(machineid, "machineid");
  read.TransferString(deviceid, "deviceid");
  read.TransferString(osplatform, "osplatform");
  read.TransferString(platformid, "platformid");
  read.TransferString(runmode, "runmode");
}

bool PXMHeader::IsValid() const { return !appid.empty() && !userid.empty() && !machineid.empty(); }

PXMHeader ReadPXMHeader(StringView line) {
  // The reader wants a terminated text; the line is usually cut out of a
  // longer one.
  const EngineString text(line, kMemGeneral);
  PXMHeader header;
  ReadRecordJSON(text.c_str(), header);
  return header;
}
