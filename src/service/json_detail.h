// The JSON reader's description of a failure, fit to show: its own wording without the excerpt of
// the input that it quotes ("; last read: '…'"). A reply cut off inside an echo of what was sent,
// or inside a list element, would otherwise put a password, an ID token or an update token on
// the screen.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace orvanta {

std::string json_reader_detail(const nlohmann::json::exception& error);

}  // namespace orvanta
