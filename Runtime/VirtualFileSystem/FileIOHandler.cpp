/*
 * Supplies the interface's destructor and its two slots with trivial defaults.
 */
#include "Runtime/VirtualFileSystem/FileIOHandler.h"

FileIOHandler::~FileIOHandler() = default;

void FileIOHandler::NoOp() {}

uint64_t FileIOHandler::GetZero() { return 0; }
