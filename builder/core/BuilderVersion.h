#pragma once
// The builder's version text, as the start banner and the window show it.

#ifndef SD_BUILDER_VERSION
#define SD_BUILDER_VERSION "0.0.0"
#endif

inline constexpr const char* kBuilderVersion = SD_BUILDER_VERSION;
