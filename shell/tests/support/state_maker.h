#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "startup/state.h"

namespace cartola::testing {

// A State whose data folder is `data_folder` and whose ROM folders are `folders`. The
// receiving end of its new-file queue is dropped: the tests that make one never read it.
std::unique_ptr<State> make_state(const std::filesystem::path& data_folder,
                                  std::vector<std::string> folders = {});

}  // namespace cartola::testing
