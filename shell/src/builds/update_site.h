#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/http_client.h"

namespace cartola {

// Where newer page builds come from: the site's base address (an HTTPS origin without a
// closing '/') and the one HTTP agent of the run that reaches it.
struct UpdateSite {
    std::string base;
    std::shared_ptr<platform::HttpAgent> agent;
};

// The "User-Agent" of every request to the site.
inline constexpr const char* kUpdateUserAgent = "Cartola-desktop/0.1.0";

// The site this program was built for (the build setting CARTOLA_UPDATE_SITE), reached with
// the system's root certificates. Start-up puts it into the application's managed state. Its
// definition is compiled into the executable alone, not into the shell's library, so that a
// test copy of the program can be linked with a site of its own.
UpdateSite configured_update_site();

// The host of a base address: "https://updates.example.org:8443" gives "updates.example.org".
std::string site_host(std::string_view base);

}  // namespace cartola
