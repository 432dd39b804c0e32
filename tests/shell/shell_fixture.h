#pragma once

// What every shell test starts from: English texts, a main loop installed as
// the main queue, and a configuration holding a fresh whole key.

#include <gtest/gtest.h>

#include <memory>

#include "common/bytes.h"
#include "core/config/config.h"
#include "crypto/crypto.h"
#include "shell/loop/main_loop.h"
#include "text/l.h"

namespace tessavane::testing {

template <class Loop>
class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override {
        L::select(AppLanguage::en);
        MainQueue::install(loop);
        key = crypto::randomBytes(32);
        config.psk = crypto::base64Encode(key);
    }
    void TearDown() override { MainQueue::install(nullptr); }

    std::shared_ptr<Loop> loop = std::make_shared<Loop>();
    Bytes key;
    Config config;
};

}  // namespace tessavane::testing
