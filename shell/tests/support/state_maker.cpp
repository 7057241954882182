/*
 * Builds a State on the sending end of a new channel, then puts the given folders into its
 * settings.
 */
#include "support/state_maker.h"

#include <utility>

namespace cartola::testing {

std::unique_ptr<State> make_state(const std::filesystem::path& data_folder,
                                  std::vector<std::string> folders) {
    auto [sender, receiver] = NewFileChannel::make();
    auto state = std::make_unique<State>(data_folder, std::move(sender));
    state->settings.folders = std::move(folders);
    return state;
}

}  // namespace cartola::testing
