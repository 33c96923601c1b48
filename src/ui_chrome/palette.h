#pragma once
// The launcher's shared palette and the supersampling factor of every drawn control.

namespace ui_chrome {

inline constexpr const char* BG = "#07101e";     // window background
inline constexpr const char* PANEL = "#0e1a2e";  // inside cards
inline constexpr const char* FG = "#e8eef8";     // main text
inline constexpr const char* MUTED = "#9aabc2";  // secondary text
inline constexpr const char* LINE = "#24344c";   // outlines, separators, scrollbar track
inline constexpr const char* ACCENT = "#5b8fd4";
inline constexpr const char* ACCENT_DEEP = "#1d4f91";
inline constexpr const char* OK = "#3dd68c";           // green
inline constexpr const char* BAD = "#f07178";          // red
inline constexpr const char* RUN = "#e6c07b";          // amber
inline constexpr const char* LOG_BG = "#050b16";       // the log's text area
inline constexpr const char* FIELD = "#0a1528";        // inside a field: dropdown, pill, toggle
inline constexpr const char* ROW_HOVER = "#163056";    // a popup's row under the pointer or keys
inline constexpr const char* SECONDARY = "#1a2438";    // a second button's fill beside the first
inline constexpr const char* WHITE = "#ffffff";        // text on ACCENT_DEEP; the hover tint
inline constexpr const char* ACCENT_PALE = "#c5daf4";  // mixed into ACCENT under the pointer

// The 8 + 8 basic terminal colours as the log draws them: black, red, green, yellow, blue,
// magenta, cyan, white, then their bright forms. Each reads on LOG_BG at a contrast of 4.5:1 or
// more (black is a grey for that reason).
inline constexpr const char* LOG_COLOURS[16] = {
    "#7d8799", "#f07178", "#3dd68c", "#e6c07b", "#6ea2f5", "#c792ea", "#5ccfe6", "#c8d3e0",
    "#9aa6b8", "#ff9198", "#7ee6ac", "#ffd98f", "#93bbff", "#ddb3ff", "#9feaff", "#f5f8fc",
};

// Controls are drawn at SCALE times their size and scaled down, for smooth edges.
inline constexpr int SCALE = 3;

}  // namespace ui_chrome
