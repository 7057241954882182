#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cartola::platform {

// Where a page call comes from: the labels of its window and web view, and whether the
// calling frame shows content that the application served itself through the page protocol.
struct CallOrigin {
    std::string window_label;
    std::string webview_label;
    bool local = false;
    std::string url;  // the calling frame's own address
};

enum class OriginKind { Local, Remote };

// One grant of a command: to which origin and to which windows or web views (glob patterns).
struct GrantEntry {
    OriginKind origin = OriginKind::Local;
    std::string remote_url_pattern;  // only for OriginKind::Remote
    std::vector<std::string> window_patterns;
    std::vector<std::string> webview_patterns;
};

using CommandGrants = std::vector<std::pair<std::string, std::vector<GrantEntry>>>;

// The permission tables a page call is judged by. Built once with the context; never changed.
struct AclTables {
    CommandGrants allowed;
    CommandGrants denied;
    // When on, the application's own commands would need a grant like framework commands.
    bool app_commands_need_grant = false;
};

enum class Route {
    Application,  // hand the call to the application's command handler
    Framework,    // hand the call to the framework's own command set
    Refused,
};

struct CallDecision {
    Route route = Route::Refused;
    std::string refusal;  // set when refused
};

// Decides one page call by its command key ("scan", or "plugin:event|listen").
CallDecision decide_call(const AclTables& tables, std::string_view key, const CallOrigin& origin);

// Glob match with '*' (any run of characters) and '?' (one character).
bool glob_matches(std::string_view pattern, std::string_view text);

}  // namespace cartola::platform
