/*
 * Writes output files so that a failed or interrupted run leaves no half-written file under the
 * final name. OutputFile writes standard output or an existing non-regular file in place, and
 * otherwise makes a new temporary file beside the link target; commit closes it, gives it the old
 * file's permissions and renames it over the target, while the destructor removes anything not
 * committed and a SIGINT or SIGTERM handler removes registered temporaries. checkOutputPath tests
 * the same cases before any work. WavWriter picks a libsndfile container and sample format from
 * the extension, buffers samples, tallies clipping and NaNs, and commits through OutputFile.
 */
#include "output_file.h"

#include "error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

namespace qvhost
{

namespace
{

namespace fs = std::filesystem;

// Temporary files an interrupted run removes. A signal handler may only do
// async-signal-safe work, so the names live in fixed storage.
constexpr int kSlots = 16;
// Each slot holds one NUL-terminated temporary path; a slot's flag is set only after its path is
// copied, so the handler reads only complete names.
std::array<std::array<char, 4096>, kSlots> cleanupPaths{};
std::array<std::atomic<bool>, kSlots> cleanupUsed{};

// After unlinking, the default action is restored and the signal raised again, so the process
// still ends as that signal would end it.
extern "C" void removeTemporaryFiles(int signal)
{
    for (int i = 0; i < kSlots; ++i)
        if (cleanupUsed[i].load())
            unlink(cleanupPaths[i].data());
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Returns the slot index, or -1 when the path with its NUL does not fit a 4096-byte slot or all 16
// slots are taken; such a file is then removed only by OutputFile's destructor, not on a signal.
int registerCleanup(const std::string& temp)
{
    // The handlers are installed once, on the first registration, through a function-local static.
    static const bool installed = []
    {
        std::signal(SIGINT, removeTemporaryFiles);
        std::signal(SIGTERM, removeTemporaryFiles);
        return true;
    }();
    (void)installed;
    if (temp.size() >= cleanupPaths[0].size())
        return -1;
    for (int i = 0; i < kSlots; ++i)
    {
        if (cleanupUsed[i].load())
            continue;
        std::memcpy(cleanupPaths[i].data(), temp.c_str(), temp.size() + 1);
        cleanupUsed[i].store(true);
        return i;
    }
    return -1;
}

// The file a chain of symbolic links ends at (the path itself when it is no
// link); it need not exist yet.
fs::path linkTarget(const std::string& path)
{
    fs::path at(path);
    // Forty hops bound a loop of links; a link that cannot be read ends the walk at the path
    // reached so far.
    for (int hops = 0; hops < 40; ++hops)
    {
        std::error_code ec;
        if (!fs::is_symlink(at, ec))
            return at;
        const fs::path next = fs::read_symlink(at, ec);
        if (ec)
            return at;
        // A relative link target is resolved against the folder holding the link, not the working
        // folder.
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    throw qv::Error("\"" + path + "\": too many levels of symbolic links");
}

fs::path folderOf(const fs::path& file)
{
    // A bare name such as "out.wav" has an empty parent, which is taken as the working folder.
    return file.parent_path().empty() ? fs::path(".") : file.parent_path();
}

} // namespace

OutputFile::OutputFile(const std::string& path)
{
    // ownsFd_ stays false, so standard output is never closed here.
    if (path == "-")
    {
        shown_ = "standard output";
        writePath_ = "/dev/stdout";
        fd_ = STDOUT_FILENO;
        return;
    }
    shown_ = "\"" + path + "\"";
    struct stat st = {};
    // An existing file that is not regular (a FIFO, terminal or device) is written directly, since
    // renaming over it would replace it with a plain file.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    {
        if (S_ISDIR(st.st_mode))
            throw qv::Error("cannot write " + shown_ + ": it is a folder");
        writePath_ = path;
        fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0)
            throw qv::Error("cannot write " + shown_ + ": " + std::strerror(errno));
        ownsFd_ = true;
        return;
    }
    // The temporary goes beside the file at the end of any links, so the rename replaces that file
    // rather than the link itself.
    target_ = linkTarget(path).string();
    static int made = 0; // two outputs of one run may share a folder and a name
    // The process id and a per-run counter give names such as "out.wav.partial-4242-0"; O_EXCL
    // makes the open fail rather than reuse a file already there.
    temp_ = target_ + ".partial-" + std::to_string(getpid()) + "-" + std::to_string(made++);
    fd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0)
    {
        // errno is saved before the message is built, since the calls that follow may change it;
        // temp_ is cleared so the destructor does not unlink a file this run did not create.
        const int error = errno;
        temp_.clear();
        throw qv::Error("cannot write " + shown_ + ": no new file can be made in " +
                        folderOf(target_).string() + " (" + std::strerror(error) + ")");
    }
    ownsFd_ = true;
    writePath_ = temp_;
    // Only the permission bits of an existing regular target are kept; with no such target, mode_
    // is not set here.
    if (stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        mode_ = static_cast<int>(st.st_mode & 07777);
    cleanupSlot_ = registerCleanup(temp_);
}

// Runs for an uncommitted output too: closing and unlinking the temporary is what discards a
// failed render, and freeing the slot lets a later output reuse it.
OutputFile::~OutputFile()
{
    if (ownsFd_ && fd_ >= 0)
        close(fd_);
    if (!temp_.empty())
        unlink(temp_.c_str());
    if (cleanupSlot_ >= 0)
        cleanupUsed[cleanupSlot_].store(false);
}

bool OutputFile::seekable() const
{
    // lseek fails on pipes, FIFOs and terminals, which is how openSoundFile tells a stream that
    // cannot be rewound.
    return lseek(fd_, 0, SEEK_CUR) >= 0;
}

// bytes is an upper estimate; if the folder's space cannot be read the check is skipped rather
// than refused. Sizes are shown in whole MB by shifting right 20 bits, so 3.5 MiB prints as 3.
void OutputFile::checkRoomFor(long long bytes) const
{
    std::error_code ec;
    const fs::path folder = fs::absolute(folderOf(target_), ec);
    const auto space = fs::space(folder, ec);
    // A file system without blocks (/proc, /sys) says nothing about room.
    if (inPlace() || ec || space.capacity == 0 || static_cast<uintmax_t>(bytes) <= space.available)
        return;
    throw qv::Error(shown_ + " would take about " + std::to_string(bytes >> 20) + " MB but " +
                    folder.string() + " has " + std::to_string(space.available >> 20) +
                    " MB free; render less (--seconds) or write elsewhere");
}

void OutputFile::commit()
{
    // fd_ is cleared first so neither a second commit nor the destructor closes the descriptor
    // again, even when close fails below.
    const int fd = fd_;
    fd_ = -1;
    // Writes a full disk or a network file system refused show up at close.
    if (ownsFd_ && close(fd) != 0)
        throw qv::Error("writing " + shown_ + " failed: " + std::strerror(errno));
    if (inPlace())
        return;
    // The file replaced keeps who may read it (set only now: a writer that
    // opens the temporary file by name may need to write a read-only one).
    if (mode_ >= 0)
        chmod(temp_.c_str(), static_cast<mode_t>(mode_));
    // On failure temp_ is kept, so the destructor removes the temporary and the target stays as it
    // was.
    if (std::rename(temp_.c_str(), target_.c_str()) != 0)
        throw qv::Error("cannot move the output into " + shown_ + ": " + std::strerror(errno));
    // Clearing temp_ keeps the destructor from unlinking the file now under its final name.
    temp_.clear();
}

void checkOutputPath(const std::string& path)
{
    struct stat st = {};
    // Mirrors the constructor's choice: standard output and existing non-regular files are checked
    // for write access in place, everything else for a folder that accepts new files.
    if (path == "-" || (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)))
    {
        if (path != "-" && S_ISDIR(st.st_mode))
            throw qv::Error("cannot write \"" + path + "\": it is a folder");
        if (path != "-" && access(path.c_str(), W_OK) != 0)
            throw qv::Error("cannot write \"" + path + "\": " + std::strerror(errno));
        return;
    }
    // The file is made beside its final name and then moved there, so that
    // folder must take new files.
    const fs::path folder = folderOf(linkTarget(path));
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw qv::Error("cannot write \"" + path + "\": there is no folder " + folder.string());
    if (access(folder.c_str(), W_OK) != 0)
        throw qv::Error("cannot write \"" + path + "\": no new file can be made in " +
                        folder.string() + " (" + std::strerror(errno) + ")");
}

// If any write throws, out's destructor removes the temporary and the old file stays as it was.
void writeOutputFile(const std::string& path, const std::string& bytes)
{
    OutputFile out(path);
    for (size_t done = 0; done < bytes.size();)
    {
        const ssize_t n = write(out.descriptor(), bytes.data() + done, bytes.size() - done);
        // A write interrupted before it wrote anything is retried; a short write just advances
        // done and loops for the rest.
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write counts as a failure, so the loop cannot spin.
        if (n <= 0)
            throw qv::Error("writing " + out.shown() + " failed: " + std::strerror(errno));
        done += static_cast<size_t>(n);
    }
    out.commit();
}

// ---- sound files -----------------------------------------------------------

namespace
{

namespace fs = std::filesystem;

// One sound container: its file extensions, libsndfile's major format code, and the sample format
// names it accepts.
struct Container
{
    const char* extensions; // space-separated, with the dot
    int major;
    std::vector<std::string> formats; // the first is the usual one
};

// Float and double WAVs carry the extensible header other tools expect.
const std::vector<Container>& containers()
{
    static const std::vector<Container> list = {
        {".wav", SF_FORMAT_WAV, {"float", "pcm16", "pcm24", "pcm32", "double"}},
        {".flac", SF_FORMAT_FLAC, {"pcm24", "pcm16"}},
        {".ogg .oga", SF_FORMAT_OGG, {"vorbis"}},
        {".aiff .aif", SF_FORMAT_AIFF, {"pcm24", "pcm16", "pcm32", "float", "double"}},
        {".caf", SF_FORMAT_CAF, {"float", "pcm16", "pcm24", "pcm32", "double"}},
        {".w64", SF_FORMAT_W64, {"float", "pcm16", "pcm24", "pcm32", "double"}},
        {".rf64", SF_FORMAT_RF64, {"float", "pcm16", "pcm24", "pcm32", "double"}},
        {".au .snd", SF_FORMAT_AU, {"float", "pcm16", "pcm24", "pcm32", "double"}},
    };
    return list;
}

int subformat(const std::string& name)
{
    static const std::map<std::string, int> codes = {
        {"pcm16", SF_FORMAT_PCM_16}, {"pcm24", SF_FORMAT_PCM_24},  {"pcm32", SF_FORMAT_PCM_32},
        {"float", SF_FORMAT_FLOAT},  {"double", SF_FORMAT_DOUBLE}, {"vorbis", SF_FORMAT_VORBIS}};
    // at throws std::out_of_range for an unknown name; soundFileFormat passes only names from a
    // container's list.
    return codes.at(name);
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

const Container& containerOf(const std::string& path)
{
    // Standard output is always written as WAV; the extension is lowercased so "Mix.WAV" matches.
    std::string ext = path == "-" ? ".wav" : fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string known;
    for (const auto& c : containers())
    {
        // Padding both sides with spaces makes only whole entries match, so an extension ".ai"
        // does not match inside ".aiff"; an empty extension never matches.
        const std::string list = std::string(" ") + c.extensions + " ";
        if (!ext.empty() && list.find(" " + ext + " ") != std::string::npos)
            return c;
        known += (known.empty() ? "" : " ") + std::string(c.extensions);
    }
    throw qv::Error("\"" + path + "\": the file name must end in a sound file extension (" + known +
                    "), or be - for standard output");
}

// Bytes the file will take at most, for the free-space check: compressed
// formats are counted at their sample width too (FLAC of noise barely
// shrinks), except Vorbis, counted at a generous 1 byte per sample.
int64_t bytesNeeded(int format, int channels, int64_t frames)
{
    static const std::map<int, int> widths = {{SF_FORMAT_PCM_16, 2}, {SF_FORMAT_PCM_24, 3},
                                              {SF_FORMAT_PCM_32, 4}, {SF_FORMAT_FLOAT, 4},
                                              {SF_FORMAT_DOUBLE, 8}, {SF_FORMAT_VORBIS, 1}};
    // The mask drops the container bits so only the sample format selects the width. For 2
    // channels of pcm24 and 48000 frames: 48000 * 2 * 3 + 65536 = 353536 bytes.
    const int width = widths.at(format & SF_FORMAT_SUBMASK);
    return frames * channels * width + 65536; // headers and chunks
}

// Appends value little-endian in the given number of bytes, as RIFF requires; put(h, 16, 4)
// appends the bytes 10 00 00 00 in hex.
void put(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// A WAV header for a pipe, which cannot be rewound to fill in the lengths at
// the end: the lengths are known up front, or the largest possible (as
// streaming tools write). Float and double get the extensible form.
std::string wavHeader(const SF_INFO& info, int64_t frames)
{
    const int sub = info.format & SF_FORMAT_SUBMASK;
    const bool isFloat = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
    static const std::map<int, int> bits = {{SF_FORMAT_PCM_16, 16},
                                            {SF_FORMAT_PCM_24, 24},
                                            {SF_FORMAT_PCM_32, 32},
                                            {SF_FORMAT_FLOAT, 32},
                                            {SF_FORMAT_DOUBLE, 64}};
    const int width = bits.at(sub) / 8;
    // Bytes per frame: stereo float gives 4 * 2 = 8, so at 48000 Hz the byte rate written below is
    // 384000.
    const auto align = static_cast<uint32_t>(width * info.channels);
    // A negative frame count means an unknown length: the largest data size is written, capped so
    // that dataSize plus the 60 bytes added for the RIFF size still fits in 32 bits.
    const uint64_t data = frames < 0 ? 0xffffffffu - 80 : static_cast<uint64_t>(frames) * align;
    const uint32_t dataSize = static_cast<uint32_t>(std::min<uint64_t>(data, 0xffffffffu - 80));
    std::string h = "RIFF";
    // The bytes after this field are "WAVE", the fmt chunk and the data chunk's header (36, or 60
    // in the extensible form) plus the data itself.
    put(h, dataSize + (isFloat ? 60 : 36), 4); // the header after these 8 bytes
    h += "WAVEfmt ";
    // The fmt chunk is 40 bytes in the extensible form and 16 otherwise; the format tag that
    // follows is 0xfffe for extensible and 1 for plain PCM.
    put(h, isFloat ? 40 : 16, 4);
    put(h, isFloat ? 0xfffe : 1, 2);
    put(h, static_cast<uint32_t>(info.channels), 2);
    put(h, static_cast<uint32_t>(info.samplerate), 4);
    put(h, static_cast<uint32_t>(info.samplerate) * align, 4);
    put(h, align, 2);
    put(h, static_cast<uint32_t>(width * 8), 2);
    if (isFloat)
    {
        put(h, 22, 2);                               // extension size
        put(h, static_cast<uint32_t>(width * 8), 2); // valid bits
        put(h, 0, 4);                                // no speaker positions
        put(h, 3, 4);                                // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
        h += std::string("\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 12);
    }
    h += "data";
    put(h, dataSize, 4);
    return h;
}

// libsndfile goes back to fill in a header's lengths at the end, which a
// FIFO, a terminal or a pipe cannot do: a WAV gets its header from us and the
// samples raw; Ogg and AU are written in one pass by libsndfile itself. The
// others it would leave broken (a FLAC ends in a stray block), so they are
// refused there.
SNDFILE* openSoundFile(const OutputFile& out, SF_INFO info, int64_t frames)
{
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const bool wav = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX;
    const bool streams = major == SF_FORMAT_OGG || major == SF_FORMAT_AU;
    const bool seekable = out.seekable();
    // Any other container on a stream is refused before a byte is written.
    if (!seekable && !wav && !streams)
        throw qv::Error("cannot write " + out.shown() +
                        ": it cannot be rewound, which this container needs; write a .wav, .ogg "
                        "or .au there");
    if (wav && !seekable)
    {
        const std::string header = wavHeader(info, frames);
        if (write(out.descriptor(), header.data(), header.size()) !=
            static_cast<ssize_t>(header.size()))
            throw qv::Error("cannot write " + out.shown() + ": " + std::strerror(errno));
        // After this header the samples go out as headerless little-endian data in the chosen
        // sample format, the layout the header describes.
        info.format = SF_FORMAT_RAW | SF_ENDIAN_LITTLE | (info.format & SF_FORMAT_SUBMASK);
    }
    // SF_FALSE leaves the descriptor open on sf_close; OutputFile closes it and checks that close.
    SNDFILE* file = sf_open_fd(out.descriptor(), SFM_WRITE, &info, SF_FALSE);
    if (!file)
        throw qv::Error("cannot write " + out.shown() + ": " + sf_strerror(nullptr));
    return file;
}

std::string sampleText(double value)
{
    char text[64];
    // A peak of 2.0 reads "2 (+6.0 dBFS)".
    std::snprintf(text, sizeof text, "%.4g (%+.1f dBFS)", value, 20.0 * std::log10(value));
    return text;
}

} // namespace

int soundFileFormat(const std::string& path, const std::string& format)
{
    const Container& container = containerOf(path);
    // An empty --format takes the container's first format, e.g. "float" for .wav and "pcm24" for
    // .flac.
    const std::string name = format.empty() ? container.formats.front() : format;
    if (std::find(container.formats.begin(), container.formats.end(), name) ==
        container.formats.end())
        throw qv::Error("--format must be one of " + joined(container.formats) + " for " +
                        std::string(container.extensions) + " files; got \"" + format + "\"");
    int code = container.major | subformat(name);
    // Float and double WAVs switch to the extensible WAV major code, matching the note on
    // containers().
    if (container.major == SF_FORMAT_WAV && (name == "float" || name == "double"))
        code = SF_FORMAT_WAVEX | subformat(name);
    return code;
}

std::string Levels::problems(const std::string& shown) const
{
    const auto count = [](int64_t n)
    { return std::to_string(n) + (n == 1 ? " sample" : " samples"); };
    const std::string where =
        " (first at frame " + std::to_string(firstOver) + ", peak " + sampleText(peak) + ")";
    std::string text;
    // Integer formats clip values above full scale while float formats keep them, so the wording
    // differs; with no overs and no NaNs the result is empty.
    if (over > 0 && integer)
        text = count(over) + (over == 1 ? " clips" : " clip") + where;
    else if (over > 0)
        text = count(over) + " above full scale, kept as they are in this float format" + where;
    if (nonFinite > 0)
        text += (text.empty() ? "" : "; ") + count(nonFinite) + (nonFinite == 1 ? " is" : " are") +
                " NaN or infinite (first at frame " + std::to_string(firstNonFinite) + ")";
    return text.empty() ? text : shown + ": " + text;
}

// held_ is sized for kHeldFrames interleaved frames of every channel.
WavWriter::WavWriter(const std::string& path, const std::string& format, int channels, double rate,
                     int64_t frames)
    : channels_(channels), held_(static_cast<size_t>(kHeldFrames * channels))
{
    SF_INFO info{};
    info.channels = channels;
    // The rate is truncated to a whole number of Hz.
    info.samplerate = static_cast<int>(rate);
    info.format = soundFileFormat(path, format);
    // Rejects a channel count, rate or sample format the container cannot hold, before any file is
    // created.
    if (!sf_format_check(&info))
        throw qv::Error("\"" + path + "\": this container cannot hold " + std::to_string(channels) +
                        " channels at " + std::to_string(info.samplerate) + " Hz in that format");
    const int sub = info.format & SF_FORMAT_SUBMASK;
    // Only integer formats clip, so only they report overs as clipping; float and Vorbis keep
    // values above 1.0.
    levels_.integer = sub != SF_FORMAT_FLOAT && sub != SF_FORMAT_DOUBLE && sub != SF_FORMAT_VORBIS;
    // The output is opened only after the format checks, so a bad --format leaves no temporary
    // behind.
    out_ = std::make_unique<OutputFile>(path);
    // The room check runs only when the length is known in advance.
    if (frames >= 0)
        out_->checkRoomFor(bytesNeeded(info.format, channels, frames));
    file_ = openSoundFile(*out_, info, frames);
    // Asks libsndfile to clip float samples converted to an integer format rather than let them
    // wrap around.
    if (levels_.integer)
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

WavWriter::~WavWriter()
{
    // Reached without commit only on failure; out_ is destroyed after this body, and its
    // destructor then removes the temporary.
    if (file_)
        sf_close(file_);
}

void WavWriter::checkLevels(const float* interleaved, int64_t frames)
{
    // Positions are absolute frames: written_ still counts only earlier blocks, which is why write
    // calls this before adding frames.
    for (int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels_; ++c)
        {
            const float x = interleaved[f * channels_ + c];
            if (!std::isfinite(x))
            {
                // The post-increment records the frame only for the first occurrence; non-finite
                // samples are left out of the peak.
                if (levels_.nonFinite++ == 0)
                    levels_.firstNonFinite = written_ + f;
                continue;
            }
            const double magnitude = std::fabs(x);
            levels_.peak = std::max(levels_.peak, magnitude);
            // over counts samples, not frames: a frame clipping on both channels adds 2.
            if (magnitude > 1.0 && levels_.over++ == 0)
                levels_.firstOver = written_ + f;
        }
}

void WavWriter::write(const float* interleaved, int64_t frames)
{
    checkLevels(interleaved, frames);
    written_ += frames;
    // When a block does not fit beside what is held, the held frames are written first; a block
    // larger than the whole buffer then goes straight to the file after them, keeping the order.
    // With 100 frames held and a block of kHeldFrames - 50, the 100 are flushed and the block is
    // buffered alone.
    if (heldFrames_ + frames > kHeldFrames)
    {
        flush(frames > kHeldFrames ? interleaved : nullptr, frames > kHeldFrames ? frames : 0);
        if (frames > kHeldFrames)
            return;
    }
    std::copy(interleaved, interleaved + frames * channels_,
              held_.begin() + static_cast<ptrdiff_t>(heldFrames_ * channels_));
    heldFrames_ += frames;
}

void WavWriter::flush(const float* interleaved, int64_t frames)
{
    const int64_t held = heldFrames_;
    // heldFrames_ is reset before writing so a failed write is not repeated by a later flush.
    heldFrames_ = 0;
    if ((held > 0 && sf_writef_float(file_, held_.data(), held) != held) ||
        (frames > 0 && sf_writef_float(file_, interleaved, frames) != frames))
        throw qv::Error("writing " + out_->shown() + " failed: " + sf_strerror(file_));
}

void WavWriter::commit(bool strict)
{
    // The text is built before anything is closed so --strict can refuse while the output is still
    // only a temporary, which the destructors then discard.
    const std::string problems = levels_.problems(out_->shown());
    if (strict && levels_.refused())
        throw qv::Error(problems + " (--strict)");
    flush();
    // sf_close lets libsndfile finish the file before OutputFile closes the descriptor and renames
    // it; file_ is cleared so the destructor does not close it again.
    sf_close(file_);
    file_ = nullptr;
    // The warning is printed after all samples are written but before the rename.
    if (!problems.empty())
        std::fprintf(stderr, "qvhost: warning: %s\n", problems.c_str());
    out_->commit();
}

} // namespace qvhost
