// Where the bytes of an output named by the user go. A regular file (or a
// new name) is written into a temporary file beside it and moved into place
// only when complete, so a failed, cut-short or interrupted run never leaves a
// partial file under its name; a symbolic link is followed and the file it
// points to is replaced that way, in its own folder. A device node or a FIFO
// is written where it is: replacing it would take it from everything else on
// the machine that writes to it. "-" is standard output.
#pragma once

#include <string>

namespace qvhost
{

class OutputFile
{
public:
    // Opens the output for writing. Throws qv::Error saying why it cannot be.
    explicit OutputFile(const std::string& path);
    // Without commit, the temporary file is removed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The name for messages: "\"out.wav\"" or "standard output".
    const std::string& shown() const { return shown_; }
    // What to open when a writer wants a name rather than the descriptor.
    const std::string& writePath() const { return writePath_; }
    int descriptor() const { return fd_; }
    // Written where it is (a device, a FIFO, standard output): no free space
    // to check and nothing to move.
    bool inPlace() const { return temp_.empty(); }
    // Whether the writer may go back to fill in a header at the end.
    bool seekable() const;

    // Refused when bytes would not fit the free space of the folder the file
    // goes to (a pseudo file system without blocks is not counted). Throws.
    void checkRoomFor(long long bytes) const;
    // Closes the output and moves it into place. Throws qv::Error.
    void commit();

private:
    std::string shown_;
    std::string target_;    // the regular file finally written
    std::string temp_;      // empty when written in place
    std::string writePath_; // temp_ or the path itself
    int fd_ = -1;
    bool ownsFd_ = false;
    int cleanupSlot_ = -1;
    int mode_ = -1; // the permissions of the file replaced
};

// Whether an OutputFile for path could be opened, checked before a long run
// without touching the output. Throws qv::Error saying why not.
void checkOutputPath(const std::string& path);

// A whole file's bytes written through an OutputFile. Throws qv::Error.
void writeOutputFile(const std::string& path, const std::string& bytes);

} // namespace qvhost
