/*
 * Flattens a configuration into labelled lines in a fixed sequence: metadata, attached files,
 * single-valued fields, user metadata, then the log buffer. Containers are written in their own
 * iteration order, so that order is part of what a comparison sees.
 */
#pragma once

#include <sstream>
#include <string>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashHandlerConfig.h"

// Every field of a configuration as one text, so tests can compare whole
// configurations and see what differs.
inline std::string DescribeConfig(const CrashHandlerConfig& config) {
  std::ostringstream out;
  for (const auto& [key, value] : config.metaData) out << "metaData[" << key << "]=" << value << "\n";
  for (const AttachedFile& entry : config.attachedFiles) out << "attachedFile=" << entry.file << "|" << entry.desc << "\n";
  out << "bugReporterAppPath=" << config.bugReporterAppPath << "\n"
      << "crashReportPath=" << config.crashReportPath << "\n"
      << "appName=" << config.appName << "\n"
      << "vendor=" << config.vendor << "\n"
      << "info=" << config.info << "\n"
      << "monoPath=" << config.monoPath << "\n"
      << "pxmCrashFilePath=" << config.pxmCrashFilePath << "\n"
      << "pxmBackupFilePath=" << config.pxmBackupFilePath << "\n"
      << "pxmUrl=" << config.pxmUrl << "\n"
      << "crashEventString=" << config.crashEventString << "\n"
      << "deviceInfo=" << config.deviceInfo << "\n"
      << "vistarCrashFilePath=" << config.vistarCrashFilePath << "\n"
      << "vistarSessionId=" << config.vistarSessionId << "\n"
      << "showDialog=" << config.showDialog << "\n"
      << "isEditor=" << config.isEditor << "\n"
      << "crashReportingEnabled=" << config.crashReportingEnabled << "\n";
  for (const auto& [key, value] : config.userMetaData) {
    out << "userMetaData[" << key.ToStd() << "]=" << value.ToStd() << "\n";
  }
  // The slot count is written apart from the messages, so two buffers holding the same messages in
  // different numbers of slots still give different texts.
  out << "logSlots=" << config.LogBuffer().SlotCount() << "\n";
  for (const LogMessage& message : SnapshotLogBuffer(config.LogBuffer())) {
    // The type is a number, not a character: message "m" with timestamp 5, frame 9 and type -1
    // becomes "log=m|5|9|-1".
    out << "log=" << message.message.ToStd() << "|" << message.timestamp << "|" << message.frameCount << "|"
        << message.type << "\n";
  }
  return out.str();
}
