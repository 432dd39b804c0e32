#pragma once

namespace tessavane {

// The systemd user unit with two fields to fill: @EXEC_START@ (the quoted executable)
// and @LOG_FILE@ (the log's path, or a systemd specifier).
extern const char* const kUnitTemplate;

}  // namespace tessavane
