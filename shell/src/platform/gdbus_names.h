#pragma once

#include <glib.h>

#include <cstring>

namespace cartola::platform {

// Whether a method, property or interface name that GDBus hands to a handler is `expected`.
inline bool is_name(const gchar* name, const char* expected) {
    return std::strcmp(name, expected) == 0;
}

}  // namespace cartola::platform
