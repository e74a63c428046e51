#pragma once

#include "common/velmora_export.h"

// One filter request. The reserved fields are not read by the library; they
// keep the record's layout.
struct SGuideFilterInfo {
    int smallWidth;
    int smallHeight;
    int reserved0;
    int srcWidth;
    int srcHeight;
    int reserved1[4];
    int reserved2;
    float eps;
    const unsigned char* guide;
    const unsigned char* input;
    unsigned char* output;
};

namespace velmora {

// The eps guideFilterGpu takes on a GPU of that class, and every call that is
// given none: Arm GPUs take the larger one. Inline, so that the library and
// the code around it (the Python module) share this one rule.
inline float epsFor(bool armGpu) { return armGpu ? 30.0f : 1.0f; }

// Life cycle of a filter object: create, init, process requests, release.
class VELMORA_API CGuideFilter {
public:
    virtual ~CGuideFilter();
    virtual int init();
    virtual int process(const SGuideFilterInfo& info);
    virtual void release();
};

}  // namespace velmora
