#include "runtime/opengles/opengles_sync.h"
