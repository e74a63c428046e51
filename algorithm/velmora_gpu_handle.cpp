#include "algorithm/velmora_gpu_handle.h"
