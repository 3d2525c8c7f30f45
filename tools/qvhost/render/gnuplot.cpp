#include "gnuplot.h"

#include "error.h"
#include "output_file.h"

#include <filesystem>

namespace qvhost
{

std::string gnuplotQuote(const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

void drawWithGnuplot(const std::string& path, int width, int height,
                     const std::function<void(FILE* gnuplot)>& script)
{
    OutputFile out(path);
    FILE* gnuplot = popen("gnuplot 2>&1", "w");
    if (!gnuplot)
        throw qv::Error("cannot start gnuplot (scripts/setup.sh installs gnuplot-nox)");
    // Pin and file names are shown as written: no _ or ^ read as sub- or superscript.
    std::fprintf(gnuplot, "set terminal pngcairo noenhanced size %d,%d font 'Sans,10'\n", width,
                 height);
    std::fprintf(gnuplot, "set output %s\n", gnuplotQuote(out.writePath()).c_str());
    script(gnuplot);
    std::fputs("set output\n", gnuplot);
    const int status = pclose(gnuplot);
    std::error_code ec;
    // gnuplot may end well without drawing; a file it made stays empty.
    if (status != 0 || (!out.inPlace() && std::filesystem::file_size(out.writePath(), ec) == 0))
        throw qv::Error("gnuplot could not draw the plot (is gnuplot installed? scripts/setup.sh "
                        "installs gnuplot-nox)");
    out.commit();
}

} // namespace qvhost
