#pragma once

#include <cstdio>
#include <cstdlib>

// A fuzz target's own rule: when it does not hold, the input is printed by libFuzzer as a
// crash, and kept in the crash file it writes.
#define FUZZ_CHECK(condition)                                                                 \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            std::fprintf(stderr, "%s:%d: rule broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)
