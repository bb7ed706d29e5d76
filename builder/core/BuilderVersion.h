#pragma once
// The builder's version text, as the start banner and the window show it.

#ifndef SD_BUILDER_VERSION
#define SD_BUILDER_VERSION "0.0.0"
#endif

inline constexpr const char* kBuilderVersion = SD_BUILDER_VERSION;

// The program's web pages (Help menu). The project has no public site yet:
// reserved names that never resolve, replaced when one exists.
inline constexpr const char* kHomepageAddress = "https://sundrift.invalid/";
inline constexpr const char* kForumAddress = "https://sundrift.invalid/forum/";
