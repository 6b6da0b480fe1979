// ZV_ADDRESS_SANITIZER is defined in a build under AddressSanitizer: gcc
// announces the sanitizer with __SANITIZE_ADDRESS__, clang through
// __has_feature (the fuzz targets are built with clang).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_ADDRESS_SANITIZER 1
#endif
#endif
