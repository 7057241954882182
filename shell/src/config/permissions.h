#pragma once

#include "platform/acl.h"

namespace cartola {

// What the page may call beyond the shell's own commands: the four event commands, from the
// window "main" showing the application's own content. Everything else of the framework is
// refused.
platform::AclTables page_permissions();

}  // namespace cartola
