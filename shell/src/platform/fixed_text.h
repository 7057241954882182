#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cartola::platform {

// Text written into a buffer the caller owns, cut off when the buffer is full. The crash
// handler builds its report with this: it never allocates, never fails and never takes a lock.
class FixedText {
  public:
    FixedText(char* buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity) {}

    void add(std::string_view text) {
        for (const char c : text) {
            if (m_size == m_capacity) {
                return;
            }
            m_buffer[m_size++] = c;
        }
    }

    // "0x" and the value in lower-case hexadecimal, without leading zeros.
    void add_hex(uintptr_t value) {
        char digits[2 * sizeof value];
        size_t count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        add("0x");
        while (count > 0) {
            add(std::string_view(&digits[--count], 1));
        }
    }

    void add_decimal(uint64_t value) {
        char digits[20];
        size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0) {
            add(std::string_view(&digits[--count], 1));
        }
    }

    void drop_last() {
        if (m_size > 0) {
            --m_size;
        }
    }

    std::string_view view() const { return {m_buffer, m_size}; }

  private:
    char* m_buffer;
    size_t m_capacity;
    size_t m_size = 0;
};

}  // namespace cartola::platform
