#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/app.h"
#include "platform/gobject_ptr.h"

namespace cartola::platform {

// A pixbuf holding a copy of the image's pixels.
GObjectPtr<GdkPixbuf> pixbuf_from(const RgbaImage& image);

}  // namespace cartola::platform
