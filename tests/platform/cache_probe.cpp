// cache_probe - prints the page cache's size as the file services set it up
// from this process's environment (TALLOWAY_CACHE, TALLOWAY_CACHE_PAGES),
// and whether reads are mapped (1 or 0).
// Run by the cache tests with each setting.
#include "platform/platform.h"

#include <cstdio>

int main() {
    std::printf("%d %d\n", FileCachePages(), FileMapping() ? 1 : 0);
    return 0;
}
