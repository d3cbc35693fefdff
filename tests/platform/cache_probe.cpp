// cache_probe - prints the page cache's size as the file services set it up
// from this process's environment (TALLOWAY_CACHE, TALLOWAY_CACHE_PAGES).
// Run by the cache tests with each setting.
#include "platform/platform.h"

#include <cstdio>

int main() {
    std::printf("%d\n", FileCachePages());
    return 0;
}
