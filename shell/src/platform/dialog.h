#pragma once

#include <string>

namespace cartola::platform {

// Shows an information message with one OK button and waits until the user dismisses it.
// Main thread only.
void show_message_dialog(const std::string& title, const std::string& message);

}  // namespace cartola::platform
