#include "runtime/opengles/opengles_runtime.h"
