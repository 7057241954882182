/*
 * Turns errno values into text through the standard system category.
 */
#include "base/result.h"

#include <system_error>

namespace cartola {

// Uses only the number passed in, so save errno before other calls can change it.
std::string errno_text(int error_number) {
    return std::system_category().message(error_number);
}

}  // namespace cartola
