/*
 * Writes a WAV file through libsndfile into a temporary file named after the target with
 * ".partial-" and the process id, and moves it onto the target only in commit. The constructor
 * accepts three sample format names and opens the temporary file. write passes frames to
 * libsndfile, and commit closes and renames. The destructor closes a still-open file and deletes
 * the temporary one unless commit finished.
 */
#include "wav_writer.h"

#include "errors.h"

#include <unistd.h>

#include <filesystem>
#include <map>

namespace qvhost
{

WavWriter::WavWriter(const std::string& path, const std::string& format, int channels, double rate)
    : path_(path), temp_(path + ".partial-" + std::to_string(getpid()))
{
    static const std::map<std::string, int> formats = {
        {"float", SF_FORMAT_FLOAT}, {"pcm16", SF_FORMAT_PCM_16}, {"pcm24", SF_FORMAT_PCM_24}};
    auto it = formats.find(format);
    if (it == formats.end())
        throw UserError("--format must be float, pcm16 or pcm24; got \"" + format + "\"");
    SF_INFO info{};
    info.channels = channels;
    // The rate is truncated: 44100.7 becomes 44100.
    info.samplerate = static_cast<int>(rate);
    info.format = SF_FORMAT_WAV | it->second;
    file_ = sf_open(temp_.c_str(), SFM_WRITE, &info);
    if (!file_)
        throw UserError("cannot write \"" + path + "\": " + sf_strerror(nullptr));
    // Integer formats clip out-of-range samples instead of wrapping them.
    if (it->second != SF_FORMAT_FLOAT)
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

WavWriter::~WavWriter()
{
    if (file_)
        sf_close(file_);
    if (!committed_)
        std::filesystem::remove(temp_);
}

void WavWriter::write(const float* interleaved, int64_t frames)
{
    if (sf_writef_float(file_, interleaved, frames) != frames)
        throw UserError("writing \"" + path_ + "\" failed: " + sf_strerror(file_));
}

void WavWriter::commit()
{
    sf_close(file_);
    file_ = nullptr;
    std::error_code ec;
    std::filesystem::rename(temp_, path_, ec);
    if (ec)
        throw UserError("cannot move the output into \"" + path_ + "\": " + ec.message());
    // Set only after the rename succeeds, so a failed rename still leaves the destructor to delete
    // the temporary file.
    committed_ = true;
}

} // namespace qvhost
