#include "output_file.h"

#include "error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace qvhost
{

namespace
{

namespace fs = std::filesystem;

// Temporary files an interrupted run removes. A signal handler may only do
// async-signal-safe work, so the names live in fixed storage.
constexpr int kSlots = 16;
std::array<std::array<char, 4096>, kSlots> cleanupPaths{};
std::array<std::atomic<bool>, kSlots> cleanupUsed{};

extern "C" void removeTemporaryFiles(int signal)
{
    for (int i = 0; i < kSlots; ++i)
        if (cleanupUsed[i].load())
            unlink(cleanupPaths[i].data());
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

int registerCleanup(const std::string& temp)
{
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
    for (int hops = 0; hops < 40; ++hops)
    {
        std::error_code ec;
        if (!fs::is_symlink(at, ec))
            return at;
        const fs::path next = fs::read_symlink(at, ec);
        if (ec)
            return at;
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    throw qv::Error("\"" + path + "\": too many levels of symbolic links");
}

fs::path folderOf(const fs::path& file)
{
    return file.parent_path().empty() ? fs::path(".") : file.parent_path();
}

} // namespace

OutputFile::OutputFile(const std::string& path)
{
    if (path == "-")
    {
        shown_ = "standard output";
        writePath_ = "/dev/stdout";
        fd_ = STDOUT_FILENO;
        return;
    }
    shown_ = "\"" + path + "\"";
    struct stat st = {};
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
    target_ = linkTarget(path).string();
    static int made = 0; // two outputs of one run may share a folder and a name
    temp_ = target_ + ".partial-" + std::to_string(getpid()) + "-" + std::to_string(made++);
    fd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0)
    {
        const int error = errno;
        temp_.clear();
        throw qv::Error("cannot write " + shown_ + ": no new file can be made in " +
                        folderOf(target_).string() + " (" + std::strerror(error) + ")");
    }
    ownsFd_ = true;
    writePath_ = temp_;
    if (stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        mode_ = static_cast<int>(st.st_mode & 07777);
    cleanupSlot_ = registerCleanup(temp_);
}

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
    return lseek(fd_, 0, SEEK_CUR) >= 0;
}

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
    if (std::rename(temp_.c_str(), target_.c_str()) != 0)
        throw qv::Error("cannot move the output into " + shown_ + ": " + std::strerror(errno));
    temp_.clear();
}

void checkOutputPath(const std::string& path)
{
    struct stat st = {};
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

void writeOutputFile(const std::string& path, const std::string& bytes)
{
    OutputFile out(path);
    for (size_t done = 0; done < bytes.size();)
    {
        const ssize_t n = write(out.descriptor(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw qv::Error("writing " + out.shown() + " failed: " + std::strerror(errno));
        done += static_cast<size_t>(n);
    }
    out.commit();
}

} // namespace qvhost
