#pragma once
#include <string>
#include <string_view>

#include <shell/json.hpp>

namespace shell {

// shell/bridge/bridge.js as embedded.
std::string_view bridge_source();

// The bridge for one load: config (the JSON {secret, label, generation, settings}) and the backend's
// transport function expression filled in. "</" is written "<\/" so the text can sit inside <script>.
std::string bridge_script(const Json& config, std::string_view transport_function);

}  // namespace shell
