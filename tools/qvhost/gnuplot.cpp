/*
 * Runs gnuplot as a child process to draw a PNG. The caller's script writes plot commands to
 * gnuplot's input, between a terminal setup and a closing "set output". The picture is drawn into
 * a temporary file beside the target and renamed into place only when gnuplot succeeds.
 */
#include "gnuplot.h"

#include "errors.h"

#include <unistd.h>

#include <filesystem>

namespace qvhost
{

// Backslash-escapes quotes and backslashes, so a"b becomes "a\"b".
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
    // The process id in the name keeps runs of separate processes from sharing one temporary file.
    const std::string temp = path + ".partial-" + std::to_string(getpid()) + ".png";
    FILE* gnuplot = popen("gnuplot 2>&1", "w");
    if (!gnuplot)
        throw UserError("cannot start gnuplot (scripts/setup.sh installs gnuplot-nox)");
    std::fprintf(gnuplot, "set terminal pngcairo size %d,%d font 'Sans,10'\n", width, height);
    std::fprintf(gnuplot, "set output %s\n", gnuplotQuote(temp).c_str());
    script(gnuplot);
    // Closing the output makes gnuplot finish the file before pclose waits for the process to
    // exit.
    std::fputs("set output\n", gnuplot);
    const int status = pclose(gnuplot);
    std::error_code ec;
    // A missing file counts as a failure even when the exit status is 0.
    if (status != 0 || !std::filesystem::exists(temp, ec))
    {
        std::filesystem::remove(temp, ec);
        throw UserError("gnuplot could not draw the plot (is gnuplot installed? scripts/setup.sh "
                        "installs gnuplot-nox)");
    }
    std::filesystem::rename(temp, path, ec);
    if (ec)
    {
        std::filesystem::remove(temp, ec);
        throw UserError("cannot move the plot into \"" + path + "\": " + ec.message());
    }
}

} // namespace qvhost
