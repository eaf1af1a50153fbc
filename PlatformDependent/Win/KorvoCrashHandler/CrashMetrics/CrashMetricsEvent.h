#pragma once

#include "Modules/JSONSerialize/Public/JSONDocument.h"

// Where a crash-metrics event carries the crash details: the value of
// msg.eventData when msg and eventData are objects and eventData's key is
// the text "CrashDetails". Null for any other value or event; the writer
// replaces the value, the uploader reads it.
JSONValue* FindCrashDetailsValue(JSONValue& event);
