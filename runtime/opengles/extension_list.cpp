/*
 * Looks for a whole extension name by checking the characters on both sides of each substring
 * match.
 */
#include "runtime/opengles/extension_list.h"

#include <cstring>

namespace velmora {

bool listsExtension(const char* list, const char* name) {
    if (list == nullptr || name == nullptr || name[0] == '\0') return false;
    const size_t length = std::strlen(name);
    for (const char* at = std::strstr(list, name); at != nullptr; at = std::strstr(at + 1, name)) {
        // The list start is tested first, because at[-1] would lie before the string there.
        const bool starts = at == list || at[-1] == ' ';
        const bool ends = at[length] == ' ' || at[length] == '\0';
        if (starts && ends) return true;
    }
    return false;
}

}  // namespace velmora
