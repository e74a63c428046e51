#include "runtime/opengles/opengles_program_creator.h"
