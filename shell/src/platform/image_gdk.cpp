/*
 * Turns PNG bytes and RGBA pixels into GdkPixbuf objects and back, and asks GTK for the desktop's
 * icon size. The images handed out own tightly packed pixels, while a GdkPixbuf may pad its rows,
 * so the copies out of one go row by row. Pixbufs and loaders are held by GObjectPtr, which takes
 * over the reference their creation returns.
 */
#include <gtk/gtk.h>

#include "platform/gdk_image.h"
#include "platform/gobject_ptr.h"
#include "platform/image.h"

namespace cartola::platform {

GObjectPtr<GdkPixbuf> pixbuf_from(const RgbaImage& image) {
    // g_bytes_new copies the pixels, so the pixbuf may outlive `image`.
    GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                  image.height, image.width * 4);
    // The pixbuf holds its own reference to the bytes; this one would leak if kept.
    g_bytes_unref(bytes);
    return GObjectPtr<GdkPixbuf>::adopt(pixbuf);
}

Result<DecodedImage> decode_png(std::string_view bytes) {
    GObjectPtr<GdkPixbufLoader> loader =
        GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    GError* raw_error = nullptr;
    // Closing comes before the pixbuf is fetched because it makes the loader finish parsing and
    // report data that ended early. The first failing step ends the chain, so at most one error is
    // set.
    if (!loader ||
        !gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                 bytes.size(), &raw_error) ||
        !gdk_pixbuf_loader_close(loader.get(), &raw_error)) {
        GErrorPtr error(raw_error);
        return fail(error ? error->message : "not a PNG image");
    }
    // The loader owns this pixbuf, so it is not adopted, and its pixels are copied out while
    // `loader` is alive.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (pixbuf == nullptr || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
        return fail("not an 8-bit image");
    }
    DecodedImage image;
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    image.has_alpha = gdk_pixbuf_get_has_alpha(pixbuf) != FALSE;
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    const size_t row_bytes = static_cast<size_t>(image.width) * channels;
    image.pixels.reserve(row_bytes * image.height);
    for (int y = 0; y < image.height; ++y) {
        // Only the pixels of a row are copied: at width 5 with three channels that is 15 bytes,
        // even when the stride is 16.
        image.pixels.append(reinterpret_cast<const char*>(data) + static_cast<size_t>(y) * stride,
                            row_bytes);
    }
    return image;
}

RgbaImage scale_image(const RgbaImage& image, int width, int height) {
    if (image.width == width && image.height == height) {
        return image;
    }
    // Unlike pixbuf_from, this borrows the caller's pixels without a copy; `source` must not
    // outlive this call.
    GObjectPtr<GdkPixbuf> source = GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                 image.height, image.width * 4, nullptr, nullptr));
    GObjectPtr<GdkPixbuf> scaled = GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_scale_simple(source.get(), width, height, GDK_INTERP_BILINEAR));
    RgbaImage out;
    out.width = width;
    out.height = height;
    const int stride = gdk_pixbuf_get_rowstride(scaled.get());
    const guchar* data = gdk_pixbuf_read_pixels(scaled.get());
    out.pixels.reserve(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        const guchar* row = data + static_cast<size_t>(y) * stride;
        out.pixels.insert(out.pixels.end(), row, row + static_cast<size_t>(width) * 4);
    }
    return out;
}

int system_icon_size() {
    // GTK's drag-and-drop size is the desktop's general icon size (32 by default), the
    // counterpart of the system icon metric other desktops report.
    int width = 0;
    int height = 0;
    // The lookup needs GTK initialised, which fails without a display; that gives 0.
    if (!gtk_init_check(nullptr, nullptr) ||
        !gtk_icon_size_lookup(GTK_ICON_SIZE_DND, &width, &height)) {
        return 0;
    }
    return width;
}

}  // namespace cartola::platform
