/*
 * Assembles the application context from constants and data embedded in the program. Page files
 * are required, and their absence fails the whole build of the context, whereas a missing icon
 * merely leaves its field empty. The icon passes through a chain of steps, from choosing a size to
 * the final scaling, and the first one that fails ends it.
 */
#include "config/app_config.h"

#include <memory>

#include "config/embedded_assets.h"
#include "config/embedded_files.h"
#include "config/permissions.h"
#include "config/window_icon.h"
#include "platform/image.h"

namespace cartola {
namespace {

// Made from the embedded icon image closest to the desktop's icon size. Any failure leaves
// the application without a default window icon, silently.
std::optional<platform::RgbaImage> make_default_window_icon() {
    // A desktop that reports zero or a negative size gets 32, so the scaling below always has a
    // positive target.
    const int wanted = platform::system_icon_size() > 0 ? platform::system_icon_size() : 32;
    const auto size = choose_icon_size(kIconSizes, wanted);
    if (!size) {
        return std::nullopt;
    }
    const EmbeddedAssets icons(embedded_icon_files());
    const auto png = icons.get(icon_key_for_size(*size));
    if (!png) {
        return std::nullopt;
    }
    auto decoded = platform::decode_png(*png);
    if (!decoded) {
        return std::nullopt;
    }
    auto pixels = make_window_icon_pixels(*decoded);
    if (!pixels) {
        return std::nullopt;
    }
    // The chosen image is only the closest in size, so it is brought to exactly the wanted width
    // and height here.
    return platform::scale_image(*pixels, wanted, wanted);
}

}  // namespace

Result<platform::Context> build_app_context() {
    platform::Context context;
    context.identity = platform::Identity{
        .product_name = kProductName,
        .version = kVersion,
        .identifier = kIdentifier,
        .package_name = kPackageName,
        .description = kDescription,
    };
    const auto page_files = embedded_page_files();
    if (page_files.empty()) {
        return fail("the program carries no page files");
    }
    context.assets = std::make_shared<EmbeddedAssets>(page_files);
    context.acl = page_permissions();
    context.default_window_icon = make_default_window_icon();
    return context;
}

}  // namespace cartola
