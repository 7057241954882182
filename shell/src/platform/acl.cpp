#include "platform/acl.h"

namespace cartola::platform {
namespace {

constexpr std::string_view kFrameworkPrefix = "plugin:";

bool entry_matches(const GrantEntry& entry, const CallOrigin& origin) {
    if (entry.origin == OriginKind::Local) {
        if (!origin.local) {
            return false;
        }
    } else if (origin.local || !glob_matches(entry.remote_url_pattern, origin.url)) {
        return false;
    }
    for (const auto& pattern : entry.webview_patterns) {
        if (glob_matches(pattern, origin.webview_label)) {
            return true;
        }
    }
    for (const auto& pattern : entry.window_patterns) {
        if (glob_matches(pattern, origin.window_label)) {
            return true;
        }
    }
    return false;
}

bool any_entry_matches(const CommandGrants& grants, std::string_view key,
                       const CallOrigin& origin) {
    for (const auto& [command, entries] : grants) {
        if (command != key) {
            continue;
        }
        for (const auto& entry : entries) {
            if (entry_matches(entry, origin)) {
                return true;
            }
        }
    }
    return false;
}

std::string not_allowed(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view text) {
    // Iterative matching with one backtrack point for the last '*'.
    size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

CallDecision decide_call(const AclTables& tables, std::string_view key, const CallOrigin& origin) {
    if (any_entry_matches(tables.denied, key, origin)) {
        return {Route::Refused, not_allowed(key)};
    }
    const bool granted = any_entry_matches(tables.allowed, key, origin);
    if (key.starts_with(kFrameworkPrefix)) {
        return granted ? CallDecision{Route::Framework, {}}
                       : CallDecision{Route::Refused, not_allowed(key)};
    }
    // The application's own commands: open to local content unless they need a grant;
    // content from anywhere else is never let through without one.
    if ((origin.local && !tables.app_commands_need_grant) || granted) {
        return {Route::Application, {}};
    }
    return {Route::Refused, not_allowed(key)};
}

}  // namespace cartola::platform
