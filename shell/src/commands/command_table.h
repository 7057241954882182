#pragma once

#include "platform/app.h"

namespace cartola {

// The page command handler: answers the shell's own page commands; false for a name that is
// not one of them, which the framework refuses as not found.
bool handle_page_command(platform::App& app, platform::Invocation& call);

}  // namespace cartola
