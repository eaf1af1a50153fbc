#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// The CodeView record of an image file on disk. The texts mean something
// only when `found` is set.
struct PdbSignature {
  std::string pdbPath;
  GUID guid{};
  uint32_t age = 0;
  char pdbId[41] = {};
  bool found = false;
};

// Reads the first RSDS CodeView entry of the image's debug directory.
// Every offset is checked against the file's size, so a cut or crafted
// file gives a result without `found` and never a fault. A file that can't
// be read, or has no debug directory, is reported unless `quiet`.
PdbSignature ReadPdbSignature(const char* imagePath, bool quiet = false);

// The GUID's three integer parts and eight final bytes as upper-case hex,
// then the age in lower-case hex: the id symbol servers file a PDB under.
void FormatPdbId(const GUID& guid, uint32_t age, char (&pdbId)[41]);
