/*
 * Builds the permission tables for the page: each of the four event commands gets the same single
 * grant, tied to local content in the window "main", and application commands are set to need no
 * grant.
 */
#include "config/permissions.h"

namespace cartola {

platform::AclTables page_permissions() {
    const platform::GrantEntry main_window_local{
        .origin = platform::OriginKind::Local,
        .remote_url_pattern = {},
        .window_patterns = {"main"},
        .webview_patterns = {},
    };
    platform::AclTables tables;
    for (const char* key : {"plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
                            "plugin:event|unlisten"}) {
        tables.allowed.emplace_back(key, std::vector<platform::GrantEntry>{main_window_local});
    }
    tables.app_commands_need_grant = false;
    return tables;
}

}  // namespace cartola
