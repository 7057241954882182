/*
 * Hands work to GLib's default main loop as a one-shot source.
 */
#include <glib.h>

#include "platform/main_thread.h"

namespace cartola::platform {

void post_to_main(std::function<void()> work) {
    auto* heap = new std::function<void()>(std::move(work));
    // The destroy callback frees the function once the source is removed, so the work itself must
    // not.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace cartola::platform
