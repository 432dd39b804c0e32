#pragma once

// One selected language: its merged text table, English as the fallback, and
// the locale's number and date formatters.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "text/app_language.h"
#include "text/table.h"

namespace tessavane::L {

class Store {
public:
    // On the tables embedded in the program.
    explicit Store(AppLanguage language);
    // On the given tables; `code` is "en" or "ru" and picks the locale and plural rules.
    Store(AppLanguage language, std::string code, std::shared_ptr<const Table> table,
          std::shared_ptr<const Table> fallback);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    AppLanguage language() const { return language_; }
    const std::string& code() const { return code_; }

    // The text of the key in the table, else in the fallback; nothing when neither has it.
    // The view lives as long as the store.
    std::optional<std::string_view> lookup(std::string_view key) const;

    // Decimal numbers of the locale without grouping, exactly `decimals`
    // fraction digits, rounded half to even.
    std::string number(double x, int decimals) const;
    std::string integer(long long n) const;
    // Short date and short time of the locale, in the local time zone.
    std::string timestamp(std::chrono::system_clock::time_point date) const;

private:
    struct Formatters;

    AppLanguage language_;
    std::string code_;
    std::shared_ptr<const Table> table_;
    std::shared_ptr<const Table> fallback_;
    // ICU formatters are not safe to use from two threads at once.
    mutable std::mutex formatLock_;
    std::unique_ptr<Formatters> formatters_;
};

// Makes the given store current (a store built on tables of one's own, say).
void select(std::shared_ptr<const Store> store);

}  // namespace tessavane::L
