// A shared folder and an mp3 folder in temporary folders, the live settings pointing at them
// with "Move files" on, and the mp3 listing: what every move pass test starts from.
#pragma once

#include "quenlith/listing.h"
#include "quenlith/move_batch.h"
#include "quenlith/move_pass.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quenlith::test {

class MovePassFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // Files made by a test are always brand new; the test that needs the settle time sets it.
        platform::SetSettleTime(std::chrono::nanoseconds::zero());
        platform::SetResumeTime(std::chrono::nanoseconds::zero());
        live.values = {shared.text(), mp3.text(), kChecked, kUnchecked};
        ASSERT_TRUE(file1.SetFolder(shared.text()));
    }

    void TearDown() override {
        platform::SetSettleTime(platform::kDefaultSettleTime);
        platform::SetResumeTime(platform::kDefaultResumeTime);
        platform::SetQuietTime(platform::kDefaultQuietTime);
    }

    // One pass; every alert is recorded and dismissed.
    void Pass() {
        MovePass(live, file1, [this](const std::filesystem::path& text) {
            alerts.push_back(Bytes(text));
            return true;
        });
    }

    std::filesystem::path Shared(const std::string& name) const { return shared.path() / name; }
    std::filesystem::path Mp3(const std::string& name) const { return mp3.path() / name; }

    TempDir shared;
    TempDir mp3;
    FakeLiveSettings live;
    Listing file1{kMp3Pattern};
    std::vector<std::string> alerts;
};

} // namespace quenlith::test
