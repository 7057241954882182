#include "builds/update_site.h"

#ifndef CARTOLA_UPDATE_SITE
#error "CARTOLA_UPDATE_SITE must name the update site"
#endif

namespace cartola {

UpdateSite configured_update_site() {
    return UpdateSite{
        .base = CARTOLA_UPDATE_SITE,
        // No certificate file of its own: the system's root certificates.
        .agent = std::make_shared<platform::HttpAgent>(
            platform::HttpAgentOptions{.user_agent = kUpdateUserAgent, .ca_file = {}}),
    };
}

}  // namespace cartola
