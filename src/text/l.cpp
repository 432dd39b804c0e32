/*
 * Keeps the process-wide current language store and turns text keys, counts and measurements into
 * display strings through it. Each entry point takes its own shared_ptr copy of the current store
 * under the lock, so a concurrent select() cannot free the tables or formatters that a call is
 * using. Keys resolve through the store's lookup and fall back to the key text itself. Arguments
 * go through {fmt} dynamic formatting. Sizes, durations and ages first format their numbers with
 * the store's locale, then place them into a unit text. The first call that needs a store builds
 * one for the system language.
 */
#include "text/l.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/args.h>
#include <fmt/format.h>

#include "text/store.h"

namespace tessavane::L {
namespace {

// Guards only currentStore; lookups and formatting run on the copy returned by current(), outside
// this lock.
std::mutex currentLock;
std::shared_ptr<const Store> currentStore;

// The returned view points into the store's table or at the caller's key, so it must outlive
// neither; public callers copy it into a std::string while they still hold their store pointer.
std::string_view textOrKey(const Store& store, std::string_view key) {
    return store.lookup(key).value_or(key);
}

// A text whose fields do not fit its arguments is shown as it is rather than
// throwing at the person who reads it.
std::string formatted(std::string_view format, const std::vector<TextArg>& args) {
    fmt::dynamic_format_arg_store<fmt::format_context> store;
    for (const TextArg& arg : args) {
        std::visit([&](const auto& value) { store.push_back(value); }, arg.value);
    }
    try {
        return fmt::vformat(fmt::string_view(format.data(), format.size()), store);
    } catch (const std::exception&) {
        return std::string(format);
    }
}

std::string t(const Store& store, std::string_view key, const std::vector<TextArg>& args) {
    return formatted(textOrKey(store, key), args);
}

// Units are checked largest first against exact powers of 1024: 1536 gives 1.5 with one decimal
// under unit.kb, while 1023 falls through to unit.bytes as a whole count.
std::string size(std::uint64_t n, int decimals) {
    auto store = current();
    struct Unit {
        std::uint64_t size;
        std::string_view key;
    };
    static constexpr Unit units[] = {
        {1ULL << 30, L::key("unit.gb")},
        {1ULL << 20, L::key("unit.mb")},
        {1ULL << 10, L::key("unit.kb")},
    };
    for (const Unit& unit : units) {
        if (n >= unit.size) {
            return t(*store, unit.key, {store->number(static_cast<double>(n) / unit.size, decimals)});
        }
    }
    return t(*store, L::key("unit.bytes"), {store->integer(static_cast<long long>(n))});
}

// Whole seconds of a finite count; anything else counts as none.
long long wholeSeconds(double seconds) {
    if (!std::isfinite(seconds)) return 0;
    // This limit is just below the long long maximum (about 9.22e18), so the cast after clamping
    // cannot overflow; the cast truncates toward zero, so 59.9 counts as 59.
    constexpr double limit = 9.2e18;
    return static_cast<long long>(std::clamp(seconds, -limit, limit));
}

}  // namespace

void select(AppLanguage language) { select(std::make_shared<const Store>(language)); }

void select(std::shared_ptr<const Store> store) {
    // A null store is ignored and the previous selection stays current.
    if (!store) return;
    std::lock_guard guard(currentLock);
    currentStore = std::move(store);
}

std::shared_ptr<const Store> current() {
    std::lock_guard guard(currentLock);
    // Built on first use, so callers never receive null.
    if (!currentStore) currentStore = std::make_shared<const Store>(AppLanguage::system);
    return currentStore;
}

AppLanguage language() { return current()->language(); }

std::string code() { return current()->code(); }

std::string t(std::string_view key) { return std::string(textOrKey(*current(), key)); }

std::string t(std::string_view key, const std::vector<TextArg>& args) { return t(*current(), key, args); }

std::string plural(std::string_view key, long long count) {
    auto store = current();
    std::string base(key);
    // The key gets the count's category name appended, as "files" plus ".one". A missing category
    // falls back to ".other", and if that is missing too, the composed key itself is formatted and
    // shown.
    std::string first = base + "." + std::string(text(pluralCategoryOf(count, store->code())));
    std::optional<std::string_view> format = store->lookup(first);
    if (!format) format = store->lookup(base + ".other");
    // The count fills {0} as a raw integer, not through the locale formatter.
    return formatted(format.value_or(first), {count});
}

bool has(std::string_view key) { return current()->lookup(key).has_value(); }

std::string number(double x, int decimals) { return current()->number(x, decimals); }

std::string integer(long long n) { return current()->integer(n); }

std::string percent(double x, int decimals) {
    auto store = current();
    // x is formatted as given, not multiplied by 100.
    return t(*store, L::key("unit.percent"), {store->number(x, decimals)});
}

std::string milliseconds(double x) {
    auto store = current();
    return t(*store, L::key("unit.ms"), {store->number(x, 0)});
}

std::string kilobits(std::int64_t perSecond) {
    auto store = current();
    // Integer division truncates, so 1999 bits per second shows as 1.
    return t(*store, L::key("unit.kbits"), {store->integer(perSecond / 1000)});
}

std::string hertz(std::int64_t n) {
    auto store = current();
    return t(*store, L::key("unit.hz"), {store->integer(n)});
}

std::string bytes(std::uint64_t n) { return size(n, 1); }

std::string sizeLimit(std::uint64_t n) { return size(n, 0); }

std::string duration(double seconds) {
    auto store = current();
    long long s = wholeSeconds(seconds);
    // Negative counts also land here. From 60 to 3599 the result is whole minutes (119 shows 1).
    // From 3600 on it is hours with two-digit minutes: 3725 gives 1 and "02".
    if (s <= 59) return t(*store, L::key("unit.seconds"), {store->integer(s)});
    if (s >= 3600) {
        return t(*store, L::key("unit.hoursMinutes"),
                 {store->integer(s / 3600), fmt::format("{:02d}", s % 3600 / 60)});
    }
    return t(*store, L::key("unit.minutes"), {store->integer(s / 60)});
}

std::string ago(double seconds) {
    auto store = current();
    // Non-finite and under-ten-second ages read as just now, so NaN never reaches the integer
    // conversion; 75 seconds gives one minute and 7300 gives two hours.
    if (!std::isfinite(seconds) || seconds < 10) return std::string(textOrKey(*store, L::key("ago.justNow")));
    long long s = wholeSeconds(seconds);
    if (s < 60) return t(*store, L::key("ago.seconds"), {store->integer(s)});
    if (s < 3600) return t(*store, L::key("ago.minutes"), {store->integer(s / 60)});
    return t(*store, L::key("ago.hours"), {store->integer(s / 3600)});
}

std::string timestamp(std::chrono::system_clock::time_point date) { return current()->timestamp(date); }

}  // namespace tessavane::L
