/*
 * Checks how crash reports are stored on disk and taken back for upload: a report file plus a
 * .meta sidecar holding a header, a digest of the report and a project id. CachedReportFiles works
 * at a fixed path in a test folder, changes or locks one of the two files, and looks at the status
 * that a read or delete returns. CachedReportFolder uses the process-wide cache root, where names
 * are picked automatically, so its set-up empties that folder first. A successful read keeps the
 * report held through its CachedReport until deletion or the end of the record, and several tests
 * depend on that.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CachedReportStore.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CloudReportCache.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CrashReportJson.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/ReportDigest.h"
#include "Runtime/Strings/StringConversions.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TestCrashReportsRoot.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string Hex(const uint8_t* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// Reads in the machine's own byte order, little-endian on Windows. The offset is not checked: four
// bytes must exist there.
uint32_t UInt32At(const Bytes& bytes, size_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

void PutUInt32(Bytes& bytes, size_t offset, uint32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }

// Window bits of 15 + 16 make zlib accept a gzip wrapper and nothing else. The whole input is
// inflated in one call into 1 MiB, so longer output, like damaged or truncated input, ends without
// Z_STREAM_END and gives an empty string.
std::string Gunzip(const Bytes& compressed) {
  z_stream stream = {};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return "";
  std::string out(1 << 20, '\0');
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int state = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return state == Z_STREAM_END ? out : "";
}

class CachedReportFiles : public testing::Test {
 protected:
  std::wstring ReportPath() const { return folder_.Child(L"cache\\CrashReport2024-01-31_235959123.json.gz"); }
  std::wstring SidecarPath() const { return folder_.Child(L"cache\\CrashReport2024-01-31_235959123.json.meta"); }
  // A failed assertion here leaves this helper but not the test that called it.
  void WriteValidReport(const char* projectId = "project-1") {
    ASSERT_EQ(WriteCachedReport(report_, ReportPath(), projectId), kReportOk);
  }

  TestFolder folder_;
  // Starts with the two gzip magic bytes but is no gzip stream. The store takes it as plain bytes,
  // so these tests need no compression.
  const Bytes report_ = ToBytes("\x1f\x8b report bytes as cached");
};

TEST(ReportDigest, PadsToFourBytesThenAddsTheTrailer) {
  // Expected values: Python's hashlib.md5 over the padded bytes and the
  // trailer "KorvoCrashReportDigestTrailer v1".
  struct Case {
    const char* content;
    const char* md5;
  };
  // The lengths cover input that needs padding (5 bytes grow to 8), input that is already a
  // multiple of four (8 bytes) and no input.
  const Case cases[] = {{"abcde", "256ef524b7d4e4568fb79cd221f3579a"},
                        {"abcdefgh", "8229e2235f8b452e765a205549e0610b"},
                        {"", "f5fdf452a20581be72a3d2d29ec79184"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const Bytes bytes = ToBytes(c.content);
    uint8_t digest[kReportDigestSize];
    // For the empty case data() may be null, so the digest has to work from the size of 0.
    ASSERT_TRUE(ComputeReportDigest(bytes.data(), bytes.size(), digest));
    EXPECT_EQ(Hex(digest, sizeof(digest)), c.md5);
  }
}

TEST(CachedReportPaths, SidecarReplacesTheLastExtension) {
  EXPECT_EQ(GetSidecarPath(L"C:\\c\\CrashReport2024-01-31_235959123.json.gz"),
            L"C:\\c\\CrashReport2024-01-31_235959123.json.meta");
  // Without a dot there is nothing to replace and .meta is appended.
  EXPECT_EQ(GetSidecarPath(L"C:\\c\\report"), L"C:\\c\\report.meta");
  // The last dot is looked for in the whole path, so a folder's dot counts when the file name has
  // none.
  EXPECT_EQ(GetSidecarPath(L"C:\\dir.x\\report"), L"C:\\dir.meta");
}

// The ids pass with letters, digits, dots, underscores and hyphens. Of the names made of dots, "."
// and ".." are refused because they mean folders in a path, while "..." and ".a" are ordinary
// names.
TEST(CachedReportPaths, OnlyPlainProjectIdsAreAllowed) {
  for (const char* id : {"a", "0123456789abcdef0123456789abcdef0123", "my.project_id-2", "...", ".a"}) {
    EXPECT_TRUE(IsPlainProjectId(id)) << id;
  }
  for (const char* id : {"", ".", "..", "../x", "a/b", "a\\b", "a b", "a?b", "a#b", "a%2e", "\xc3\xa9"}) {
    EXPECT_FALSE(IsPlainProjectId(id)) << id;
  }
}

TEST_F(CachedReportFiles, WrittenReportReadsBackWithItsProjectId) {
  WriteValidReport("0123456789abcdef0123456789abcdef0123");
  EXPECT_EQ(ReadFileBytes(ReportPath()), report_);

  const Bytes meta = ReadFileBytes(SidecarPath());
  // The layout adds up to 65 bytes: magic 4, size 4, version 4, digest 16, then 37 for the id and
  // its NUL. The size field counts the whole sidecar, itself included.
  ASSERT_EQ(meta.size(), 65u);
  EXPECT_EQ(std::string(meta.begin(), meta.begin() + 4), "KCRM");
  EXPECT_EQ(UInt32At(meta, 4), 65u);
  EXPECT_EQ(UInt32At(meta, 8), 0x300u);
  uint8_t digest[kReportDigestSize];
  ASSERT_TRUE(ComputeReportDigest(report_.data(), report_.size(), digest));
  EXPECT_EQ(Hex(meta.data() + 12, 16), Hex(digest, 16));
  // This id has 36 characters, the longest that leaves room for the NUL at offset 64.
  EXPECT_EQ(std::string(meta.begin() + 28, meta.begin() + 64), "0123456789abcdef0123456789abcdef0123");
  EXPECT_EQ(meta[64], 0);

  CachedReport read;
  ASSERT_EQ(ReadCachedReport(ReportPath(), read), kReportOk);
  EXPECT_EQ(read.bytes, report_);
  EXPECT_EQ(read.projectId, StringView("0123456789abcdef0123456789abcdef0123"));
}

TEST_F(CachedReportFiles, WriteRefusesWhatCouldNeverBeDelivered) {
  EXPECT_EQ(WriteCachedReport(Bytes(), ReportPath(), "p"), kReportMissingReport);
  EXPECT_EQ(WriteCachedReport(report_, ReportPath(), ""), kReportEmptyProjectId);
  EXPECT_EQ(WriteCachedReport(report_, ReportPath(), "../other"), kReportWriteFailed);
  // 37 characters fill the id field and leave no room for the NUL, so the id is refused rather
  // than cut.
  EXPECT_EQ(WriteCachedReport(report_, ReportPath(), std::string(37, 'a').c_str()), kReportWriteFailed);
  // A refusal must come without leftovers: neither half of the pair may exist afterwards.
  EXPECT_FALSE(PathExists(ReportPath()));
  EXPECT_FALSE(PathExists(SidecarPath()));
}

// Another crash's report under the same name is never replaced.
TEST_F(CachedReportFiles, ExistingReportIsNotOverwritten) {
  WriteValidReport();
  // Taken before the refused write, to show that the sidecar of the first report is left as it was
  // too.
  const Bytes sidecar = ReadFileBytes(SidecarPath());
  EXPECT_EQ(WriteCachedReport(ToBytes("other"), ReportPath(), "other"), kReportWriteFailed);
  // The status is the same as for a refused project id; the last error is what tells that the name
  // was taken. It has to be read before another Windows call replaces it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(ReadFileBytes(ReportPath()), report_);
  EXPECT_EQ(ReadFileBytes(SidecarPath()), sidecar);
}

// Upload mode can't send a report without its sidecar, so none is kept.
TEST_F(CachedReportFiles, ReportWhoseSidecarCannotBeWrittenIsDeleted) {
  ASSERT_TRUE(CreateDirectoryW(folder_.Child(L"cache").c_str(), nullptr));
  // A folder at the sidecar's path makes creating that file fail while the report itself can still
  // be written.
  ASSERT_TRUE(CreateDirectoryW(SidecarPath().c_str(), nullptr));
  StdoutCapture capture;
  EXPECT_EQ(WriteCachedReport(report_, ReportPath(), "project-1"), kReportWriteFailed);
  const std::string output = capture.Finish();
  EXPECT_FALSE(PathExists(ReportPath()));
  // rfind with position 0 tests for a prefix. The error number is left out of the comparison.
  EXPECT_EQ(output.rfind("Failed to write the sidecar \"" + StdWideToUTF8(SidecarPath()) + "\" (error ", 0), 0u)
      << output;
  EXPECT_NE(output.find("); the report was deleted\n"), std::string::npos) << output;
}

TEST_F(CachedReportFiles, ReadChecksInOrder) {
  struct Case {
    const char* name;
    void (*change)(Bytes& meta);
    uint32_t status;
  };
  // The cases start from a valid 65-byte sidecar and change one thing, or two to show which check
  // comes first. The version is judged by its low 16 bits: 0x10300 passes because they are 0x300,
  // although the whole number is larger than the refused 0x301.
  const Case cases[] = {
      {"unchanged", [](Bytes&) {}, kReportOk},
      {"empty sidecar", [](Bytes& m) { m.clear(); }, kReportMetadataCorrupt},
      {"64 bytes", [](Bytes& m) { m.resize(64); }, kReportMetadataCorrupt},
      {"wrong magic", [](Bytes& m) { m[3] = 'X'; }, kReportMetadataCorrupt},
      {"size field 66 in 65 bytes", [](Bytes& m) { PutUInt32(m, 4, 66); }, kReportMetadataCorrupt},
      {"66 bytes saying 66",
       [](Bytes& m) {
         // A longer sidecar is accepted as long as the size field agrees with the real length.
         m.push_back(0);
         PutUInt32(m, 4, 66);
       },
       kReportOk},
      {"5000 bytes saying 5000",
       [](Bytes& m) {
         // Here the size field agrees as well, so it is the length itself that is refused.
         m.resize(5000);
         PutUInt32(m, 4, 5000);
       },
       kReportMetadataCorrupt},
      {"version 0x301", [](Bytes& m) { PutUInt32(m, 8, 0x301); }, kReportUnknownVersion},
      {"version 0x10300", [](Bytes& m) { PutUInt32(m, 8, 0x10300); }, kReportOk},
      {"older version 0x200", [](Bytes& m) { PutUInt32(m, 8, 0x200); }, kReportOk},
      {"wrong digest", [](Bytes& m) { m[12] ^= 1; }, kReportCorrupt},
      {"empty id and wrong digest",
       [](Bytes& m) {
         // Both the digest and the id are bad now. The expected status is the one for the id, so
         // the id is checked before the digest.
         m[12] ^= 1;
         m[28] = 0;
       },
       kReportEmptyProjectId},
      {"id ..", [](Bytes& m) { std::memcpy(m.data() + 28, "..\0", 3); }, kReportMetadataCorrupt},
      {"id with a slash", [](Bytes& m) { std::memcpy(m.data() + 28, "a/../b\0", 7); }, kReportMetadataCorrupt},
      {"id without terminator up to the end",
       [](Bytes& m) { std::memset(m.data() + 28, 'a', m.size() - 28); },
       kReportOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writing never replaces a report, so the one from the previous case has to go first. The old
    // sidecar can stay, as the write replaces it.
    DeleteFileW(ReportPath().c_str());
    WriteValidReport();
    Bytes meta = ReadFileBytes(SidecarPath());
    c.change(meta);
    WriteFileBytes(SidecarPath(), meta);
    // A new record per case: its end releases the report, which could not be deleted for the next
    // case while held.
    CachedReport read;
    EXPECT_EQ(ReadCachedReport(ReportPath(), read), c.status);
    // The bytes are handed out only when every check passed, so a caller can't pick up a report
    // that failed one.
    EXPECT_EQ(read.bytes.empty(), c.status != kReportOk);
  }
}

TEST_F(CachedReportFiles, MissingOrChangedReportFailsItsCheck) {
  WriteValidReport();
  Bytes changed = report_;
  // One flipped bit keeps the size the same, so the digest is what has to notice it.
  changed.back() ^= 1;
  WriteFileBytes(ReportPath(), changed);
  CachedReport read;
  EXPECT_EQ(ReadCachedReport(ReportPath(), read), kReportCorrupt);

  // An existing but empty report counts as corrupt, not as missing.
  WriteFileBytes(ReportPath(), Bytes());
  EXPECT_EQ(ReadCachedReport(ReportPath(), read), kReportCorrupt);

  DeleteFileW(ReportPath().c_str());
  EXPECT_EQ(ReadCachedReport(ReportPath(), read), kReportMissingReport);

  // Past the bound the report is refused by its size, never read whole (a
  // sparse file: nothing is written).
  HANDLE huge =
      CreateFileW(ReportPath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(huge, INVALID_HANDLE_VALUE);
  LARGE_INTEGER end;
  // One byte past the bound, the smallest size that must be refused.
  end.QuadPart = static_cast<LONGLONG>(kMaxCachedReportBytes + 1);
  EXPECT_TRUE(SetFilePointerEx(huge, end, nullptr, FILE_BEGIN) && SetEndOfFile(huge));
  CloseHandle(huge);
  EXPECT_EQ(ReadCachedReport(ReportPath(), read), kReportMissingReport);
  DeleteFileW(ReportPath().c_str());

  // With the right report back in place, the sidecar is the one thing missing.
  WriteFileBytes(ReportPath(), report_);
  DeleteFileW(SidecarPath().c_str());
  EXPECT_EQ(ReadCachedReport(ReportPath(), read), kReportMissingMetadata);
}

TEST_F(CachedReportFiles, FilesHeldByAnotherHandlerAreNotRead) {
  WriteValidReport();
  CachedReport read;
  for (const std::wstring& path : {ReportPath(), SidecarPath()}) {
    // A share mode of 0 keeps others from opening the file until this handle is closed. The read
    // reports a file it can't open the same way as a missing one.
    HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadCachedReport(ReportPath(), read), path == ReportPath() ? kReportMissingReport
                                                                          : kReportMissingMetadata);
    CloseHandle(held);
  }
  // Once both handles are closed the same record can be read into, so the failed reads left
  // nothing that blocks it.
  EXPECT_EQ(ReadCachedReport(ReportPath(), read), kReportOk);
}

// A report read for upload stays held until it is deleted: a second
// upload copy running at the same time can't read it, so it is posted once.
TEST_F(CachedReportFiles, ReadReportIsHeldUntilItsDeletion) {
  WriteValidReport();
  CachedReport first;
  ASSERT_EQ(ReadCachedReport(ReportPath(), first), kReportOk);
  CachedReport second;
  // The report is still on disk, but the hold of the first record makes it look missing to the
  // second.
  EXPECT_EQ(ReadCachedReport(ReportPath(), second), kReportMissingReport);
  EXPECT_TRUE(second.bytes.empty());
  // Deleting needs the record as well as the path, because the record owns the open file and gives
  // it up here.
  EXPECT_EQ(DeleteCachedReport(ReportPath(), first), kReportOk);
  EXPECT_FALSE(first.file.valid());
  EXPECT_FALSE(PathExists(ReportPath()));
  EXPECT_FALSE(PathExists(SidecarPath()));

  // A report that is not deleted (no upload, or --no-delete) is let go
  // with its record.
  WriteValidReport();
  {
    CachedReport kept;
    ASSERT_EQ(ReadCachedReport(ReportPath(), kept), kReportOk);
  }
  EXPECT_EQ(ReadCachedReport(ReportPath(), second), kReportOk);
}

TEST_F(CachedReportFiles, DeleteRemovesTheSidecarOnlyAfterTheReport) {
  WriteValidReport();
  CachedReport read;
  ASSERT_EQ(ReadCachedReport(ReportPath(), read), kReportOk);
  // The hold covers the report but not the sidecar, which can be removed from outside in the
  // meantime. The report is still deleted then, and the status tells that its sidecar was gone.
  DeleteFileW(SidecarPath().c_str());
  EXPECT_EQ(DeleteCachedReport(ReportPath(), read), kReportMissingMetadata);
  EXPECT_FALSE(PathExists(ReportPath()));

  // A report that can't be deleted keeps its sidecar, so a later run still
  // sends it instead of finding it without metadata.
  WriteValidReport();
  ASSERT_EQ(ReadCachedReport(ReportPath(), read), kReportOk);
  // Windows refuses to delete a read-only file, which makes the first of the two deletions fail.
  ASSERT_TRUE(SetFileAttributesW(ReportPath().c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(DeleteCachedReport(ReportPath(), read), kReportMissingReport);
  SetFileAttributesW(ReportPath().c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(PathExists(SidecarPath()));
  // Reading again works, so the failed deletion did not keep the report held.
  EXPECT_EQ(ReadCachedReport(ReportPath(), read), kReportOk);
}

// The cache folder of this test process, emptied by every test.
class CachedReportFolder : public testing::Test {
 protected:
  void SetUp() override {
    // Must come before the removal: if the root were not the test one, remove_all would empty a
    // real cache folder. A fatal failure in SetUp also skips the test body.
    ASSERT_EQ(GetCrashReportsRoot(), UseTestCrashReportsRoot());
    std::error_code ignored;
    // The error code overload does not throw on failure, and a missing folder is no error.
    std::filesystem::remove_all(std::filesystem::path(GetCachedReportsFolder()), ignored);
  }
};

TEST_F(CachedReportFolder, FolderIsInTheRoot) {
  EXPECT_EQ(GetCachedReportsFolder(), UseTestCrashReportsRoot() + L"\\Korvo\\CrashReports\\");
  EXPECT_TRUE(FindCrashReports().empty());
  // CreateDirectoryW makes one level at a time, so the parent comes first. The result is not
  // checked because the folder may exist already.
  CreateDirectoryW((UseTestCrashReportsRoot() + L"\\Korvo").c_str(), nullptr);
  CreateDirectoryW(GetCachedReportsFolder().c_str(), nullptr);
  EXPECT_TRUE(FindCrashReports().empty());
}

TEST_F(CachedReportFolder, CloudReportsAreCachedAsGzipJsonUnderNewNames) {
  CrashReport report;
  report.appid = "project-7";
  report.name = "Demo";
  // The same report is cached three times in a row, so the calls may well fall into one
  // millisecond and still need three names.
  ASSERT_TRUE(WriteCloudCrashReport(report));
  ASSERT_TRUE(WriteCloudCrashReport(report));
  ASSERT_TRUE(WriteCloudCrashReport(report));
  // Neither a folder nor another file counts as a report.
  CreateDirectoryW((GetCachedReportsFolder() + L"folder.json.gz").c_str(), nullptr);
  WriteFileBytes(GetCachedReportsFolder() + L"notes.txt", ToBytes("x"));

  const std::vector<std::wstring> reports = FindCrashReports();
  ASSERT_EQ(reports.size(), 3u);
  for (const std::wstring& path : reports) {
    ASSERT_EQ(path.rfind(GetCachedReportsFolder() + L"CrashReport", 0), 0u);
    CachedReport read;
    ASSERT_EQ(ReadCachedReport(path, read), kReportOk);
    EXPECT_EQ(read.projectId, StringView("project-7"));
    // Gunzip gives an empty string on failure, so this also fails for a report that is not
    // complete gzip data.
    EXPECT_EQ(Gunzip(read.bytes), SerializeCrashReport(report).ToStd());
  }
  EXPECT_NE(reports[0], reports[1]);
}

// Reports cached in one millisecond share their stem; a name taken by
// another handler's report is skipped the same way.
TEST_F(CachedReportFolder, TakenNamesGetTheNextNumber) {
  // A fixed stem instead of one made from the clock, so the name clash happens on every run.
  const std::wstring stem = GetCachedReportsFolder() + L"CrashReport2024-01-31_235959123";
  const Bytes report = ToBytes("\x1f\x8b first");
  ASSERT_TRUE(CacheReportUnderFreeName(report, stem, "project-1"));
  ASSERT_TRUE(CacheReportUnderFreeName(ToBytes("\x1f\x8b second"), stem, "project-1"));
  EXPECT_EQ(ReadFileBytes(stem + L".json.gz"), report);
  EXPECT_EQ(ReadFileBytes(stem + L"_1.json.gz"), ToBytes("\x1f\x8b second"));

  // With _2 taken by a file and _3 by a folder, the search has to pass both and end at _4.
  WriteFileBytes(stem + L"_2.json.gz", ToBytes("another handler's"));
  CreateDirectoryW((stem + L"_3.json.gz").c_str(), nullptr);
  ASSERT_TRUE(CacheReportUnderFreeName(report, stem, "project-1"));
  EXPECT_EQ(ReadFileBytes(stem + L"_2.json.gz"), ToBytes("another handler's"));
  CachedReport read;
  EXPECT_EQ(ReadCachedReport(stem + L"_4.json.gz", read), kReportOk);
  EXPECT_EQ(read.bytes, report);
}

TEST_F(CachedReportFolder, ReportWithoutProjectIdIsNotCached) {
  // A new report has an empty appid, and that is the project id under which it would be cached.
  CrashReport report;
  EXPECT_FALSE(WriteCloudCrashReport(report));
  EXPECT_TRUE(FindCrashReports().empty());
}

}  // namespace
