#include "reader/velmora_file_reader.h"
