/*
 * Checks how a page address becomes a response: the address is reduced to an asset key, the key is
 * tried in several forms against an AssetProvider, and the extension of the key decides the
 * content type. Two further groups check which addresses belong to the page origin and which
 * reported documents count as local. Most tests are tables of input and expected result, with the
 * input or case name printed on failure. The serving tests use an in-memory provider that also
 * records the keys it was asked for.
 */
#include "platform/page_protocol.h"

#include <gtest/gtest.h>

#include <map>

namespace cartola::platform {
namespace {

// Serves assets from a map and keeps every requested key in order, so a test can check the
// sequence of lookups as well as the result.
class MapAssets : public AssetProvider {
  public:
    explicit MapAssets(std::map<std::string, std::string> files) : m_files(std::move(files)) {}
    std::optional<std::string> get(std::string_view key) const override {
        // Recorded before the lookup, so that misses are listed too. get() is const, which is why
        // m_asked is mutable.
        m_asked.emplace_back(key);
        auto it = m_files.find(std::string(key));
        if (it == m_files.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    mutable std::vector<std::string> m_asked;

  private:
    std::map<std::string, std::string> m_files;
};

TEST(PageRequestKey, FollowsTheLookupRules) {
    // Query and fragment are dropped, and so is one trailing slash: "/privacy//" becomes
    // "privacy/", while "//" leaves nothing and falls back to index.html. Escapes are decoded, but
    // a malformed one such as "%zz" or a final "%" stays as written. Dot segments are not folded:
    // "%2e%2e/x" gives "../x".
    const std::pair<const char*, const char*> cases[] = {
        {"cartola://localhost/", "index.html"},
        {"cartola://localhost", "index.html"},
        {"cartola://localhost/index.html", "index.html"},
        {"cartola://localhost/index.html?x=1#top", "index.html"},
        {"cartola://localhost/recipes/snes/82CEEE3A.json.gz", "recipes/snes/82CEEE3A.json.gz"},
        {"cartola://localhost/privacy/", "privacy"},
        {"cartola://localhost/privacy//", "privacy/"},
        {"cartola://localhost//", "index.html"},
        {"cartola://localhost/a%20b.txt", "a b.txt"},
        {"cartola://localhost/%2e%2e/x", "../x"},
        {"cartola://localhost/bad%zzescape", "bad%zzescape"},
        {"cartola://localhost/trailing%", "trailing%"},
        {"cartola://localhost/?only=query", "index.html"},
    };
    for (const auto& [uri, key] : cases) {
        EXPECT_EQ(page_request_key(uri), key) << uri;
    }
}

TEST(PageAddress, OnlyThePageOriginItself) {
    const std::pair<const char*, bool> cases[] = {
        {"cartola://localhost", true},
        {"cartola://localhost/", true},
        {"cartola://localhost/index.html?x#y", true},
        {"cartola://localhost?x", true},
        {"cartola://localhost#x", true},
        {"cartola://localhost.example/index.html", false},
        {"cartola://localhost:80/index.html", false},
        {"cartola://other/index.html", false},
        {"cartola:localhost/index.html", false},
        {"CARTOLA://localhost/", false},
        {"blob:cartola://localhost/0e5c", false},
        {"http://localhost/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& [uri, expected] : cases) {
        EXPECT_EQ(is_page_address(uri), expected) << uri;
    }
}

TEST(LocalDocument, TheCurrentDocumentOfThePageOriginInsideNothingElse) {
    const std::string page = "cartola://localhost/index.html";
    const std::string origin = "cartola://localhost";
    const std::string remote = "http://127.0.0.1:8080";
    struct Case {
        const char* name;
        DocumentReport document;
        bool local;
    };
    // The report holds the address, whether the document is the current one, whether it is the
    // main frame, and the origins of its ancestors. A main frame must have no ancestors. A
    // subframe needs at least one, and each must be the page origin, so an empty list there means
    // unknown surroundings and is refused.
    const Case cases[] = {
        {"main frame", {page, true, true, {}}, true},
        {"left over interface", {page, false, true, {}}, false},
        {"remote main frame", {remote + "/", true, true, {}}, false},
        {"main frame with ancestors", {page, true, true, {remote}}, false},
        {"frame of the page", {page, true, false, {origin}}, true},
        {"frame two deep", {page, true, false, {origin, origin}}, true},
        {"frame inside a remote page", {page, true, false, {remote}}, false},
        {"remote between", {page, true, false, {remote, origin}}, false},
        {"opaque ancestor", {page, true, false, {"null"}}, false},
        {"frame with unknown surroundings", {page, true, false, {}}, false},
        {"left over frame", {page, false, false, {origin}}, false},
        {"blank frame of the page", {"about:blank", true, false, {origin}}, false},
    };
    for (const auto& [name, document, local] : cases) {
        EXPECT_EQ(is_local_document(document), local) << name;
    }
}

TEST(ContentType, ChosenByExtension) {
    // Only the last extension of the last path segment counts: ".json.gz" is gzip, and the dot in
    // "dir.html/file" belongs to the folder, so that key gets the default type.
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "text/html"},
        {"version.json", "application/json"},
        {"recipes/snes/82CEEE3A.json.gz", "application/gzip"},
        {"robots.txt", "text/plain"},
        {"sitemap.xml", "application/xml"},
        {"icons/32x32.png", "image/png"},
        {"no-extension", "application/octet-stream"},
        {"dir.html/file", "application/octet-stream"},
    };
    for (const auto& [key, type] : cases) {
        EXPECT_EQ(content_type_for(key), type) << key;
    }
}

TEST(ServePageRequest, TriesThePathThenHtmlThenFolderIndexThenTheIndex) {
    MapAssets assets({{"index.html", "<main>"},
                      {"privacy.html", "<privacy>"},
                      {"docs/index.html", "<docs>"},
                      {"robots.txt", "User-agent: *"}});
    EXPECT_EQ(serve_page_request(assets, "cartola://localhost/robots.txt").body, "User-agent: *");
    EXPECT_EQ(serve_page_request(assets, "cartola://localhost/privacy").body, "<privacy>");
    // The trailing slash is stripped first, so the key is "docs"; neither "docs" nor "docs.html"
    // exists, and "docs/index.html" answers.
    EXPECT_EQ(serve_page_request(assets, "cartola://localhost/docs/").body, "<docs>");

    // The three requests above were recorded as well; without clearing, the comparison of the key
    // sequence would include them.
    assets.m_asked.clear();
    const PageResponse fallback = serve_page_request(assets, "cartola://localhost/missing");
    // Falling back to the index counts as success, and the content type follows the file served,
    // not the path requested.
    EXPECT_EQ(fallback.status, 200);
    EXPECT_EQ(fallback.body, "<main>");
    EXPECT_EQ(fallback.content_type, "text/html");
    EXPECT_EQ(assets.m_asked, (std::vector<std::string>{"missing", "missing.html",
                                                        "missing/index.html", "index.html"}));
}

TEST(ServePageRequest, NothingFoundIsAPlainTextError) {
    // With no assets even the final fallback to index.html misses, which is the one way to reach
    // the error response here.
    MapAssets empty({});
    const PageResponse response = serve_page_request(empty, "cartola://localhost/x.js");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.content_type, "text/plain");
    EXPECT_FALSE(response.body.empty());
}

TEST(ServePageRequest, HtmlIsServedByteForByte) {
    const std::string html = "<!doctype html>\r\n<script>let a = '\xC3\xA9';</script>\0tail";
    MapAssets assets({{"index.html", html}});
    // The CRLF line end and the two-byte UTF-8 character must come back without being converted.
    EXPECT_EQ(serve_page_request(assets, "cartola://localhost/").body, html);
}

}  // namespace
}  // namespace cartola::platform
