#pragma once
// The launcher's shared palette and the supersampling factor of every drawn control.

namespace ui_chrome {

inline constexpr const char* BG = "#07101e";           // window background
inline constexpr const char* PANEL = "#0e1a2e";        // inside cards
inline constexpr const char* FG = "#e8eef8";           // main text
inline constexpr const char* MUTED = "#9aabc2";        // secondary text
inline constexpr const char* LINE = "#24344c";         // outlines, separators, scrollbar track
inline constexpr const char* ACCENT = "#5b8fd4";
inline constexpr const char* ACCENT_DEEP = "#1d4f91";
inline constexpr const char* OK = "#3dd68c";           // green
inline constexpr const char* BAD = "#f07178";          // red
inline constexpr const char* RUN = "#e6c07b";          // amber

// Controls are drawn at SCALE times their size and scaled down, for smooth edges.
inline constexpr int SCALE = 3;

}  // namespace ui_chrome
