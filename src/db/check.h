// The start-up check of the database settings, run before every command.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "util/error.h"

namespace talvex::db {

// Loads the configuration, shows the database settings as debug lines, ends
// the process on an unsupported database type and warns when the SQLite
// directory does not exist yet. The password is never shown, and a MariaDB
// server is not contacted. A configuration that fails to load is
// warned about once and ends the check: there are no settings to look at.
// The loaded record goes to *loaded when asked for. `config_file` is the
// --config value, handed to LoadConfig.
Error CheckDB(const std::string& config_file, std::optional<config::Config>* loaded = nullptr);

}  // namespace talvex::db
