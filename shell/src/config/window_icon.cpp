/*
 * Picks the embedded icon size nearest to the wanted one, names its key, and turns the decoded
 * image into four-channel pixels for a window icon. Input may have three or four channels per
 * pixel, and where no pixel carries any alpha, a mask decides which ones become opaque.
 */
#include "config/window_icon.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace cartola {
namespace {

constexpr int kFallbackIconSize = 32;

// The icon's mask, one byte a pixel: 1 where the pixel is transparent. An image with an alpha
// channel has its mask made from the alpha (transparent where alpha is 0); one without has
// nothing transparent.
std::vector<uint8_t> mask_of(const platform::DecodedImage& image, size_t pixel_count) {
    // Reading the fourth byte of each pixel relies on the caller having checked the pixel data's
    // length against the image's size.
    std::vector<uint8_t> mask(pixel_count, 0);
    if (image.has_alpha) {
        for (size_t i = 0; i < pixel_count; ++i) {
            mask[i] = image.pixels[i * 4 + 3] == 0 ? 1 : 0;
        }
    }
    return mask;
}

}  // namespace

std::string icon_key_for_size(int size) {
    const std::string side = std::to_string(size);
    return "/icons/" + side + "x" + side + ".png";
}

std::optional<int> choose_icon_size(std::span<const int> available, int wanted) {
    if (wanted <= 0) {
        wanted = kFallbackIconSize;
    }
    std::optional<int> best;
    for (const int size : available) {
        if (!best) {
            best = size;
            continue;
        }
        const long distance = std::labs(static_cast<long>(size) - wanted);
        const long best_distance = std::labs(static_cast<long>(*best) - wanted);
        // On a tie the larger size wins, whatever the order of the list: for a wanted 48, sizes 32
        // and 64 are both 16 away, and 64 is chosen.
        if (distance < best_distance || (distance == best_distance && size > *best)) {
            best = size;
        }
    }
    return best;
}

Result<platform::RgbaImage> make_window_icon_pixels(const platform::DecodedImage& image) {
    if (image.width <= 0 || image.height <= 0) {
        return fail("the icon image is empty");
    }
    const size_t pixel_count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    const size_t channels = image.has_alpha ? 4 : 3;
    // The loop below reads by computed offsets, so the length must match exactly: a 32 by 32 image
    // needs 4096 bytes with alpha and 3072 without.
    if (image.pixels.size() != pixel_count * channels) {
        return fail("the icon image's pixels do not match its size");
    }

    platform::RgbaImage out;
    out.width = image.width;
    out.height = image.height;
    out.pixels.resize(pixel_count * 4);
    bool any_alpha = false;
    for (size_t i = 0; i < pixel_count; ++i) {
        const auto* in = reinterpret_cast<const uint8_t*>(image.pixels.data()) + i * channels;
        uint8_t* px = out.pixels.data() + i * 4;
        px[0] = in[0];
        px[1] = in[1];
        px[2] = in[2];
        // Zero is provisional for an image without alpha, as it leaves any_alpha false and so
        // leads to the mask step.
        px[3] = image.has_alpha ? in[3] : 0;
        any_alpha = any_alpha || px[3] != 0;
    }
    // Without an alpha channel the mask is all 0 and each pixel becomes 255, fully opaque. With a
    // channel that is 0 throughout, the mask is all 1 and the image stays transparent.
    if (!any_alpha) {
        const std::vector<uint8_t> mask = mask_of(image, pixel_count);
        for (size_t i = 0; i < pixel_count; ++i) {
            out.pixels[i * 4 + 3] = mask[i] == 0 ? 255 : 0;
        }
    }
    return out;
}

}  // namespace cartola
