#pragma once

#include "base/result.h"
#include "config/version.h"
#include "platform/app.h"

namespace cartola {

inline constexpr const char* kProductName = "Cartola";
inline constexpr const char* kIdentifier = "app.cartola.desktop";
inline constexpr const char* kPackageName = "cartola-desktop";
inline constexpr const char* kDescription =
    "The Cartola desktop program: the player's web page from cartola.app in a portable window";

// The application context: identity, the embedded page files as the asset provider, the
// page's permissions and the default window icon. Nothing of it is read from a file.
[[nodiscard]] Result<platform::Context> build_app_context();

}  // namespace cartola
