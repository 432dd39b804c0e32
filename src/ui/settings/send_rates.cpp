/*
 * Lists the send-rate choices and formats a rate for display, counting each chunk as 1024 bytes.
 */
#include "ui/settings/send_rates.h"

#include <algorithm>
#include <cmath>

#include "text/l.h"

namespace tessavane::ui {

std::vector<std::int64_t> sendRateChoices(std::optional<std::int64_t> configured) {
    std::vector<std::int64_t> rates{1024, 2048, 5120, 10240, 25600};
    // A configured rate of 0 or below, or one already listed, leaves the list as it is; 3072 would
    // be sorted in between 2048 and 5120.
    if (configured && *configured > 0 && std::find(rates.begin(), rates.end(), *configured) == rates.end()) {
        rates.push_back(*configured);
        std::sort(rates.begin(), rates.end());
    }
    return rates;
}

std::string sendRateText(std::int64_t chunksPerSecond) {
    // For example, 5120 chunks make exactly 5.0 MB and show as "5", while 1500 make about 1.46 MB
    // and show with one decimal.
    const double megabytes = double(chunksPerSecond) * 1024.0 / 1048576.0;
    const bool whole = std::fabs(megabytes - std::round(megabytes)) < 1e-9;
    return L::t("unit.mbs", L::number(megabytes, whole ? 0 : 1));
}

}  // namespace tessavane::ui
