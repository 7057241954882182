#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fixed_text.h"

namespace cartola::platform {

// A stack trace is one frame a line: "  #N 0xADDRESS", the function where it is known
// (" name+0xOFFSET"), and the file mapped at the address with the offset from that file's
// start (" (libfoo.so+0xOFFSET)"), which addr2line turns into a source line.

inline constexpr int kMaxStackFrames = 64;

// The file mapped at a frame's address, found without allocating.
struct FrameModule {
    bool known = false;
    char name[128] = {};  // the file's name without its folder, cut to fit
    size_t name_length = 0;
    uintptr_t offset = 0;  // from the file's load address
};

// Room to read the process's memory map without allocating: one read at a time, one line,
// and the file whose first mapping was seen last.
struct MemoryMapScratch {
    char chunk[4096];
    char line[4096 + 256];
    char base_path[4096];
};

// Finds the file mapped at each address. Safe inside a signal handler: it reads the map of
// the moment from the system with plain reads, so files loaded late are found too, and it
// takes no lock.
void find_frame_modules(void* const* frames, int count, FrameModule* modules,
                        MemoryMapScratch& scratch);

// Adds one frame's line, with its line feed. `function` may be empty. Safe inside a signal
// handler.
void format_frame(FixedText& out, int index, void* address, const FrameModule& module,
                  std::string_view function);

// The calling thread's stack, one frame a line, skipping `skip` innermost frames, with the
// functions' names where the dynamic symbols give them. Allocates: not for a signal handler.
std::string capture_stack_trace(int skip = 0);

}  // namespace cartola::platform
