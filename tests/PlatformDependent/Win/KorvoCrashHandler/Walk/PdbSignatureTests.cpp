/*
 * Builds small PE images in memory, writes them to a temporary folder and checks what
 * ReadPdbSignature finds in them and what it prints. ImageBuilder lays out the headers, the debug
 * directory and the records; ReadQuietly runs the reader with standard output captured, so that a
 * test can compare messages as well as results. One test reads a well-formed image, one cuts or
 * patches a good image, and the last reads a real library beside the test program.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/PdbSignature.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Strings/StringConversions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestFolder.h"

namespace {

// A minimal PE32+ image: headers, one section holding the debug directory
// and the CodeView records it points at.
class ImageBuilder {
 public:
  // The headers must end before kSectionOffset: 0x80 plus 24 bytes of signature and file header,
  // 240 of optional header and 40 of section header ends at 432, below 512.
  static constexpr uint32_t kNtOffset = 0x80;
  static constexpr uint32_t kSectionOffset = 0x200;
  static constexpr uint32_t kSectionRva = 0x1000;

  struct DebugEntry {
    uint32_t type;
    std::vector<uint8_t> data;
  };

  // Puts the debug directory at the start of the section and the records behind it in entry order,
  // unpadded. The image starts at full header size and zeroed, because Put only overwrites bytes
  // that exist; header fields not set here stay zero.
  std::vector<uint8_t> Build(const std::vector<DebugEntry>& entries) const {
    std::vector<uint8_t> image(kSectionOffset);
    Put<uint16_t>(image, 0, 0x5A4D);
    Put<uint32_t>(image, 60, kNtOffset);
    Put<uint32_t>(image, kNtOffset, 0x00004550);
    IMAGE_FILE_HEADER file{};
    file.Machine = IMAGE_FILE_MACHINE_AMD64;
    file.NumberOfSections = 1;
    file.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER64);
    Put(image, kNtOffset + 4, file);
    IMAGE_OPTIONAL_HEADER64 optional{};
    optional.Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    optional.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
    optional.SizeOfHeaders = kSectionOffset;
    optional.SectionAlignment = 0x1000;
    optional.FileAlignment = 0x200;
    optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG].VirtualAddress = kSectionRva;
    optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG].Size =
        static_cast<DWORD>(entries.size() * sizeof(IMAGE_DEBUG_DIRECTORY));

    std::vector<uint8_t> section(entries.size() * sizeof(IMAGE_DEBUG_DIRECTORY));
    for (size_t i = 0; i < entries.size(); ++i) {
      IMAGE_DEBUG_DIRECTORY entry{};
      entry.Type = entries[i].type;
      entry.SizeOfData = static_cast<DWORD>(entries[i].data.size());
      // The record goes to the current end of the section, so its file offset is taken before the
      // insert. With one entry the directory takes 28 bytes and the record starts at 512 + 28 =
      // 540.
      entry.PointerToRawData = static_cast<DWORD>(kSectionOffset + section.size());
      // The address is worked out anew on each pass, since the insert below may move the vector's
      // storage.
      std::memcpy(section.data() + i * sizeof(entry), &entry, sizeof(entry));
      section.insert(section.end(), entries[i].data.begin(), entries[i].data.end());
    }
    // Pads to the file alignment: a 28-byte directory and a 38-byte record make 66 bytes, which
    // become 512.
    section.resize((section.size() + 0x1FF) & ~size_t{0x1FF});
    optional.SizeOfImage = kSectionRva + static_cast<DWORD>(section.size());
    // Written only now because SizeOfImage depends on the padded section.
    Put(image, kNtOffset + 24, optional);
    IMAGE_SECTION_HEADER header{};
    std::memcpy(header.Name, ".rdata", 6);
    header.Misc.VirtualSize = static_cast<DWORD>(section.size());
    header.VirtualAddress = kSectionRva;
    header.SizeOfRawData = static_cast<DWORD>(section.size());
    header.PointerToRawData = kSectionOffset;
    Put(image, kNtOffset + 24 + sizeof(optional), header);
    image.insert(image.end(), section.begin(), section.end());
    return image;
  }

  // Lays out the signature (4 bytes), GUID (16), age (4) and the path with its NUL. The GUID bytes
  // all differ, so a misplaced one shows in the formatted id.
  static std::vector<uint8_t> Rsds(const char* path, uint32_t age) {
    std::vector<uint8_t> data(24);
    Put<uint32_t>(data, 0, 0x53445352);
    for (int i = 0; i < 16; ++i) data[4 + i] = static_cast<uint8_t>(0x10 + i);
    Put<uint32_t>(data, 20, age);
    data.insert(data.end(), path, path + strlen(path) + 1);
    return data;
  }

  // The vector must already hold offset + sizeof(T) bytes; nothing grows here.
  template <typename T>
  static void Put(std::vector<uint8_t>& bytes, size_t offset, const T& value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(value));
  }
};

// The first three GUID fields are little-endian numbers, so bytes 10 11 12 13 print as 13121110
// and 14 15 as 1514, while the last eight bytes keep their order. The age follows in lower-case
// hex without padding: 42 gives 2a.
constexpr char kExpectedId[] = "131211101514171618191A1B1C1D1E1F2a";

PdbSignature ReadQuietly(const std::wstring& path, std::string* printed = nullptr) {
  StdoutCapture capture;
  PdbSignature signature = ReadPdbSignature(StdWideToUTF8(path).c_str());
  const std::string text = capture.Finish();
  if (printed != nullptr) *printed = text;
  return signature;
}

TEST(PdbSignature, FindsTheFirstRsdsCodeViewEntry) {
  TestFolder folder;
  const std::wstring path = folder.Child(L"game.dll");
  const ImageBuilder builder;
  // A non-CodeView entry and an entry of another CodeView kind come first;
  // the path keeps its percent signs.
  std::vector<uint8_t> nb10 = ImageBuilder::Rsds("C:\\old.pdb", 1);
  // Only the signature changes; the rest stays a well-formed record, so the signature alone must
  // make the reader pass it over.
  std::memcpy(nb10.data(), "NB10", 4);
  WriteFileBytes(path, builder.Build({{IMAGE_DEBUG_TYPE_MISC, {1, 2, 3, 4}},
                                      {IMAGE_DEBUG_TYPE_CODEVIEW, nb10},
                                      {IMAGE_DEBUG_TYPE_CODEVIEW, ImageBuilder::Rsds("C:\\b\\%s%n.pdb", 42)}}));
  const PdbSignature signature = ReadQuietly(path);
  ASSERT_TRUE(signature.found);
  EXPECT_EQ(signature.pdbPath, "C:\\b\\%s%n.pdb");
  EXPECT_EQ(signature.age, 42u);
  EXPECT_STREQ(signature.pdbId, kExpectedId);
  GUID guid;
  std::memcpy(&guid, ImageBuilder::Rsds("", 0).data() + 4, sizeof(guid));
  // Room for 32 GUID digits, up to 8 hex digits of a 32-bit age and the NUL.
  char id[41];
  FormatPdbId(guid, 42, id);
  EXPECT_STREQ(id, kExpectedId);
}

TEST(PdbSignature, CutAndCraftedFilesNeverFault) {
  TestFolder folder;
  const ImageBuilder builder;
  const std::vector<uint8_t> good =
      builder.Build({{IMAGE_DEBUG_TYPE_CODEVIEW, ImageBuilder::Rsds("C:\\b\\game.pdb", 1)}});
  const size_t rsds = ImageBuilder::kSectionOffset + sizeof(IMAGE_DEBUG_DIRECTORY);
  const uint32_t nt = ImageBuilder::kNtOffset;
  const size_t directoryPointer = ImageBuilder::kSectionOffset + offsetof(IMAGE_DEBUG_DIRECTORY, PointerToRawData);
  // The last 4 steps over VirtualAddress to the Size field of the debug data directory.
  const size_t debugSize = nt + 24 + offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) +
                           IMAGE_DIRECTORY_ENTRY_DEBUG * sizeof(IMAGE_DATA_DIRECTORY) + 4;

  struct Case {
    const char* name;
    size_t cut;  // bytes kept; 0 keeps them all
    size_t offset;
    uint32_t value;
    bool patch;
    const char* printed;
    bool found = false;
  };
  const Case cases[] = {
      {"empty file", 0, 0, 0, false, "Error: Unable to create file mapping for "},
      {"DOS header only", 64, 0, 0, false, "Error: Invalid NT signature in file "},
      {"NT signature cut", nt + 2, 0, 0, false, "Error: Invalid NT signature in file "},
      {"optional header cut", nt + 40, 0, 0, false, "Error: No debug directory found in file "},
      {"NT headers past the end", 0, 60, 0xFFFFFFF0, true, "Error: Invalid NT signature in file "},
      {"debug directory cut", ImageBuilder::kSectionOffset + 10, 0, 0, false, ""},
      {"record pointer past the end", 0, directoryPointer, 0xFFFFFF00, true, ""},
      {"record header cut", rsds + 12, 0, 0, false, ""},
      // Only the entries inside the file are read.
      {"debug directory larger than the file", 0, debugSize, 0x7FFFFFF0, true, "", true},
      {"no DOS signature", 0, 0, 0x4141, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    // Patches go into the whole image, before any cut. At offset 0 just the two bytes of the DOS
    // signature are replaced.
    if (c.patch) std::memcpy(bytes.data() + c.offset, &c.value, c.offset == 0 ? 2 : 4);
    // A cut of 0 otherwise means no cut, so the empty file is recognised by its name.
    if (c.cut != 0 || std::string(c.name) == "empty file") bytes.resize(c.cut);
    const std::wstring path = folder.Child(L"crafted.dll");
    WriteFileBytes(path, bytes);
    std::string printed;
    EXPECT_EQ(ReadQuietly(path, &printed).found, c.found);
    // Searching backwards from position 0 tests for a prefix, which leaves the file name out of
    // the comparison. An empty prefix matches any text, hence the exact check below.
    EXPECT_EQ(printed.rfind(c.printed, 0), 0u) << printed;
    if (c.printed[0] == '\0') {
      EXPECT_EQ(printed, "");
    }
  }

  // The PDB path stops at the end of the file when its NUL is missing.
  std::vector<uint8_t> open = good;
  // Keeps the 24-byte record header and five path characters, while SizeOfData still gives the
  // full length.
  open.resize(rsds + 24 + 5);
  const std::wstring path = folder.Child(L"unterminated.dll");
  WriteFileBytes(path, open);
  const PdbSignature unterminated = ReadQuietly(path);
  ASSERT_TRUE(unterminated.found);
  EXPECT_EQ(unterminated.pdbPath, "C:\\b\\");

  std::string printed;
  EXPECT_FALSE(ReadQuietly(folder.Child(L"missing.dll"), &printed).found);
  EXPECT_EQ(printed.rfind("Error: Unable to open file ", 0), 0u) << printed;
}

// The Linux side compares what a linked library's build id gives with
// llvm-readobj's reading of the same file.
TEST(PdbSignature, BuildIdOfALinkedLibrary) {
  const std::wstring library = SiblingProgramPath(L"KorvoMonoStandIn.dll");
  const PdbSignature signature = ReadQuietly(library);
  ASSERT_TRUE(signature.found);
  // 32 GUID digits and one digit of age, which holds while the library's age is below 16.
  EXPECT_EQ(strlen(signature.pdbId), 33u);
  const char* folder = std::getenv("KORVO_PDB_SIGNATURE_DIR");
  if (folder == nullptr) return;
  WriteFileBytes(StdUTF8ToWide(folder) + L"\\signature.txt",
                 std::vector<uint8_t>(signature.pdbId, signature.pdbId + strlen(signature.pdbId)));
}

}  // namespace
