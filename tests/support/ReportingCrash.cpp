/*
 * Runs one crash from start to finish: start the game, attach a handler to its pid, send the
 * report path, metadata and further messages, then trigger the crash. Any step that fails ends the
 * run with false.
 */
#include "tests/support/ReportingCrash.h"

#include "Runtime/Strings/StringConversions.h"

bool ReportingCrash::Crash(const Settings& settings) {
  if (!game_.Start(L"crash", settings.game)) return false;
  handler_ = std::make_unique<TestGame>(game_.pid());
  handler_->SetHandlerEnvironment(L"KORVO_REPORTS_BASE_URL", StdUTF8ToWide(settings.baseUrl));
  handler_->SetHandlerProgram(settings.handler);
  HandlerOptions options;
  options.recordAddress = game_.recordAddress();
  options.extraArguments = {L"--terminate"};
  options.extraArguments.insert(options.extraArguments.end(), settings.extraArguments.begin(),
                                settings.extraArguments.end());
  options.crashReporting = true;
  if (!handler_->StartHandler(options) ||
      !handler_->Send({"SetCrashReportPath", StdWideToUTF8(handler_->folder().Child(L"crashes"))}) ||
      !handler_->Send({"SetMetaData", "ReportJson", settings.reportJson})) {
    return false;
  }
  for (const std::vector<std::string>& message : settings.messages) {
    if (!handler_->Send(message)) return false;
  }
  // Sync first, so that the handler has taken in every message before the crash; Trigger straight
  // after the sends could overtake messages still in the pipe.
  if (!handler_->Sync() || !game_.Trigger()) return false;
  return game_.process().Wait(TestGame::kPatienceMs) && handler_->WaitForExit() == 0 &&
         handler_->WaitForHandlerChildren();
}
