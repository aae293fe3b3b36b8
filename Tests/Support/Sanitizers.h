#pragma once

// VITRELIX_ADDRESS_SANITIZER is defined in a build with AddressSanitizer (GCC or Clang).
#if defined(__SANITIZE_ADDRESS__)
#define VITRELIX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VITRELIX_ADDRESS_SANITIZER 1
#endif
#endif
