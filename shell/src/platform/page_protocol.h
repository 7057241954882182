#pragma once

#include <string>
#include <string_view>

#include "platform/asset_provider.h"

namespace cartola::platform {

// The scheme of the page protocol; pages served through it are the application's own content.
inline constexpr std::string_view kPageScheme = "cartola";
// The address of the application's page.
inline constexpr std::string_view kPageOrigin = "cartola://localhost";

struct PageResponse {
    int status = 200;
    std::string content_type;
    std::string body;
};

// The lookup key of a request address: the path without query and fragment, trailing '/'
// dropped, percent escapes decoded, the leading '/' removed; an empty path is "index.html".
std::string page_request_key(std::string_view uri);

// The content type sent for a page file, chosen by its extension.
std::string content_type_for(std::string_view key);

// Answers one request of the web view: the key itself, then key + ".html", key + "/index.html"
// and "index.html", first found wins (status 200); none found gives status 500, plain text.
PageResponse serve_page_request(const AssetProvider& assets, std::string_view uri);

}  // namespace cartola::platform
