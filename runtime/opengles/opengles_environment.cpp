#include "runtime/opengles/opengles_environment.h"
