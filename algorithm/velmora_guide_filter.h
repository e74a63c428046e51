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

// Life cycle of a filter object: create, init, process requests, release.
class VELMORA_API CGuideFilter {
public:
    virtual ~CGuideFilter();
    virtual int init();
    virtual int process(const SGuideFilterInfo& info);
    virtual void release();
};

}  // namespace velmora
