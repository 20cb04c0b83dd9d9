#pragma once
// The fixture pages of the bridge tests (shell/testdata), a second asset table that only the test host links.
#include <span>

#include <shell/assets.hpp>

namespace shell {
std::span<const EmbeddedAsset> fixture_assets();
}  // namespace shell
