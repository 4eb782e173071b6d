// The board's page as the browser gets it: the HTML, its script and its style sheet, compiled
// into kplx and served from its own address (the pages' Content-Security-Policy allows nothing
// else: no inline script or style, nothing from the network).
#pragma once

namespace kplx::board {

extern const char *const kBoardHtml;     // /
extern const char *const kBoardScript;   // /board.js
extern const char *const kBoardStyle;    // /board.css

}  // namespace kplx::board
