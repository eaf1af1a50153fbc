/*
 * Follows msg, eventData, key and value through an event, with a type check before each lookup.
 * The result points into the caller's document and lasts no longer than that.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/CrashMetricsEvent.h"

namespace {

// FindMember needs an object, so a member of another type counts as missing here.
JSONValue* FindObjectMember(JSONValue& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  const auto member = object.FindMember(name);
  return member != object.MemberEnd() && member->value.IsObject() ? &member->value : nullptr;
}

}  // namespace

JSONValue* FindCrashDetailsValue(JSONValue& event) {
  JSONValue* msg = FindObjectMember(event, "msg");
  JSONValue* eventData = msg ? FindObjectMember(*msg, "eventData") : nullptr;
  if (eventData == nullptr) return nullptr;
  const auto key = eventData->FindMember("key");
  if (key == eventData->MemberEnd() || !key->value.IsString() || key->value != "CrashDetails") return nullptr;
  const auto value = eventData->FindMember("value");
  return value == eventData->MemberEnd() ? nullptr : &value->value;
}
