#pragma once

// Every text shown to a person is looked up here by key, in the selected
// language's table with English as the fallback; a key no table has is shown
// as the key itself.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "text/app_language.h"

namespace tessavane {

// One argument of a format text (the tables use {fmt} positional fields: "{0}").
struct TextArg {
    std::variant<std::string, long long, unsigned long long, double> value;

    TextArg(std::string_view s) : value(std::string(s)) {}
    TextArg(const char* s) : value(std::string(s)) {}
    TextArg(const std::string& s) : value(s) {}
    template <class I>
        requires(std::is_integral_v<I> && std::is_signed_v<I>)
    TextArg(I i) : value(static_cast<long long>(i)) {}
    template <class U>
        requires(std::is_integral_v<U> && std::is_unsigned_v<U> && !std::is_same_v<U, bool>)
    TextArg(U u) : value(static_cast<unsigned long long>(u)) {}
    TextArg(double d) : value(d) {}
};

namespace L {

// Marks a string literal as a text key where it is not passed straight to t()
// or plural() (in tables of keys, say), so the key check finds it.
constexpr std::string_view key(std::string_view k) { return k; }

class Store;

void select(AppLanguage language);
AppLanguage language();
std::string code();
std::shared_ptr<const Store> current();

std::string t(std::string_view key);
std::string t(std::string_view key, const std::vector<TextArg>& args);
template <class... A>
    requires(sizeof...(A) > 0)
std::string t(std::string_view key, const A&... args) {
    return t(key, std::vector<TextArg>{TextArg(args)...});
}
std::string plural(std::string_view key, long long count);
bool has(std::string_view key);

// Formatting with the current language's locale (decimal separator, no grouping).
std::string number(double x, int decimals);
std::string integer(long long n);
std::string percent(double x, int decimals);
std::string milliseconds(double x);
std::string kilobits(std::int64_t perSecond);
std::string hertz(std::int64_t n);
std::string bytes(std::uint64_t n);
std::string sizeLimit(std::uint64_t n);
std::string duration(double seconds);
std::string ago(double seconds);
std::string timestamp(std::chrono::system_clock::time_point date);

}  // namespace L
}  // namespace tessavane
