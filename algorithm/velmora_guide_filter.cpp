/*
 * Supplies do-nothing defaults for the virtual filter; init and process report success.
 */
#include "algorithm/velmora_guide_filter.h"

namespace velmora {

CGuideFilter::~CGuideFilter() = default;

int CGuideFilter::init() { return 0; }

int CGuideFilter::process(const SGuideFilterInfo&) { return 0; }

void CGuideFilter::release() {}

}  // namespace velmora
