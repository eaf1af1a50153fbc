/*
 * Exercises single files through a LocalFileSystemHandler: opening and sharing, positions, chunked
 * transfers, truncation, queued reads and the errors kept per thread. A test sets a FileEntry to a
 * path, opens it through entry.handler, and checks results both through the handler and on disk.
 * The state of an open file hangs on the entry, where handlerData[1] is null while nothing is
 * open. That is why a second handler object, ChunkingHandler, can transfer data on a file that
 * entry.handler opened.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/VirtualFileSystem/AsyncReadRequest.h"
#include "Runtime/VirtualFileSystem/FileEntry.h"
#include "Runtime/VirtualFileSystem/LocalFileSystem/LocalFileSystemHandler.h"
#include "tests/support/EngineTestFolder.h"
#include "tests/support/StdoutCapture.h"

namespace {

class FileIOTest : public ::testing::Test {
 protected:
  FileEntry EntryFor(const std::string& name) {
    FileEntry entry;
    entry.Set(folder_.Path(name));
    return entry;
  }
  // Set has already chosen the handler, so this works on entries that are not open.
  LocalFileSystemHandler& handler(FileEntry& entry) { return *entry.handler; }

  EngineTestFolder folder_;
};

// Exposes the transfer loops with a small chunk size, which shows the
// chunking of multi-gigabyte transfers on a few bytes.
class ChunkingHandler : public LocalFileSystemHandler {
 public:
  HMODULE GetModuleHandle() override { return nullptr; }
  using LocalFileSystemHandler::ReadCore;
  using LocalFileSystemHandler::WriteCore;
};

}  // namespace

// Each mode's sharing and disposition, seen from a second opener and from
// what happens to an existing or missing file.
TEST_F(FileIOTest, OpenModesCreateTruncateAndShareAsTheirTableSays) {
  struct Case {
    uint32_t mode;
    bool createsMissing;
    bool keepsContent;
    bool othersMayRead;
    bool othersMayWrite;
  };
  // kFileModeWrite is the one mode here that empties an existing file. Write and append shut out
  // other readers, read-write admits readers but no writers, and read admits both but does not
  // create a missing file.
  const Case cases[] = {
      {kFileModeRead, false, true, true, true},
      {kFileModeWrite, true, false, false, false},
      {kFileModeReadWrite, true, true, true, false},
      {kFileModeAppend, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    FileEntry missing = EntryFor("missing" + std::to_string(c.mode));
    const uint16_t flags = kFileFlagSeekable;
    EXPECT_EQ(handler(missing).Open(missing, c.mode, 0, flags), c.createsMissing);
    EXPECT_EQ(TestPathExists(missing.path), c.createsMissing);
    // Also reached when the open failed, as it does for kFileModeRead; closing an entry that is
    // not open is allowed.
    handler(missing).Close(missing);

    const std::string existing = folder_.Path("existing" + std::to_string(c.mode));
    WriteTestFile(existing, "0123456789");
    FileEntry entry = EntryFor("existing" + std::to_string(c.mode));
    ASSERT_TRUE(handler(entry).Open(entry, c.mode, 0, flags));
    EXPECT_EQ(entry.handler, entry.attachedBy);
    EXPECT_EQ(entry.openFlags, flags);
    EXPECT_EQ(handler(entry).GetSize(entry), c.keepsContent ? 10u : 0u);

    const std::wstring wide = WidePath(existing);
    // The second opener offers all sharing itself, so a refusal has to come from the sharing that
    // the entry's own handle allows.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE reader = CreateFileW(wide.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(reader != INVALID_HANDLE_VALUE, c.othersMayRead);
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    HANDLE writer = CreateFileW(wide.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer != INVALID_HANDLE_VALUE, c.othersMayWrite);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_TRUE(handler(entry).Close(entry));
  }
}

TEST_F(FileIOTest, OpenFailuresRecordTheirError) {
  FileEntry missing = EntryFor("missing");
  EXPECT_FALSE(handler(missing).Open(missing, kFileModeRead, 0, kFileFlagSeekable));
  EXPECT_EQ(missing.error, kFileSystemErrorNotFound);
  EXPECT_EQ(handler(missing).GetLastError(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  // A failed open must leave no block behind, or the entry would pass for an open one.
  EXPECT_EQ(missing.handlerData[1], nullptr);
  EXPECT_FALSE(handler(missing).GetLastErrorText().empty());

  FileEntry noFolder = EntryFor("no/such/folder.txt");
  // kFileModeWrite creates a missing file but not a missing folder, so this fails as not found
  // too.
  EXPECT_FALSE(handler(noFolder).Open(noFolder, kFileModeWrite, 0, 0));
  EXPECT_EQ(noFolder.error, kFileSystemErrorNotFound);

  WriteTestFile(folder_.Path("held"), "x");
  HANDLE held =
      CreateFileW(WidePath(folder_.Path("held")).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  FileEntry entry = EntryFor("held");
  EXPECT_FALSE(handler(entry).Open(entry, kFileModeRead, 0, 0));
  EXPECT_EQ(entry.error, kFileSystemErrorAccessDenied);
  EXPECT_EQ(handler(entry).GetLastError(), static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
  CloseHandle(held);

  // The entry still carries access denied from the failed open. A successful one resets the
  // entry's error and also empties the stored error text.
  ASSERT_TRUE(handler(entry).Open(entry, kFileModeRead, 0, 0));
  EXPECT_EQ(entry.error, kFileSystemErrorNone);
  EXPECT_TRUE(handler(entry).GetLastErrorText().empty());
  handler(entry).Close(entry);
}

TEST_F(FileIOTest, OpenWithAnUnknownModeFailsAsNotSupported) {
  FileEntry entry = EntryFor("file");
  // A mode the handler does not know has to be turned down without creating the file.
  EXPECT_FALSE(handler(entry).Open(entry, 4, 0, kFileFlagSeekable));
  EXPECT_EQ(entry.error, kFileSystemErrorNotSupported);
  EXPECT_EQ(entry.handlerData[1], nullptr);
  EXPECT_FALSE(TestPathExists(entry.path));
}

TEST_F(FileIOTest, OpenOnAnOpenEntryKeepsItsFirstFlags) {
  FileEntry entry = EntryFor("file");
  ASSERT_TRUE(handler(entry).Open(entry, kFileModeWrite, 0, kFileFlagSeekable));
  void* block = entry.handlerData[1];
  // Opening an open entry succeeds without doing anything: the new mode and flags are ignored and
  // the same block stays in place, so a single Close is enough.
  EXPECT_TRUE(handler(entry).Open(entry, kFileModeRead, 0, 0));
  EXPECT_EQ(entry.openFlags, kFileFlagSeekable);
  EXPECT_EQ(entry.handlerData[1], block);
  EXPECT_TRUE(handler(entry).Close(entry));
  EXPECT_EQ(entry.handlerData[1], nullptr);
}

TEST_F(FileIOTest, CloseOfANeverOpenedEntrySucceedsAndRecordsNothing) {
  FileEntry entry = EntryFor("file");
  // Set beforehand so that an unchanged value proves Close did not record a success over it.
  entry.error = kFileSystemErrorOther;
  EXPECT_TRUE(handler(entry).Close(entry));
  EXPECT_EQ(entry.error, kFileSystemErrorOther);
}

TEST_F(FileIOTest, ReadsAndWritesMoveThePosition) {
  FileEntry entry = EntryFor("file");
  LocalFileSystemHandler& fs = handler(entry);
  ASSERT_TRUE(fs.Open(entry, kFileModeReadWrite, 0, kFileFlagSeekable));
  EXPECT_EQ(fs.GetPosition(entry), 0u);

  // Starts at 99 to show that an empty write, which counts as a success, still sets the count to
  // 0.
  uint64_t count = 99;
  EXPECT_TRUE(fs.Write(entry, 0, "", &count));
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(fs.Write(entry, 10, "0123456789", &count));
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(fs.GetPosition(entry), 10u);

  uint64_t offset = 4;
  // Writing at an offset moves the position as well, to 4 + 2 = 6, and the next read continues
  // from there.
  EXPECT_TRUE(fs.WriteAt(entry, &offset, 2, "ab", &count));
  EXPECT_EQ(fs.GetPosition(entry), 6u);

  char buffer[16] = {};
  // Asks for 16 bytes with 4 left between position 6 and the end at 10. A short read succeeds, and
  // the count tells how much arrived.
  EXPECT_TRUE(fs.Read(entry, 16, buffer, &count, 0));
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(fs.GetPosition(entry), 10u);

  // Reading at the end yields no bytes and counts as a failure. So does a read of zero bytes,
  // unlike a write of zero bytes.
  EXPECT_FALSE(fs.Read(entry, 4, buffer, &count, 0));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(fs.Read(entry, 0, buffer, &count, 0));

  offset = 2;
  EXPECT_TRUE(fs.ReadAt(entry, &offset, 4, buffer, &count, 0));
  // The file now holds "0123ab6789", so four bytes from offset 2 are "23ab" and the position ends
  // at 6.
  EXPECT_EQ(std::string(buffer, 4), "23ab");
  EXPECT_EQ(fs.GetPosition(entry), 6u);
  EXPECT_TRUE(fs.Close(entry));
  EXPECT_EQ(ReadTestFile(entry.path), "0123ab6789");
}

TEST_F(FileIOTest, SeekFollowsItsOriginAndStopsAtTheStart) {
  WriteTestFile(folder_.Path("file"), std::string(100, 'x'));
  FileEntry entry = EntryFor("file");
  LocalFileSystemHandler& fs = handler(entry);
  ASSERT_TRUE(fs.Open(entry, kFileModeRead, 0, kFileFlagSeekable));
  struct Case {
    int64_t offset;
    uint32_t origin;
    uint64_t expected;
  };
  // The cases depend on their order, each starting where the one before stopped. From 20, going
  // back 50 stops at 0; 30 forward gives 30; 10 before the end of 100 bytes gives 90. An origin of
  // 0 then leaves the position at 90 whatever the offset is.
  const Case cases[] = {
      {20, kSeekBegin, 20}, {-50, kSeekCurrent, 0}, {30, kSeekCurrent, 30}, {-10, kSeekEnd, 90},
      {7, 0, 90},           {-200, kSeekBegin, 0},
      // Sums past the int64 range stop at its end instead of wrapping below 0.
      {INT64_MAX, kSeekBegin, INT64_MAX}, {10, kSeekCurrent, INT64_MAX}, {INT64_MAX, kSeekEnd, INT64_MAX},
  };
  for (const Case& c : cases) {
    int64_t offset = c.offset;
    EXPECT_TRUE(fs.Seek(entry, &offset, c.origin));
    EXPECT_EQ(fs.GetPosition(entry), c.expected) << c.offset << " from " << c.origin;
  }
  fs.Close(entry);

  // Without kFileFlagSeekable the entry has no position: seeking fails, GetPosition returns all
  // bits set, and both kinds of read fail. A closed entry reports the same value.
  ASSERT_TRUE(fs.Open(entry, kFileModeRead, 0, 0));
  int64_t offset = 5;
  EXPECT_FALSE(fs.Seek(entry, &offset, kSeekBegin));
  EXPECT_EQ(fs.GetPosition(entry), ~uint64_t(0));
  char buffer[4];
  uint64_t count = 0;
  EXPECT_FALSE(fs.Read(entry, 4, buffer, &count, 0));
  uint64_t at = 0;
  EXPECT_FALSE(fs.ReadAt(entry, &at, 4, buffer, &count, 0));
  fs.Close(entry);
  EXPECT_EQ(fs.GetPosition(entry), ~uint64_t(0));
}

TEST_F(FileIOTest, AppendStartsAtTheEndAndNeedsSeekable) {
  WriteTestFile(folder_.Path("log"), std::string(100, 'a'));
  FileEntry entry = EntryFor("log");
  LocalFileSystemHandler& fs = handler(entry);
  ASSERT_TRUE(fs.Open(entry, kFileModeAppend, 0, kFileFlagSeekable));
  // An append open places the position after the existing 100 bytes, so the 10 new ones end at
  // 110.
  EXPECT_EQ(fs.GetPosition(entry), 100u);
  uint64_t count = 0;
  EXPECT_TRUE(fs.Write(entry, 10, "bbbbbbbbbb", &count));
  EXPECT_EQ(fs.GetPosition(entry), 110u);
  EXPECT_EQ(fs.GetSize(entry), 110u);
  fs.Close(entry);

  FileEntry created = EntryFor("created");
  // Append has to know where the end is and is refused without kFileFlagSeekable. The refusal
  // comes after the file was created: it stays on disk while the entry holds no block.
  EXPECT_FALSE(fs.Open(created, kFileModeAppend, 0, 0));
  EXPECT_EQ(created.handlerData[1], nullptr);
  EXPECT_TRUE(TestPathExists(created.path));
  EXPECT_EQ(created.error, kFileSystemErrorNotSupported);
  EXPECT_EQ(fs.GetLastError(), static_cast<uint32_t>(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(fs.GetLastErrorText().empty());
}

// Without kFileFlagSeekable every write goes to the end of the file, also
// when the write takes several platform calls.
TEST_F(FileIOTest, NonSeekableWritesAppendEveryChunk) {
  WriteTestFile(folder_.Path("file"), "start-");
  FileEntry entry = EntryFor("file");
  ASSERT_TRUE(handler(entry).Open(entry, kFileModeReadWrite, 0, 0));
  ChunkingHandler chunking;
  // For such an entry this is the value with all bits set, which WriteFile takes as "append to the
  // end". It has to stay as it is between chunks: adding the 3 bytes just written would wrap it to
  // 2 and put the next chunk inside the old content.
  uint64_t offset = handler(entry).GetPosition(entry);
  uint64_t count = 0;
  // Ten bytes in chunks of 3 take four platform calls, of 3, 3, 3 and 1 bytes, and the count
  // covers them all.
  EXPECT_TRUE(chunking.WriteCore(entry, &offset, 10, "0123456789", &count, 3));
  EXPECT_EQ(count, 10u);
  uint64_t written = 0;
  EXPECT_TRUE(handler(entry).Write(entry, 3, "end", &written));
  handler(entry).Close(entry);
  EXPECT_EQ(ReadTestFile(entry.path), "start-0123456789end");
}

TEST_F(FileIOTest, TransfersSplitIntoChunksKeepTheirOffsets) {
  FileEntry entry = EntryFor("file");
  ASSERT_TRUE(handler(entry).Open(entry, kFileModeReadWrite, 0, kFileFlagSeekable));
  ChunkingHandler chunking;
  uint64_t offset = 0;
  uint64_t count = 0;
  EXPECT_TRUE(chunking.WriteCore(entry, &offset, 10, "0123456789", &count, 4));
  offset = 3;
  // Five bytes in chunks of 2 go to offsets 3, 5 and 7, turning the content into "012abcde89".
  EXPECT_TRUE(chunking.WriteCore(entry, &offset, 5, "abcde", &count, 2));
  char buffer[10] = {};
  offset = 1;
  // Nine bytes from offset 1 also end in a partial chunk: four of 2 bytes, then one of 1.
  EXPECT_TRUE(chunking.ReadCore(entry, &offset, 9, buffer, &count, 2));
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(std::string(buffer, 9), "12abcde89");
  handler(entry).Close(entry);
}

TEST_F(FileIOTest, TruncateSetsTheEndButNotThePosition) {
  FileEntry entry = EntryFor("file");
  LocalFileSystemHandler& fs = handler(entry);
  uint64_t size = 4;
  // Truncating needs an open file; on an entry that is not open it fails.
  EXPECT_FALSE(fs.Truncate(entry, &size));
  ASSERT_TRUE(fs.Open(entry, kFileModeReadWrite, 0, kFileFlagSeekable));
  uint64_t count = 0;
  fs.Write(entry, 10, "0123456789", &count);
  EXPECT_TRUE(fs.Truncate(entry, &size));
  EXPECT_EQ(fs.GetSize(entry), 4u);
  // The position stays at 10 although the file now ends at 4.
  EXPECT_EQ(fs.GetPosition(entry), 10u);
  // Truncate can lengthen a file too, and the two added bytes read as zero.
  size = 6;
  EXPECT_TRUE(fs.Truncate(entry, &size));
  fs.Close(entry);
  // The length is given explicitly because the string would otherwise end at the first zero byte.
  EXPECT_EQ(ReadTestFile(entry.path), std::string("0123\0\0", 6));
}

TEST_F(FileIOTest, GetSizeOfAClosedEntryAsksThePath) {
  WriteTestFile(folder_.Path("file"), "12345");
  FileEntry entry = EntryFor("file");
  EXPECT_EQ(handler(entry).GetSize(entry), 5u);
  FileEntry missing = EntryFor("missing");
  // A missing file has size 0 just like an empty one, so the entry's error is what tells them
  // apart.
  EXPECT_EQ(handler(missing).GetSize(missing), 0u);
  EXPECT_EQ(missing.error, kFileSystemErrorNotFound);
}

TEST_F(FileIOTest, CloseAndReopenStartsTheFileAfresh) {
  WriteTestFile(folder_.Path("file"), "old content");
  FileEntry entry = EntryFor("file");
  LocalFileSystemHandler& fs = handler(entry);
  ASSERT_TRUE(fs.Open(entry, kFileModeRead, 0, 0));
  // The entry was open for reading without flags. Afterwards it is seekable and the old content is
  // gone.
  EXPECT_TRUE(fs.CloseAndReopen(entry, 0));
  EXPECT_EQ(entry.openFlags, kFileFlagSeekable);
  EXPECT_EQ(fs.GetSize(entry), 0u);
  // With 8 the call succeeds as well, but the entry is closed afterwards.
  EXPECT_TRUE(fs.CloseAndReopen(entry, 8));
  EXPECT_EQ(entry.handlerData[1], nullptr);
}

namespace {
struct Completion {
  // Atomic because the callback runs on the queue's worker while the test thread reads the count.
  std::atomic<int> calls{0};
  uint64_t bytes = 0;
  uint8_t status = 0xFF;
  // A manual-reset event stays signalled, so the wait succeeds even if the callback ran before the
  // wait began.
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~Completion() { CloseHandle(done); }
};
void Complete(uint64_t bytes, uint8_t status, void* userData) {
  Completion* completion = static_cast<Completion*>(userData);
  completion->bytes = bytes;
  completion->status = status;
  ++completion->calls;
  // Has to come last: the results must be in place when the waiting test wakes up, and the test
  // may destroy the Completion from then on.
  SetEvent(completion->done);
}
}  // namespace

// Through the file system's read queue: each request completes once, on its
// worker, with the status its read earned.
TEST_F(FileIOTest, ReadAsyncCompletesEachRequestOnce) {
  WriteTestFile(folder_.Path("file"), std::string(60, 'r'));
  FileEntry entry = EntryFor("file");
  LocalFileSystemHandler& fs = handler(entry);
  // Holds the largest request in the table, 100 bytes, though the file has just 60.
  char buffer[100];
  struct Case {
    uint16_t openFlags;
    uint64_t offset;
    uint64_t size;
    uint32_t flags;
    uint64_t bytes;
    uint8_t status;
    bool logged;
  };
  // The callback comes even when nothing can be read: without kFileFlagAsyncReads, with size 0, or
  // from offset 80 in a file of 60 bytes. Asking for 100 bytes delivers 60 either way; the
  // request's flag decides between truncated and failed, and just the failed one prints the
  // message.
  const Case cases[] = {
      {0, 0, 10, 0, 0, kAsyncReadFailed, false},
      {kFileFlagAsyncReads, 0, 10, 0, 10, kAsyncReadComplete, false},
      {kFileFlagAsyncReads, 0, 100, kFileReadAsyncAllowTruncation, 60, kAsyncReadTruncated, false},
      {kFileFlagAsyncReads, 0, 100, 0, 60, kAsyncReadFailed, true},
      {kFileFlagAsyncReads, 0, 0, 0, 0, kAsyncReadFailed, false},
      {kFileFlagAsyncReads, 80, 10, 0, 0, kAsyncReadFailed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " size " << c.size << " flags " << c.flags);
    ASSERT_TRUE(fs.Open(entry, kFileModeRead, 0, c.openFlags));
    Completion completion;
    AsyncReadRequest request = {c.offset, c.size, buffer, Complete, &completion, c.flags, 0};
    StdoutCapture capture;
    fs.ReadAsync(entry, request);
    // Buffer, request and completion are locals that the worker uses, so the test waits for the
    // callback before it goes on. The limit of 30 seconds keeps a lost callback from hanging the
    // run.
    ASSERT_EQ(WaitForSingleObject(completion.done, 30000), WAIT_OBJECT_0);
    const std::string printed = capture.Finish();
    EXPECT_EQ(completion.calls.load(), 1);
    EXPECT_EQ(completion.bytes, c.bytes);
    EXPECT_EQ(completion.status, c.status);
    EXPECT_EQ(printed.find("Truncation was encountered which is not allowed if kFileReadAsyncAllowTruncation is "
                           "not specified - " +
                           std::string(entry.path)) != std::string::npos,
              c.logged)
        << printed;
    fs.Close(entry);
  }
}

TEST_F(FileIOTest, EachThreadSeesOnlyTheErrorItRecorded) {
  FileEntry missing = EntryFor("missing");
  LocalFileSystemHandler& fs = handler(missing);
  EXPECT_FALSE(fs.Open(missing, kFileModeRead, 0, 0));
  EXPECT_EQ(fs.GetLastError(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  // Starts at 99 so that the 0 expected below must have been read by the other thread, which had
  // recorded no error yet.
  uint32_t seenByOther = 99;
  std::thread other([&] {
    seenByOther = fs.GetLastError();
    SetLastError(ERROR_ACCESS_DENIED);
    // Passing false records the platform's current error for this thread. If the record were
    // shared, the first thread would find access denied afterwards.
    fs.StoreLastError(false);
  });
  // Joining first makes the other thread's write to seenByOther visible here.
  other.join();
  EXPECT_EQ(seenByOther, 0u);
  EXPECT_EQ(fs.GetLastError(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  // Passing true records a success, which returns 0 and clears this thread's earlier error along
  // with its text.
  EXPECT_EQ(fs.StoreLastError(true), 0u);
  EXPECT_TRUE(fs.GetLastErrorText().empty());
}
