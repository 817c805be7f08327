#pragma once
// The user's and the application's folders, and how the file system compares names. Plain data: the
// platform backend finds the folders, the scope tests and the services read them.

#include <string>

namespace meridot {

// Per-user folders; the application's own are joined with the application identifier.
struct Folders {
  std::string home, download, document, desktop, temp;
  std::string app_config, app_data, app_local_data, app_cache, app_log;
};

// How a file system compares names: Windows folds the case of A-Z, Linux compares them exactly
// ("/home/u" and "/HOME/u" are two folders).
enum class NameCase { Exact, FoldAscii };

constexpr NameCase file_name_case(bool windows) { return windows ? NameCase::FoldAscii : NameCase::Exact; }
static_assert(file_name_case(true) == NameCase::FoldAscii, "Windows folds the case of A-Z");
static_assert(file_name_case(false) == NameCase::Exact, "Linux compares names exactly");

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif
// This build's file system.
inline constexpr NameCase kFileNameCase = file_name_case(kWindows);

}  // namespace meridot
