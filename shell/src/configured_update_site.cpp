#include "builds/update_site.h"

#ifndef CARTOLA_UPDATE_SITE
#error "CARTOLA_UPDATE_SITE must name the update site"
#endif

namespace cartola {

UpdateSite configured_update_site() {
    return UpdateSite{
        .base = CARTOLA_UPDATE_SITE,
        .agent = std::make_shared<platform::HttpAgent>(
            platform::HttpAgentOptions{.user_agent = kUpdateUserAgent}),
    };
}

}  // namespace cartola
