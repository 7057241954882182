#pragma once

#include <expected>
#include <string>
#include <utility>

namespace cartola {

// A failure as the user or the page sees it: one short text.
struct Error {
    std::string text;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
    return std::unexpected(Error{std::move(text)});
}

// The system's own text for an errno value, such as "No such file or directory".
std::string errno_text(int error_number);

inline std::unexpected<Error> fail_errno(int error_number) {
    return fail(errno_text(error_number));
}

}  // namespace cartola
