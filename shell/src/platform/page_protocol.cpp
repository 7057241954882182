/*
 * Maps page addresses to bundled assets and decides which documents count as the application's
 * own. A request's address is reduced to a key, the key is tried against the asset provider in
 * several spellings, and the spelling that matched picks the content type. The locality check is
 * separate: it compares a document's address and the origins around it with the page origin.
 */
#include "platform/page_protocol.h"

#include <array>
#include <utility>

namespace cartola::platform {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes each %XX once, so "a%20b" becomes "a b"; a malformed or cut escape such as "%zz" or "%4"
// stays as written.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The path part of an address: after "scheme://authority", before '?' or '#'.
std::string_view path_of(std::string_view uri) {
    if (const size_t scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
        uri.remove_prefix(scheme_end + 3);
        const size_t path_start = uri.find_first_of("/?#");
        uri.remove_prefix(path_start == std::string_view::npos ? uri.size() : path_start);
    }
    return uri.substr(0, uri.find_first_of("?#"));
}

}  // namespace

bool is_page_address(std::string_view uri) {
    if (!uri.starts_with(kPageOrigin)) {
        return false;
    }
    const std::string_view rest = uri.substr(kPageOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_local_document(const DocumentReport& document) {
    if (!document.current || !is_page_address(document.address)) {
        return false;
    }
    if (document.main_frame) {
        // A main frame has nothing around it, so a report that lists ancestors contradicts itself
        // and is refused.
        return document.ancestor_origins.empty();
    }
    // A frame inside other documents is local only when they all are; a frame whose
    // surroundings the web process could not tell has none reported and is not.
    if (document.ancestor_origins.empty()) {
        return false;
    }
    for (const auto& origin : document.ancestor_origins) {
        if (origin != kPageOrigin) {
            return false;
        }
    }
    return true;
}

std::string page_request_key(std::string_view uri) {
    std::string_view path = path_of(uri);
    // One trailing '/' goes, as for a folder's address; any before it stay part of the key.
    if (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    // Decoding comes after the path is cut out, so an escaped "%3F" becomes a '?' in the key
    // instead of starting a query. "/docs/a%20b/?v=1" gives "docs/a b".
    std::string key = percent_decode(path);
    if (key.starts_with('/')) {
        key.erase(0, 1);
    }
    return key.empty() ? "index.html" : key;
}

std::string content_type_for(std::string_view key) {
    // The size must equal the number of entries: a spare slot would hold an empty extension, which
    // matches every non-empty name.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".gz", "application/gzip"},
        {".txt", "text/plain"},
        {".xml", "application/xml"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".wasm", "application/wasm"},
        {".woff2", "font/woff2"},
        {".mp3", "audio/mpeg"},
        {".ogg", "audio/ogg"},
        {".wav", "audio/wav"},
    }};
    const size_t slash = key.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    for (const auto& [extension, type] : kTypes) {
        // The name must be longer than the extension, so a file called just ".js" gets the
        // fallback type. Case counts: "A.PNG" does too.
        if (name.size() > extension.size() && name.ends_with(extension)) {
            return std::string(type);
        }
    }
    return "application/octet-stream";
}

PageResponse serve_page_request(const AssetProvider& assets, std::string_view uri) {
    const std::string key = page_request_key(uri);
    for (const std::string& candidate :
         {key, key + ".html", key + "/index.html", std::string("index.html")}) {
        if (auto bytes = assets.get(candidate)) {
            // The type follows the candidate found, not the key: "about" answered by "about.html"
            // is sent as text/html.
            return PageResponse{200, content_type_for(candidate), std::move(*bytes)};
        }
    }
    return PageResponse{500, "text/plain", "asset not found: " + key};
}

}  // namespace cartola::platform
