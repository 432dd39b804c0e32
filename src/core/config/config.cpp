/*
 * Reads, writes and checks the settings file as a JSON object. decode fills a default Config key
 * by key through Reader, so missing or null keys keep their defaults, unknown keys are ignored and
 * a value of the wrong type throws ConfigDecodeError naming the key. load reads the file within
 * size and type limits before decoding. encode always writes the required fields and writes the
 * optional ones only when set, so an unset option stays unset after a save and a load.
 */
#include "core/config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "text/l.h"

namespace tessavane {

namespace {

using nlohmann::json;

// Far above any real settings file; stops a wrong --config from reading a disk image.
constexpr std::size_t kMaxFileSize = 1 << 20;

// Reads one key into a field; missing and null leave the field alone.
class Reader {
public:
    // Keeps a reference, so the Reader must not outlive the parsed object.
    explicit Reader(const json& object) : object_(object) {}

    const json* find(const char* key) const {
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) return nullptr;
        return &*it;
    }

    void text(const char* key, std::string& field) const {
        if (auto value = find(key)) field = asText(key, *value);
    }
    void text(const char* key, std::optional<std::string>& field) const {
        if (auto value = find(key)) field = asText(key, *value);
    }
    template <class I>
    void whole(const char* key, I& field) const {
        if (auto value = find(key)) field = asWhole<I>(key, *value);
    }
    template <class I>
    void whole(const char* key, std::optional<I>& field) const {
        if (auto value = find(key)) field = asWhole<I>(key, *value);
    }
    void number(const char* key, double& field) const {
        if (auto value = find(key)) {
            // Any JSON number is accepted here, whole or not.
            if (!value->is_number()) fail(L::key("config.decode.needNumber"), key);
            field = value->get<double>();
        }
    }
    void flag(const char* key, std::optional<bool>& field) const {
        if (auto value = find(key)) {
            if (!value->is_boolean()) fail(L::key("config.decode.needSwitch"), key);
            field = value->get<bool>();
        }
    }
    void textList(const char* key, std::optional<std::vector<std::string>>& field) const {
        if (auto value = find(key)) {
            if (!value->is_array()) fail(L::key("config.decode.needTextList"), key);
            std::vector<std::string> list;
            for (const auto& item : *value) {
                // One element that is not text rejects the whole list, so the field is either
                // fully set or left unchanged.
                if (!item.is_string()) fail(L::key("config.decode.needTextList"), key);
                list.push_back(item.get<std::string>());
            }
            field = std::move(list);
        }
    }

private:
    [[noreturn]] static void fail(std::string_view textKey, const char* key) {
        throw ConfigDecodeError(L::t(textKey, key));
    }
    static std::string asText(const char* key, const json& value) {
        if (!value.is_string()) fail(L::key("config.decode.needText"), key);
        return value.get<std::string>();
    }
    // A whole number that fits the field; 32000.0 or 1e10 for an int are refused.
    template <class I>
    static I asWhole(const char* key, const json& value) {
        // The unsigned branch comes first because nlohmann stores non-negative integers as
        // unsigned. For example, 3000000000 for an int32 field is above its maximum and falls
        // through to fail.
        if (value.is_number_unsigned()) {
            auto u = value.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return static_cast<I>(u);
        } else if (value.is_number_integer()) {
            auto i = value.get<std::int64_t>();
            if (i >= std::numeric_limits<I>::min() && i <= std::numeric_limits<I>::max()) return static_cast<I>(i);
        }
        fail(L::key("config.decode.needWhole"), key);
    }

    const json& object_;
};

}  // namespace

Config Config::decode(std::string_view text) {
    json object;
    try {
        object = json::parse(text);
    } catch (const json::parse_error& e) {
        // e.byte is the position nlohmann reports for the parse error, passed into the message.
        throw ConfigDecodeError(L::t("config.decode.notJson", static_cast<unsigned long long>(e.byte)));
    } catch (const json::exception&) {
        // Numbers like 1e999 overflow while parsing.
        throw ConfigDecodeError(L::t("config.decode.numberTooLarge"));
    }
    // A top-level array, string or number is refused here, before any key is looked up.
    if (!object.is_object()) throw ConfigDecodeError(L::t("config.decode.notObject"));

    Config config;
    Reader r(object);
    r.text("target", config.target);
    r.text("psk", config.psk);
    r.text("inputDevice", config.inputDevice);
    r.whole("bitrate", config.bitrate);
    r.number("gain", config.gain);
    r.whole("expectedLossPercent", config.expectedLossPercent);
    r.text("name", config.name);
    r.flag("gamepad", config.gamepad);
    r.textList("forwardedDevices", config.forwardedDevices);
    r.flag("clipboard", config.clipboard);
    r.flag("files", config.files);
    r.flag("microphone", config.microphone);
    r.text("theme", config.theme);
    r.text("language", config.language);
    r.text("peerName", config.peerName);
    r.flag("paired", config.paired);
    r.whole("sendRate", config.sendRate);
    r.flag("autoUpdate", config.autoUpdate);
    return config;
}

std::string Config::encode() const {
    json object = json::object();  // std::map underneath: keys come out sorted
    // These six fields are written on every save, even at their default values.
    object["target"] = target;
    object["psk"] = psk;
    object["bitrate"] = bitrate;
    object["gain"] = gain;
    object["expectedLossPercent"] = expectedLossPercent;
    object["name"] = name;
    auto put = [&](const char* key, const auto& field) {
        // An unset optional writes no key, which decode reads back as unset.
        if (field) object[key] = *field;
    };
    put("inputDevice", inputDevice);
    put("gamepad", gamepad);
    put("forwardedDevices", forwardedDevices);
    put("clipboard", clipboard);
    put("files", files);
    put("microphone", microphone);
    put("theme", theme);
    put("language", language);
    put("peerName", peerName);
    put("paired", paired);
    put("sendRate", sendRate);
    put("autoUpdate", autoUpdate);
    try {
        return object.dump(2) + "\n";
    } catch (const json::type_error&) {
        // A text taken from the command line may not be UTF-8.
        throw ConfigFileError(L::t("config.save.encode"));
    }
}

Config Config::load(const std::filesystem::path& from) {
    // Non-blocking open, so a FIFO given as the path cannot hang the start.
    int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw ConfigFileError(std::strerror(errno));
    std::string text;
    int error = 0;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = errno;
    } else if (S_ISDIR(info.st_mode)) {
        error = EISDIR;
    } else if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw ConfigFileError(L::t("config.read.notFile"));
    } else {
        char chunk[16384];
        for (;;) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            // A read interrupted by a signal is retried rather than reported.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = errno;
                break;
            }
            if (n == 0) break;
            text.append(chunk, static_cast<std::size_t>(n));
            // The check follows each chunk, so reading stops once the text passes 1 MiB, and a
            // file of exactly 1 MiB is accepted.
            if (text.size() > kMaxFileSize) {
                error = EFBIG;
                break;
            }
        }
    }
    ::close(fd);
    // Errors are thrown only after close, so on these paths the descriptor is always released.
    if (error) throw ConfigFileError(std::strerror(error));
    return decode(text);
}

void Config::checkEncoderNumbers() const {
    // Bitrate must be 1 to 2147483647 so that it fits an int32; loss is a percentage from 0 to
    // 100.
    if (bitrate <= 0 || bitrate > std::numeric_limits<std::int32_t>::max()) throw ConfigError::outOfRange("bitrate");
    if (expectedLossPercent < 0 || expectedLossPercent > 100) throw ConfigError::outOfRange("expectedLossPercent");
    // Written as a negated test so that NaN, which fails every comparison, is refused too.
    if (!(gain >= 0.0 && std::isfinite(gain))) throw ConfigError::outOfRange("gain");
}

std::set<DeviceIdentity> Config::selectedDevices() const {
    std::set<DeviceIdentity> selected;
    // An explicit forwarding list, even an empty one, takes priority over the gamepad switch.
    // Selectors that do not parse are skipped, and duplicates collapse in the set.
    if (forwardedDevices) {
        for (const auto& selector : *forwardedDevices)
            if (auto identity = DeviceIdentity::parse(selector)) selected.insert(*identity);
    } else if (gamepad == true) {
        selected.insert(kDefaultGamepad);
    }
    return selected;
}

}  // namespace tessavane
