#pragma once
// Runs a test's vector code on one instruction set, or skips where the CPU lacks it: every
// call through Highway's dispatch (the marches, the shading, the grid's passes) takes it.
#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <string>

#include "pixel_march.h"

struct OnTarget : ::testing::TestWithParam<std::int64_t> {
    void SetUp() override {
        if ((hwy::SupportedTargets() & HWY_TARGETS & GetParam()) == 0) GTEST_SKIP() << "not on this CPU";
        hwy::SetSupportedTargetsForTest(GetParam());
        ASSERT_STREQ(vectorTargetName(), hwy::TargetName(GetParam())) << "the forced target is the one that runs";
    }
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

inline std::string targetName(const ::testing::TestParamInfo<std::int64_t>& info) {
    return hwy::TargetName(info.param);
}

// HWY_STATIC_TARGET is the baseline every x86-64 CPU runs: Highway's portable scalar code.
#define ON_EVERY_TARGET(suite)                                                                                    \
    INSTANTIATE_TEST_SUITE_P(Targets, suite, ::testing::Values(HWY_AVX2, HWY_SSE4, HWY_SSSE3, HWY_STATIC_TARGET), \
                             targetName)
