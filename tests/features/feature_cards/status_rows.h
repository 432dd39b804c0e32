#pragma once

#include <gtest/gtest.h>

#include "shell/feature/feature_status.h"
#include "text/l.h"

namespace tessavane::testing {

// The action of a status table's row: the button's title, whether it switches the feature,
// and what pressing it does (the row's effect checks that).
template <typename Row, typename Bench>
void expectRowAction(const FeatureStatus& status, const Row& row, Bench& bench) {
    ASSERT_EQ(status.primaryAction.has_value(), row.actionKey.has_value());
    if (!row.actionKey) return;
    EXPECT_EQ(status.primaryAction->title, L::t(*row.actionKey));
    EXPECT_EQ(status.primaryAction->togglesFeature, row.toggles);
    status.primaryAction->perform();
    if (row.effect) row.effect(bench);
}

}  // namespace tessavane::testing
