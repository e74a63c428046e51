#pragma once

#include <gtest/gtest.h>

#include "gl_fault.h"
#include "gl_fault_pipeline.h"

namespace velmora_test {

// A test that starts and ends with nothing told to fail and an empty pipeline log.
class FaultFreeTest : public ::testing::Test {
protected:
    void SetUp() override { clearFaults(); }
    void TearDown() override { clearFaults(); }

private:
    static void clearFaults() {
        fault::reset();
        fault::clearPipelineLog();
    }
};

}  // namespace velmora_test
