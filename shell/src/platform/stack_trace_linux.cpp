/*
 * Builds readable stack traces from raw return addresses. find_frame_modules streams the process's
 * memory map through caller-provided buffers and passes each whole line to MemoryMapReader, which
 * fills in the module of the frames that fall inside it. format_frame then writes one line per
 * frame into a fixed buffer. capture_stack_trace joins these steps for the calling thread and adds
 * symbol names, which need the heap; the other two leave names to their caller.
 */
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/stack_trace.h"

namespace cartola::platform {
namespace {

// Reads a hexadecimal number at `at` and moves past it.
uintptr_t read_hex(std::string_view line, size_t& at) {
    // Only lowercase digits count, as the kernel prints them. "1f-" gives 1 * 16 + 15 = 31 and
    // leaves `at` on the '-'; no digits at all give 0.
    uintptr_t value = 0;
    for (; at < line.size(); ++at) {
        const char c = line[at];
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        }
        if (digit < 0) {
            break;
        }
        value = value * 16 + static_cast<uintptr_t>(digit);
    }
    return value;
}

// Moves past the rest of the current field and the spaces after it, stopping at the end of the
// line. With `at` already on a space, only the spaces are skipped.
void skip_field(std::string_view line, size_t& at) {
    while (at < line.size() && line[at] != ' ') {
        ++at;
    }
    while (at < line.size() && line[at] == ' ') {
        ++at;
    }
}

// Matches map lines to frames, with m_modules[i] answering for m_frames[i]. It borrows both arrays
// and the scratch space, and relies on lines arriving in map order, since it remembers just one
// file's base.
class MemoryMapReader {
  public:
    MemoryMapReader(void* const* frames, int count, FrameModule* modules, MemoryMapScratch& scratch)
        : m_frames(frames), m_count(count), m_modules(modules), m_scratch(scratch) {}

    // One line of /proc/self/maps: "start-end perms offset dev inode   path".
    void take_line(std::string_view line) {
        size_t at = 0;
        const uintptr_t start = read_hex(line, at);
        if (at >= line.size() || line[at] != '-') {
            return;
        }
        ++at;
        const uintptr_t end = read_hex(line, at);
        skip_field(line, at);  // the space after the range
        skip_field(line, at);  // permissions
        const uintptr_t file_offset = read_hex(line, at);
        skip_field(line, at);
        skip_field(line, at);  // device
        skip_field(line, at);  // inode
        const std::string_view path = line.substr(at);
        // Anonymous memory has no path and so no file to name.
        if (path.empty()) {
            return;
        }
        // A file's first mapping starts at its load address; its later mappings follow it.
        if (file_offset == 0 && path.size() <= sizeof m_scratch.base_path) {
            for (size_t i = 0; i < path.size(); ++i) {
                m_scratch.base_path[i] = path[i];
            }
            m_base_path_length = path.size();
            m_base = start;
        }
        const bool same_file = std::string_view(m_scratch.base_path, m_base_path_length) == path;
        // Suppose a file starts at 0x1000 and its mapping of file offset 0x1000 sits at 0x3000.
        // Address 0x3400 then gets 0x3400 - 0x1000 = 0x2400; without the remembered base, start -
        // file_offset would give base 0x2000 and offset 0x1400.
        const uintptr_t base = same_file ? m_base : start - file_offset;
        const size_t slash = path.rfind('/');
        const std::string_view name =
            slash == std::string_view::npos ? path : path.substr(slash + 1);
        for (int i = 0; i < m_count; ++i) {
            const auto address = reinterpret_cast<uintptr_t>(m_frames[i]);
            FrameModule& module = m_modules[i];
            // The end of a range is exclusive: an address equal to it belongs to the next mapping,
            // if there is one.
            if (module.known || address < start || address >= end) {
                continue;
            }
            module.known = true;
            module.offset = address - base;
            // A cut name fills the whole array and no terminator is written, so readers must go by
            // name_length.
            module.name_length = std::min(name.size(), sizeof module.name);
            for (size_t k = 0; k < module.name_length; ++k) {
                module.name[k] = name[k];
            }
        }
    }

  private:
    void* const* m_frames;
    int m_count;
    FrameModule* m_modules;
    MemoryMapScratch& m_scratch;
    // Length 0 means no file is remembered yet; it cannot match, because empty paths return
    // earlier.
    size_t m_base_path_length = 0;
    uintptr_t m_base = 0;
};

// The function at an address, demangled, from the dynamic symbols.
std::string function_at(void* address) {
    Dl_info info{};
    // dladdr can find the object but no symbol, for instance for a static function; the name is
    // then left out.
    if (::dladdr(address, &info) == 0 || info.dli_sname == nullptr) {
        return {};
    }
    int status = 0;
    // __cxa_demangle allocates with malloc, hence std::free. It fails on plain C names, which are
    // then used as they are.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), &std::free);
    std::string out = status == 0 && demangled ? demangled.get() : info.dli_sname;
    char offset[24];
    FixedText text(offset, sizeof offset);
    text.add("+");
    text.add_hex(
        static_cast<uintptr_t>(static_cast<char*>(address) - static_cast<char*>(info.dli_saddr)));
    out += text.view();
    return out;
}

}  // namespace

void find_frame_modules(void* const* frames, int count, FrameModule* modules,
                        MemoryMapScratch& scratch) {
    // Clears old answers first, so reused modules do not keep them and a map that cannot be opened
    // leaves every frame unknown.
    for (int i = 0; i < count; ++i) {
        modules[i].known = false;
    }
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    MemoryMapReader reader(frames, count, modules, scratch);
    // These outlive a single read, because a chunk may end in the middle of a line.
    size_t line_length = 0;
    bool line_too_long = false;
    for (;;) {
        const ssize_t got = ::read(fd, scratch.chunk, sizeof scratch.chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        for (ssize_t i = 0; i < got; ++i) {
            const char c = scratch.chunk[i];
            if (c == '\n') {
                if (!line_too_long) {
                    reader.take_line(std::string_view(scratch.line, line_length));
                }
                line_length = 0;
                line_too_long = false;
            } else if (line_length < sizeof scratch.line) {
                scratch.line[line_length++] = c;
            } else {
                // An overlong line is dropped whole, since its cut path would name the wrong file.
                line_too_long = true;
            }
        }
    }
    ::close(fd);
}

void format_frame(FixedText& out, int index, void* address, const FrameModule& module,
                  std::string_view function) {
    out.add("  #");
    out.add_decimal(static_cast<uint64_t>(index));
    out.add(" ");
    out.add_hex(reinterpret_cast<uintptr_t>(address));
    if (!function.empty()) {
        out.add(" ");
        out.add(function);
    }
    // An unknown module leaves out the parentheses as well.
    if (module.known) {
        out.add(" (");
        out.add(std::string_view(module.name, module.name_length));
        out.add("+");
        out.add_hex(module.offset);
        out.add(")");
    }
    out.add("\n");
}

std::string capture_stack_trace(int skip) {
    // The extra slot is for this function's own frame, so kMaxStackFrames remain when `skip` is 0.
    void* frames[kMaxStackFrames + 1];
    const int count = ::backtrace(frames, kMaxStackFrames + 1);
    // This function's own frame is not part of the trace.
    const int first = std::min(count, skip + 1);
    auto modules = std::make_unique<FrameModule[]>(kMaxStackFrames + 1);
    // The scratch space takes over 12 KiB, so it goes on the heap rather than on this stack.
    auto scratch = std::make_unique<MemoryMapScratch>();
    find_frame_modules(frames + first, count - first, modules.get(), *scratch);
    std::string out;
    char line[2048];
    for (int i = first; i < count; ++i) {
        FixedText text(line, sizeof line);
        format_frame(text, i - first, frames[i], modules[i - first], function_at(frames[i]));
        out += text.view();
        // A name too long for the line loses its end, not the line break.
        if (!out.ends_with('\n')) {
            out += '\n';
        }
    }
    // Line feeds separate the frames here, so the last one goes.
    if (!out.empty()) {
        out.pop_back();
    }
    return out;
}

}  // namespace cartola::platform
