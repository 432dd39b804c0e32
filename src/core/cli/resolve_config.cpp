/*
 * Builds the effective configuration: the settings file at the --config path, or the defaults when
 * it is absent, with the command-line flags laid over it. Numeric flags go through strict parsers,
 * and a value they refuse leaves the setting as it was instead of failing, so range checks happen
 * later in Config::checkEncoderNumbers. Only read and decode errors stop resolution; they are
 * reported on the console and give nothing.
 */
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "core/cli/cli.h"
#include "text/l.h"

namespace tessavane::CLI {

namespace {

// An optional sign and digits: "32k", "1e3" and " 8" leave the setting alone. A number
// beyond 64 bits is taken as the largest one of its sign, so that start() refuses it
// like any other value out of range instead of the flag going unheard.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    auto digits = text.starts_with('+') || text.starts_with('-') ? text.substr(1) : text;
    // from_chars does not accept a leading '+', so only that sign is stripped from the text it
    // parses; a '-' stays and gives a negative value.
    if (text.starts_with('+')) text = digits;
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Example: "99999999999999999999" overflows and becomes the largest int64, which the bitrate
    // range check then refuses.
    if (ec == std::errc::result_out_of_range)
        return text.starts_with('-') ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A finite decimal such as "1", "-0.5", ".5" or "2e-1"; "inf", "nan", hex and trailing junk are refused.
std::optional<double> decimalNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // The character filter refuses "inf", "nan" and hex before parsing; from_chars must then
    // consume the whole text, so "1e" or "1.2.3" still fail.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+')) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\v\f";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

}  // namespace

std::vector<std::string> forwardList(std::string_view list) {
    std::vector<std::string> selectors;
    std::size_t start = 0;
    // The loop runs once per comma-separated piece, including an empty last one after a trailing
    // comma. Empty pieces and pieces that DeviceIdentity::parse refuses are dropped, so "a,,b"
    // looks at a, an empty piece and b.
    while (start <= list.size()) {
        auto comma = list.find(',', start);
        auto end = comma == std::string_view::npos ? list.size() : comma;
        auto piece = trimmed(list.substr(start, end - start));
        if (!piece.empty())
            if (auto identity = DeviceIdentity::parse(piece)) selectors.push_back(identity->description());
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return selectors;
}

void applyFlags(Config& config, const Arguments& arguments) {
    if (auto v = arguments.value("--target")) config.target = *v;
    if (auto v = arguments.value("--psk")) config.psk = *v;
    if (auto v = arguments.value("--device")) config.inputDevice = *v;
    if (auto v = arguments.value("--bitrate"))
        if (auto n = wholeNumber(*v)) config.bitrate = *n;
    if (auto v = arguments.value("--gain"))
        if (auto x = decimalNumber(*v)) config.gain = *x;
    if (auto v = arguments.value("--loss"))
        if (auto n = wholeNumber(*v)) config.expectedLossPercent = *n;
    if (auto v = arguments.value("--name")) config.name = *v;
    // --no-gamepad wins when both switches are given; with neither, the file's value stands.
    if (arguments.has("--no-gamepad"))
        config.gamepad = false;
    else if (arguments.has("--gamepad"))
        config.gamepad = true;
    if (auto v = arguments.value("--forward")) config.forwardedDevices = forwardList(*v);
}

std::filesystem::path configPath(const Arguments& arguments) {
    auto value = arguments.value("--config");
    if (!value) return Config::defaultPath();
    // Only "~" and "~/..." are expanded; "~user/..." is kept as a literal path.
    if (*value == "~") return config_paths::homeFolder();
    if (value->starts_with("~/")) return config_paths::homeFolder() / value->substr(2);
    return *value;
}

std::optional<Resolved> resolveConfig(const Arguments& arguments, const Console& console) {
    Resolved resolved{Config(), configPath(arguments)};
    std::error_code ec;
    bool exists = std::filesystem::exists(resolved.path, ec);
    try {
        // A missing file is not an error and leaves the defaults; any other failure of exists(),
        // such as a permission error, is reported through the system_error branch.
        if (ec && ec != std::errc::no_such_file_or_directory) throw std::system_error(ec);
        if (exists) resolved.config = Config::load(resolved.path);
    } catch (const std::system_error& e) {
        console.fail(L::t("config.unreadable", resolved.path.string(), e.code().message()));
        return std::nullopt;
    } catch (const std::exception& e) {
        console.fail(L::t("config.unreadable", resolved.path.string(), e.what()));
        return std::nullopt;
    }
    // Flags are applied after loading, so they override what the file says.
    applyFlags(resolved.config, arguments);
    return resolved;
}

}  // namespace tessavane::CLI
