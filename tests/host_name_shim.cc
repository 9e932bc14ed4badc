// Stands in for the system's gethostname() in the built binary, loaded with LD_PRELOAD: the
// n-th call answers the n-th name of VESP_TEST_HOST_NAMES, a list separated by commas whose
// last name repeats. A name that does not fit the caller's buffer fails with ENAMETOOLONG, as
// the system's call does; an empty name is a host name too.
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

extern "C" int gethostname(char* name, size_t length) {
    static int calls = 0;
    const char* entry = getenv("VESP_TEST_HOST_NAMES");
    if (entry == nullptr) {
        errno = EFAULT;
        return -1;
    }
    for (int i = 0; i < calls; ++i) {
        const char* comma = strchr(entry, ',');
        if (comma == nullptr) {
            break;
        }
        entry = comma + 1;
    }
    ++calls;
    size_t size = strcspn(entry, ",");
    if (size + 1 > length) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(name, entry, size);
    name[size] = '\0';
    return 0;
}
