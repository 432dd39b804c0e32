/*
 * Builds a per-language store that resolves text keys through its own table, then an English
 * fallback, and formats numbers and dates with ICU formatters created once for the store's locale.
 * The formatters sit behind a pointer to an incomplete type, which keeps ICU out of the header.
 * number() and integer() reset the shared number formatter's fraction digits before each use, so
 * every formatter call runs under formatLock_. An ICU formatter that fails to build stays null,
 * and the methods then fall back to {fmt}, std::to_string or an empty timestamp.
 */
#include "text/store.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include "text/tables.h"

namespace tessavane::L {

struct Store::Formatters {
    std::unique_ptr<icu::NumberFormat> numbers;
    std::unique_ptr<icu::DateFormat> dates;
};

namespace {

std::shared_ptr<const Table> fallbackFor(const std::string& code) {
    // English is its own last resort; every other code falls back to the embedded English table.
    return code == "en" ? nullptr : embeddedTable("en");
}

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    return s.toUTF8String(out);
}

}  // namespace

Store::Store(AppLanguage language)
    : Store(language, app_language::resolved(language), nullptr, nullptr) {
    // Delegation first builds the formatters from the resolved code; the tables are set afterwards
    // and may be null for a code with no table, which lookup() skips.
    table_ = embeddedTable(code_);
    fallback_ = fallbackFor(code_);
}

Store::Store(AppLanguage language, std::string code, std::shared_ptr<const Table> table,
             std::shared_ptr<const Table> fallback)
    : language_(language),
      code_(std::move(code)),
      table_(std::move(table)),
      fallback_(std::move(fallback)),
      formatters_(std::make_unique<Formatters>()) {
    icu::Locale locale(code_.c_str());
    UErrorCode status = U_ZERO_ERROR;
    formatters_->numbers.reset(icu::NumberFormat::createInstance(locale, UNUM_DECIMAL, status));
    if (U_FAILURE(status)) formatters_->numbers.reset();
    if (formatters_->numbers) {
        formatters_->numbers->setGroupingUsed(false);
        // Half to even means that at zero decimals 2.5 shows as 2 and 3.5 as 4.
        formatters_->numbers->setRoundingMode(icu::NumberFormat::kRoundHalfEven);
    }
    formatters_->dates.reset(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kShort, locale));
}

Store::~Store() = default;

std::optional<std::string_view> Store::lookup(std::string_view key) const {
    for (const auto* table : {table_.get(), fallback_.get()}) {
        if (!table) continue;
        if (auto it = table->find(key); it != table->end()) return std::string_view(it->second);
    }
    return std::nullopt;
}

std::string Store::number(double x, int decimals) const {
    decimals = std::clamp(decimals, 0, 15);
    icu::UnicodeString text;
    {
        std::lock_guard guard(formatLock_);
        if (icu::NumberFormat* numbers = formatters_->numbers.get()) {
            numbers->setMinimumFractionDigits(decimals);
            numbers->setMaximumFractionDigits(decimals);
            numbers->format(x, text);
        }
    }
    // Without an ICU formatter the decimal point is always '.', with exactly the clamped number of
    // decimals.
    if (text.isEmpty()) return fmt::format("{:.{}f}", x, decimals);
    return utf8(text);
}

std::string Store::integer(long long n) const {
    icu::UnicodeString text;
    {
        std::lock_guard guard(formatLock_);
        if (icu::NumberFormat* numbers = formatters_->numbers.get()) {
            numbers->setMinimumFractionDigits(0);
            // The digits are reset here because number() leaves its own fraction digits on the
            // shared formatter.
            numbers->setMaximumFractionDigits(0);
            numbers->format(static_cast<int64_t>(n), text);
        }
    }
    if (text.isEmpty()) return std::to_string(n);
    return utf8(text);
}

std::string Store::timestamp(std::chrono::system_clock::time_point date) const {
    auto ms = std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(date.time_since_epoch());
    icu::UnicodeString text;
    {
        std::lock_guard guard(formatLock_);
        // ICU takes a date as milliseconds since the epoch in a double; without a formatter the
        // result stays empty.
        if (icu::DateFormat* dates = formatters_->dates.get()) dates->format(ms.count(), text);
    }
    return utf8(text);
}

}  // namespace tessavane::L
