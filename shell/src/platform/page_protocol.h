#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/asset_provider.h"

namespace cartola::platform {

// The scheme of the page protocol; pages served through it are the application's own content.
inline constexpr std::string_view kPageScheme = "cartola";
// The address of the application's page.
inline constexpr std::string_view kPageOrigin = "cartola://localhost";

// Whether an address is one of the page protocol's own: "cartola://localhost" followed by
// nothing, a path, a query or a fragment. Another host under the same scheme is not.
bool is_page_address(std::string_view uri);

// What the web process knows of the document behind one page call. The page cannot choose
// any of it: it is taken when the document's script interface is installed, before any of
// the document's own scripts run, or kept by the web process itself.
struct DocumentReport {
    std::string address;  // the document's address when it was loaded
    // Whether the interface the call came through belongs to the document the frame shows
    // now, and not to one it showed earlier.
    bool current = false;
    bool main_frame = false;
    // The origins of the documents around the frame, innermost first; only a frame inside
    // other documents has any.
    std::vector<std::string> ancestor_origins;
};

// A call is the application's own content's only when it comes through the interface of the
// document now shown, that document came from the page protocol, and every document around
// its frame did too.
bool is_local_document(const DocumentReport& document);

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
