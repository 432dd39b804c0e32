/*
 * Turns each ConfigError kind into its localised text when the error is made; outOfRange also
 * fills in the name of the setting.
 */
#include "core/config/config_error.h"

#include "text/l.h"

namespace tessavane {

namespace {
std::string textOf(ConfigError::Kind kind) {
    switch (kind) {
        case ConfigError::Kind::missingTarget:
            return L::t("config.error.noAddress");
        case ConfigError::Kind::badKey:
            return L::t("config.error.badKey");
        case ConfigError::Kind::outOfRange:
            break;
    }
    // An outOfRange error made from its kind alone gets the template with an empty setting name.
    return L::t("config.error.outOfRange", "");
}
}  // namespace

ConfigError::ConfigError(Kind kind) : kind_(kind), text_(textOf(kind)) {}

ConfigError ConfigError::outOfRange(const std::string& setting) {
    return ConfigError(Kind::outOfRange, L::t("config.error.outOfRange", setting));
}

}  // namespace tessavane
