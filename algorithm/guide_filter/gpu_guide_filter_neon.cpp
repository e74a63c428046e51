#include "algorithm/guide_filter/gpu_guide_filter.h"
