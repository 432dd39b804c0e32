#include "core/config/config_error.h"

#include "text/l.h"

namespace tessavane {

ConfigError::ConfigError(Kind kind)
    : kind_(kind),
      text_(L::t(kind == Kind::missingTarget ? L::key("config.error.noAddress") : L::key("config.error.badKey"))) {}

}  // namespace tessavane
