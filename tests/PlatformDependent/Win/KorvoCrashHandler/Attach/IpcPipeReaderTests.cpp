#include "PlatformDependent/Win/KorvoCrashHandler/Attach/IpcPipeReader.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "tests/support/MessageFrames.h"
#include "tests/support/StdoutCapture.h"

namespace {

// Tells the test each time a message was handled.
class SignallingHandler : public IpcMessageHandler {
 public:
  explicit SignallingHandler(CrashHandlerConfig* config)
      : IpcMessageHandler(config), handled_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~SignallingHandler() override { CloseHandle(handled_); }
  void HandleMessage(const char* data, size_t size) override {
    if (outOfMemory_) {
      outOfMemory_ = false;
      throw std::bad_alloc();
    }
    IpcMessageHandler::HandleMessage(data, size);
    SetEvent(handled_);
  }
  HANDLE handled() const { return handled_; }
  // The next message runs out of memory half-way.
  void RunOutOfMemoryOnce() { outOfMemory_ = true; }

 private:
  HANDLE handled_;
  bool outOfMemory_ = false;
};

// The reader thread on a pipe whose write end the test holds, the way
// attach mode runs it.
class ReaderOnPipe {
 public:
  ReaderOnPipe() : handler_(&config_) {
    CreatePipe(&reader_.input, &write_, nullptr, 0);
    reader_.handler = &handler_;
    InitializeCriticalSection(&reader_.handOver);
    reader_.thread = CreateThread(nullptr, 0, ReaderThreadProc, &reader_, 0, nullptr);
  }
  ~ReaderOnPipe() {
    CloseWrite();
    StopReader(reader_);
  }

  void Write(const std::string& bytes) {
    DWORD wrote = 0;
    ASSERT_TRUE(WriteFile(write_, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr));
    ASSERT_EQ(wrote, bytes.size());
  }
  void CloseWrite() {
    if (write_ != nullptr) CloseHandle(write_);
    write_ = nullptr;
  }
  // The thread's exit code once it ended by itself.
  DWORD WaitForEnd() {
    EXPECT_EQ(WaitForSingleObject(reader_.thread, 30000), WAIT_OBJECT_0);
    DWORD code = 0xFFFFFFFF;
    GetExitCodeThread(reader_.thread, &code);
    return code;
  }

  CrashHandlerConfig& config() { return config_; }
  IpcPipeReader& reader() { return reader_; }
  SignallingHandler& handler() { return handler_; }
  HANDLE handled() const { return handler_.handled(); }

 private:
  CrashHandlerConfig config_;
  SignallingHandler handler_;
  IpcPipeReader reader_;
  HANDLE write_ = nullptr;
};

TEST(IpcPipeReader, AppliesFramesUntilThePipeCloses) {
  ReaderOnPipe pipe;
  StdoutCapture capture;
  pipe.Write(EncodeFrame({"SetAppName", "Game"}) + EncodeFrame({"SetCrashReportPath", "C:/Games/Crashes"}));
  // A payload without its final NUL gets one.
  pipe.Write(EncodeRawFrame(9, std::string("SetVendor\0Maker", 15).substr(0, 9)));
  pipe.Write(EncodeRawFrame(15, std::string("SetVendor\0Maker", 15)));
  pipe.CloseWrite();
  EXPECT_EQ(pipe.WaitForEnd(), 0u);
  EXPECT_EQ(pipe.config().appName, "Game");
  EXPECT_EQ(pipe.config().crashReportPath, "C:\\Games\\Crashes");
  EXPECT_EQ(pipe.config().vendor, "Maker");
  EXPECT_NE(capture.Finish().find("Corrupt message sent to crash handler: Expected parameter 'vendor'\n"),
            std::string::npos);
}

TEST(IpcPipeReader, FrameOfLengthZeroIsOneEmptyCommand) {
  ReaderOnPipe pipe;
  StdoutCapture capture;
  pipe.Write(EncodeRawFrame(0, ""));
  pipe.CloseWrite();
  EXPECT_EQ(pipe.WaitForEnd(), 0u);
  EXPECT_EQ(capture.Finish(),
            "Message payload [1]: '' \n"
            "Corrupt message sent to crash handler: Unknown message\nPayload:\n  [0] \n");
}

TEST(IpcPipeReader, PayloadCutShortIsReportedAndNotApplied) {
  ReaderOnPipe pipe;
  StdoutCapture capture;
  // Announces 40 bytes, sends a complete-looking command, then the pipe breaks.
  pipe.Write(EncodeRawFrame(40, std::string("SetAppName\0Game\0", 16)));
  pipe.CloseWrite();
  EXPECT_EQ(pipe.WaitForEnd(), 0u);
  EXPECT_EQ(pipe.config().appName, "<unknown>");
  EXPECT_EQ(capture.Finish(),
            "Corrupt message sent to crash handler: Message cut short\nPayload:\n  [0] SetAppName\n  [1] Game\n");
}

// The stopper cancelling a read half-way through a payload is the end of
// input, not a message the game cut short.
TEST(IpcPipeReader, StopDuringAPayloadEndsQuietly) {
  ReaderOnPipe pipe;
  StdoutCapture capture;
  pipe.Write(EncodeRawFrame(40, std::string("SetAppName\0Game\0", 16)));
  // Once the pipe is empty the reader waits for the rest of the payload.
  DWORD available = 1;
  while (PeekNamedPipe(pipe.reader().input, nullptr, 0, nullptr, &available, nullptr) && available > 0) Sleep(1);
  EXPECT_EQ(StopReader(pipe.reader()), 0u);
  EXPECT_EQ(capture.Finish(), "");
  EXPECT_EQ(pipe.config().appName, "<unknown>");
}

// Running out of memory on the reader thread costs one message, never the
// handler.
TEST(IpcPipeReader, OutOfMemoryIsOneCorruptMessage) {
  ReaderOnPipe pipe;
  StdoutCapture capture;
  pipe.handler().RunOutOfMemoryOnce();
  pipe.Write(EncodeFrame({"SetAppName", "Lost"}) + EncodeFrame({"SetVendor", "Maker"}));
  pipe.CloseWrite();
  EXPECT_EQ(pipe.WaitForEnd(), 0u);
  EXPECT_EQ(pipe.config().appName, "<unknown>");
  EXPECT_EQ(pipe.config().vendor, "Maker");
  EXPECT_EQ(capture.Finish().rfind(
                "Corrupt message sent to crash handler: Out of memory while handling the message\nPayload:\n", 0),
            0u);
}

TEST(IpcPipeReader, OversizedLengthEndsTheReaderWithInvalidData) {
  ReaderOnPipe pipe;
  pipe.Write(EncodeRawFrame(0x80000000ull, "SetAppName"));
  EXPECT_EQ(pipe.WaitForEnd(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(pipe.config().appName, "<unknown>");
}

TEST(IpcPipeReader, LengthCutShortEndsTheReaderQuietly) {
  ReaderOnPipe pipe;
  pipe.Write(std::string("\x05\x00\x00", 3));
  pipe.CloseWrite();
  EXPECT_EQ(pipe.WaitForEnd(), 0u);
}

TEST(IpcPipeReader, StopCancelsABlockedRead) {
  ReaderOnPipe pipe;
  pipe.Write(EncodeFrame({"SetAppName", "Game"}));
  // Once the message is handled the reader goes back to reading.
  ASSERT_EQ(WaitForSingleObject(pipe.handled(), 30000), WAIT_OBJECT_0);
  EXPECT_EQ(StopReader(pipe.reader()), 0u);
  EXPECT_EQ(pipe.reader().thread, INVALID_HANDLE_VALUE);
  EXPECT_EQ(pipe.reader().input, INVALID_HANDLE_VALUE);
}

}  // namespace
