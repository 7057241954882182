#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "platform/app.h"
#include "platform/image.h"

namespace cartola {

// The square sizes of the icon images embedded in the executable.
inline constexpr std::array<int, 7> kIconSizes{16, 24, 32, 48, 64, 128, 256};

// The key of the embedded icon image of one size, such as "/icons/48x48.png".
std::string icon_key_for_size(int size);

// The size among `available` closest to `wanted`, the desktop's icon size; a desktop that
// reports 0 or less counts as 32. Of two sizes equally close the larger wins, since scaling an
// icon down looks better than scaling it up. Nothing when `available` is empty.
std::optional<int> choose_icon_size(std::span<const int> available, int wanted);

// The default window icon's RGBA pixels made from the decoded image. An image without any
// alpha takes its transparency from its mask: opaque where the mask is 0, transparent
// elsewhere. A PNG without an alpha channel has a mask of all 0, so it becomes opaque; a PNG
// whose alpha channel is all 0 has its mask made from that alpha, so it stays transparent.
[[nodiscard]] Result<platform::RgbaImage> make_window_icon_pixels(
    const platform::DecodedImage& image);

}  // namespace cartola
