// The update site of the test copy of the program, which the real-window tests run in place of
// the program itself. The program's site is compiled in (the build setting CARTOLA_UPDATE_SITE)
// and nothing at run time can change it; the tests, though, serve their site on a port that
// the system chooses while they run, with a certificate authority made for them. So this copy,
// built from the same sources except this one file, takes the site's address and the authority
// to trust from the environment that the test gives it.

#include <cstdlib>

#include "builds/update_site.h"

namespace cartola {

UpdateSite configured_update_site() {
    const char* base = std::getenv("CARTOLA_TEST_UPDATE_SITE");
    const char* authority = std::getenv("CARTOLA_TEST_UPDATE_AUTHORITY");
    return UpdateSite{
        .base = base != nullptr ? base : "https://updates.cartola.invalid",
        .agent = std::make_shared<platform::HttpAgent>(platform::HttpAgentOptions{
            .user_agent = kUpdateUserAgent,
            .ca_file = authority != nullptr ? authority : "",
        }),
    };
}

}  // namespace cartola
