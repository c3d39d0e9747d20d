#pragma once
// tarnbox-cli --offline: list, label, search and show answered from the mail kept on this
// computer, with the lines the service's answers print. No engine, no request.
#include "Cli.h"
#include "CliArgs.h"

#include <filesystem>

namespace tarnbox::tools::cli {

// The account is the settings file's Username at its mail host. 0 when the store answered, 1 (one
// line on err) when there is no store, it cannot be read, the search is refused or the
// conversation is not kept.
int RunOffline(Invocation& inv, CliIo io, const std::filesystem::path& settingsFile);

} // namespace tarnbox::tools::cli
