#include "files/regular_file.h"

#include <cerrno>

namespace vyr {

int single_regular_file_error(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return EISDIR;
    if (!S_ISREG(info.st_mode)) return EINVAL;
    if (info.st_nlink != 1) return ENOENT;
    return 0;
}

}  // namespace vyr
