#pragma once

// A view's draw output as the engine reads it: draw ranges, direct and
// indirect commands, the indirect argument and visible-entry records of the
// buffers that all views share, and the per-view record that names them.
#include <cstddef>
#include <cstdint>

#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// One render state group's commands, all of one kind.
struct DrawRange {
  uint32_t indirect;      // 0: 1 indirect commands, 0 direct
  uint32_t firstCommand;  // 4
  uint32_t commandCount;  // 8
  uint32_t zero12;
  int32_t rendererWord;      // 16: the group key's field 4
  int32_t renderStateValue;  // 20: the group key's field 20
  uint64_t zero24;
  uint8_t layer;            // 32
  uint8_t kind;             // 33: kIndirectRangeKind or kDirectRangeKind
  uint8_t rendererFlags78;  // 34: low byte of the key's field 8
  uint8_t shadowMode;       // 35: low byte of the key's field 12
  uint8_t one;              // 36
  uint8_t rendererFlag1;    // 37: bit 0 of the key's byte 16
  uint16_t zero38;
};
static_assert(sizeof(DrawRange) == 40, "engine layout");
static_assert(offsetof(DrawRange, layer) == 32, "engine layout");
constexpr uint8_t kIndirectRangeKind = 0x1c;
constexpr uint8_t kDirectRangeKind = 0x1d;

struct DrawCommand {
  uint32_t flags;          // 0
  uint32_t mappedValue;    // 4: the batch's int16 key through the key map, 0 when absent
  uint32_t materialValue;  // 8: batch field 20
  uint16_t splitMask;      // 12
  uint16_t lightingIndex;  // 14: low half of batch field 60
  int32_t sortIndex;       // 16: 3 * position number, 0 unless depth-sorted
  uint32_t firstVisible;   // 20
  uint32_t instanceCount;  // 24
  uint32_t meshId;         // 28: batch field 8
  uint16_t subMeshIndex;   // 32: low half of batch field 12
  uint16_t meshLodIndex;   // 34: low half of batch field 16
};
static_assert(sizeof(DrawCommand) == 36, "engine layout");

struct IndirectDrawCommand {
  uint32_t flags;          // 0
  uint32_t mappedValue;    // 4
  uint32_t materialValue;  // 8
  uint16_t splitMask;      // 12
  uint16_t lightingIndex;  // 14
  int32_t sortIndex;       // 16
  uint32_t firstVisible;   // 20: in the shared visible buffer
  uint32_t meshId;         // 24
  uint32_t topology;       // 28: batch field 72
  uint32_t viewWord0;      // 32: the emit record's words at 792 and 796
  uint32_t zero36;
  uint32_t zero40;
  uint32_t viewWord1;        // 44
  uint32_t argumentsOffset;  // 48: byte offset of its IndirectDrawArgs
};
static_assert(sizeof(IndirectDrawCommand) == 52, "engine layout");

struct IndirectDrawArgs {
  uint32_t indexCount;        // batch field 84
  uint32_t argument8;         // batch field 80
  uint32_t argument4;         // batch field 76
  uint32_t firstVisible;      // in the shared visible buffer
  uint32_t countAndTopology;  // (instance count << 3) | topology
};
static_assert(sizeof(IndirectDrawArgs) == 20, "engine layout");

struct IndirectVisibleEntry {
  uint32_t commandAndSplits;  // (command index << 8) | split mask
  uint32_t instanceValue;
};
static_assert(sizeof(IndirectVisibleEntry) == 8, "engine layout");

struct DrawOutputRecord {
  DrawCommand* directCommands;            // 0
  IndirectDrawCommand* indirectCommands;  // 8
  uint64_t untouched16[2];
  uint32_t* visibleValues;  // 32: InstanceValues of the direct commands
  DrawRange* ranges;        // 40: the engine's array
  float* sortPositions;     // 48: 3 floats per command
  uint64_t untouched56;
  int32_t directCommandCount;    // 64
  int32_t indirectCommandCount;  // 68
  uint64_t untouched72;
  int32_t visibleValueCount;  // 80
  int32_t rangeCount;         // 84
  uint64_t untouched88;
};
static_assert(sizeof(DrawOutputRecord) == 96, "engine layout");
static_assert(offsetof(DrawOutputRecord, visibleValues) == 32, "engine layout");
static_assert(offsetof(DrawOutputRecord, directCommandCount) == 64, "engine layout");
static_assert(offsetof(DrawOutputRecord, visibleValueCount) == 80, "engine layout");

// A view's part of the shared indirect buffers; all 0 when it has none.
struct IndirectAllocation {
  int32_t commandBase;
  int32_t commandCount;
  int32_t visibleBase;
  int32_t visibleCount;
};
static_assert(sizeof(IndirectAllocation) == 16, "engine layout");

// Bits of a command's flags beside the batch flags.
constexpr uint32_t kCommandFlipped = 0x1;
constexpr uint32_t kCommandExtraBit = 0x2;
constexpr uint32_t kCommandFading = 0x10;

KERNLIB_ISA_END
