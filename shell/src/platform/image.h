#pragma once

#include <string_view>

#include "base/result.h"
#include "platform/app.h"

namespace cartola::platform {

// Pixels of a decoded image, four bytes a pixel (red, green, blue, alpha), or three when the
// image has no alpha channel.
struct DecodedImage {
    int width = 0;
    int height = 0;
    bool has_alpha = false;
    std::string pixels;
};

[[nodiscard]] Result<DecodedImage> decode_png(std::string_view bytes);

// The image scaled to width × height pixels (bilinear); the same image when it has that size.
RgbaImage scale_image(const RgbaImage& image, int width, int height);

// The desktop's size for an application's icon, in pixels; 0 when it cannot tell.
int system_icon_size();

}  // namespace cartola::platform
