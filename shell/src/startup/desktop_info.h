#pragma once

#include <nlohmann/json.hpp>

namespace cartola {

struct State;

// The view of the settings and of the page build in use that several page commands answer
// with; members in ascending byte order of their keys.
nlohmann::json build_desktop_info(State& state);

}  // namespace cartola
