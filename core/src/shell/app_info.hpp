#pragma once
// Who the application is, as the shell reports it to the pages and the window system.

#include <string_view>

namespace zandrel::shell {

inline constexpr std::string_view kIdentifier = "com.orvakin.zandrel";
inline constexpr std::string_view kProductName = "Zandrel";
inline constexpr std::string_view kVersion = "2.8.4";

// The labels of our two windows, in the order they are created.
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kDashboardWindow = "dashboard";

// Our pages' origin: a custom URI scheme served from the embedded assets.
inline constexpr std::string_view kPageScheme = "zandrel-app";
inline constexpr std::string_view kPageOrigin = "zandrel-app://localhost";
inline constexpr std::string_view kEntryUrl = "zandrel-app://localhost/index.html";

// True when `uri` is a page of our own origin (`kPageOrigin` followed by "/", "?", "#" or nothing).
bool is_own_page(std::string_view uri);

}  // namespace zandrel::shell
