#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/ModuleRecords.h"

#include <gtest/gtest.h>

#include <string>

namespace {

CallstackEntry NativeEntry() {
  CallstackEntry entry;
  entry.pc = 0x140001234;
  entry.imageBase = 0x140000000;
  CopyEntryText(entry.name, "Game::Crash");
  CopyEntryText(entry.moduleName, "Game");
  CopyEntryText(entry.loadedImageName, "C:\\Proj\\Library\\DraskCache\\0123456789abcdef0123456789abcdef\\Game.dll");
  CopyEntryText(entry.pdbId, "3A1F0C52D2B4E6F8A0B1C2D3E4F5A6B71");
  CopyEntryText(entry.pdbPath, "C:\\Build\\Game.pdb");
  return entry;
}

CallstackEntry ManagedEntry() {
  CallstackEntry entry;
  entry.pc = 0x7FF612340010;
  entry.imageBase = 0x7FF612340000;
  entry.isManaged = 1;
  CopyEntryText(entry.name, "Game.Player.Update");
  CopyEntryText(entry.loadedImageName, "C:\\Windows\\mono-2.0-bdwgc.dll");
  CopyEntryText(entry.managedImagePath, "D:/Proj/Library/PackageCache/com.game/Assembly-CSharp.dll");
  return entry;
}

struct OpenedContext {
  HashContext* context = OpenHashContext();
  ~OpenedContext() { CloseHashContext(&context); }
};

TEST(ModuleRecords, PlainModuleKeepsNamesAndClassifiesItsFile) {
  const ModuleData native = BuildModuleRecord(NativeEntry(), nullptr, 3);
  EXPECT_EQ(native.image_addr, 0x140000000u);
  EXPECT_EQ(native.index, 3u);
  EXPECT_EQ(native.codePath.ToStd(), NativeEntry().loadedImageName);
  EXPECT_EQ(native.codeName.ToStd(), "Game.dll");
  EXPECT_EQ(native.code_file.ToStd(), "Game.dll");
  EXPECT_EQ(native.debugPath.ToStd(), "C:\\Build\\Game.pdb");
  EXPECT_EQ(native.debug_file.ToStd(), "Game.pdb");
  EXPECT_EQ(native.debug_id.ToStd(), "3A1F0C52D2B4E6F8A0B1C2D3E4F5A6B71");
  EXPECT_FALSE(native.isManaged);
  EXPECT_TRUE(native.is_drask_cache);
  EXPECT_FALSE(native.is_package_cache);
  // The digits are in a folder's name, not the file's.
  EXPECT_FALSE(native.has_guid_in_name);

  // A managed module is named by its image, not by the runtime that runs it.
  const ModuleData managed = BuildModuleRecord(ManagedEntry(), nullptr, 0);
  EXPECT_TRUE(managed.isManaged);
  EXPECT_EQ(managed.code_file.ToStd(), "Assembly-CSharp.dll");
  EXPECT_TRUE(managed.debug_file.empty());
  EXPECT_FALSE(managed.is_drask_cache);
  EXPECT_TRUE(managed.is_package_cache);
}

TEST(ModuleRecords, HashedModuleHashesFileNamesOnly) {
  OpenedContext opened;
  const ModuleData module = BuildModuleRecord(NativeEntry(), opened.context, 3);
  EXPECT_EQ(module.code_file.view(), HashIdentifier(*opened.context, "Game.dll").view());
  EXPECT_EQ(module.debug_file.view(), HashIdentifier(*opened.context, "Game.pdb").view());
  EXPECT_EQ(module.codeName.ToStd(), "Game.dll");
  EXPECT_EQ(module.debug_id.ToStd(), "3A1F0C52D2B4E6F8A0B1C2D3E4F5A6B71");
  EXPECT_TRUE(module.is_drask_cache);
}

TEST(ModuleRecords, ManagedModuleWithoutImagePathHasNoNameAndNoFlags) {
  OpenedContext opened;
  CallstackEntry entry = ManagedEntry();
  entry.managedImagePath[0] = '\0';
  for (HashContext* context : {static_cast<HashContext*>(nullptr), opened.context}) {
    const ModuleData module = BuildModuleRecord(entry, context, 1);
    EXPECT_TRUE(module.codeName.empty());
    EXPECT_TRUE(module.code_file.empty());
    EXPECT_FALSE(module.is_drask_cache || module.is_package_cache || module.has_guid_in_name);
  }
}

TEST(ModuleRecords, FrameNamesArePlainHashedOrDropped) {
  OpenedContext opened;
  const BaseStackFrameData plainNative = BuildFrameRecord(NativeEntry(), 2, nullptr);
  EXPECT_EQ(plainNative.instruction_addr, 0x140001234u);
  EXPECT_EQ(plainNative.module_index, 2u);
  EXPECT_EQ(plainNative.function_name.ToStd(), "Game::Crash");
  EXPECT_TRUE(BuildFrameRecord(NativeEntry(), 2, opened.context).function_name.empty());

  EXPECT_EQ(BuildFrameRecord(ManagedEntry(), 0, nullptr).function_name.ToStd(), "Game.Player.Update");
  const BaseStackFrameData hashedManaged = BuildFrameRecord(ManagedEntry(), 0, opened.context);
  EXPECT_EQ(hashedManaged.function_name.view(), HashIdentifier(*opened.context, "Game.Player.Update").view());
  EXPECT_EQ(hashedManaged.instruction_addr, 0x7FF612340010u);
}

}  // namespace
