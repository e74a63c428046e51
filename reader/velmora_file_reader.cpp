#include "reader/velmora_file_reader.h"

#include <cstdint>
#include <fstream>
#include <limits>
#include <new>

#include "common/velmora_log_internal.h"

namespace velmora {
namespace {

// The file's length from its end position, or -1 when the stream has no
// positions (a FIFO, a terminal) or the length does not fit the 32-bit size.
std::streamoff fileLength(std::ifstream& file) {
    if (!file.seekg(0, std::ios::end)) return -1;
    const std::streamoff end = file.tellg();
    if (end < 0 || end > static_cast<std::streamoff>(std::numeric_limits<uint32_t>::max()))
        return -1;
    if (!file.seekg(0, std::ios::beg)) return -1;
    return end;
}

}  // namespace

bool CFileReader::readFile(const char* path, SResourcesInfo& info) {
    std::ifstream file;
    if (path != nullptr) file.open(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        VELMORA_LOGE("brisko framework failed to open input file:%s\n", path ? path : "(null)");
        return false;
    }
    const std::streamoff length = fileLength(file);
    if (length < 0) {
        VELMORA_LOGE("brisko framework failed to read input file\n");
        return false;
    }
    info.size = static_cast<uint32_t>(length);
    info.data = new (std::nothrow) char[info.size];
    if (info.data == nullptr) {
        VELMORA_LOGE("brisko framework failed to read input file\n");
        return false;
    }
    file.read(info.data, static_cast<std::streamsize>(info.size));
    if (!file) {
        VELMORA_LOGE("brisko framework failed to read input file\n");
        return false;
    }
    file.close();
    return true;
}

}  // namespace velmora
