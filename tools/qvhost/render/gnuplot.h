// Drawing PNGs with gnuplot as a child process.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace qvhost
{

// A gnuplot string literal.
std::string gnuplotQuote(const std::string& text);

// Starts gnuplot, lets script write its commands (the PNG terminal and
// output are already set), and moves the picture to path only when gnuplot
// succeeded. Throws qv::Error.
void drawWithGnuplot(const std::string& path, int width, int height,
                     const std::function<void(FILE* gnuplot)>& script);

} // namespace qvhost
