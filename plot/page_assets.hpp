// The texts that a chart page carries, built into the program from their
// files (see plot/CMakeLists.txt): the charting library and its style, and
// the page's own script and style.
#pragma once

#include <string_view>

namespace airlog::plot::assets {

extern const std::string_view chart_library;        // dygraphs, minified
extern const std::string_view chart_library_style;  // its style sheet
extern const std::string_view page_script;          // plot/page/page.js
extern const std::string_view page_style;           // plot/page/page.css

}  // namespace airlog::plot::assets
