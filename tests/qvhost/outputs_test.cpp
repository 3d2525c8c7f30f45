// Where qvhost's outputs land when their name is not a plain file: a device
// node or a FIFO is written where it is, a symbolic link is followed and the
// file it points to replaced, for every command that writes a file.
#include "qvhost_fixture.h"
#include "sound_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace
{

using qvtest::Outcome;

// Collects what is written into a FIFO while a command runs. It holds the
// FIFO open for writing too, so that it never waits for a writer that does
// not come (today's fault replaced the FIFO instead of writing it).
class FifoReader
{
public:
    // Opening the FIFO for reading and writing at once returns without waiting for the other end.
    // The write end it holds keeps read from reporting end of file while the command has not yet
    // opened the FIFO, or has closed it. O_NONBLOCK keeps read from waiting on an empty pipe.
    explicit FifoReader(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NONBLOCK))
    {
        // A failed open is only recorded and the thread still starts: poll ignores a negative
        // descriptor and times out, and the loop ends once finish sets done_.
        EXPECT_GE(fd_, 0) << path;
        thread_ = std::thread(
            [this]
            {
                // done_ is checked only after a 50 ms poll finds nothing to read, so bytes already
                // in the pipe when finish is called are still drained before the thread returns.
                for (;;)
                {
                    pollfd p{fd_, POLLIN, 0};
                    if (poll(&p, 1, 50) > 0)
                    {
                        char buffer[65536];
                        // A read of 0, or of -1 when the pipe was emptied in between, adds nothing
                        // and the loop polls again.
                        const ssize_t n = read(fd_, buffer, sizeof buffer);
                        if (n > 0)
                            bytes_.append(buffer, static_cast<size_t>(n));
                    }
                    else if (done_.load())
                        return;
                }
            });
    }
    // Joining before close keeps the thread from polling a descriptor that has been closed or
    // reused.
    ~FifoReader()
    {
        finish();
        close(fd_);
    }
    // finish may be called more than once: joinable skips a second join and the same bytes come
    // back. Only the thread touches bytes_ until the join, so the caller reads it without a lock.
    std::string finish()
    {
        done_.store(true);
        if (thread_.joinable())
            thread_.join();
        return bytes_;
    }

private:
    int fd_;
    std::atomic<bool> done_{false};
    std::string bytes_;
    std::thread thread_;
};

class QvhostOutputsTest : public qvtest::QvhostRun
{
protected:
    // The test names each kind through an array indexed by its value, so this order must match
    // that array.
    enum class Kind
    {
        Device,
        Fifo,
        Link
    };

    struct Command
    {
        const char* what;
        std::string extension;
        std::string args;  // {out}: the output
        std::string magic; // how the file written starts
    };

    // Writes sound.json into the test folder on every call, since two entries name it by its full
    // path.
    std::vector<Command> commands() const
    {
        std::ofstream(path("sound.json")) << R"({ "rate": 48000, "seconds": 0.1,
          "nodes": { "a": { "signal": "sine:440:2" }, "b": { "signal": "const:0" },
                     "max": { "module": "QVMAXVAL" } },
          "connect": [ ["a.Output", "max.A"], ["b.Output", "max.B"] ],
          "outputs": [ { "file": "never.wav", "channels": ["max.Out"] } ] })";
        const std::string render = "render QVMAXVAL -q --in A=sine:440:2 --in B=const:0 "
                                   "--frames 4800";
        // "run, a MIDI output" has no {out}: runWith writes the output path into the patch that
        // {patch} stands for.
        return {
            {"render -o", ".wav", render + " -o {out}", "RIFF"},
            {"render -o, pcm16", ".wav", render + " --format pcm16 -o {out}", "RIFF"},
            {"render -o, FLAC", ".flac", render + " -o {out}", "fLaC"},
            {"plot -o", ".png", "plot QVMAXVAL -q --frames 480 -o {out}", "\x89PNG"},
            {"plot --response -o", ".png", "plot \"SE QVCMV48\" --response -o {out}", "\x89PNG"},
            {"render --midi-out", ".mid",
             "render QVMIDIARPEGGIATOR -q --in ClockIn=clock:8 --send 0:MidiIn=90,3C,64 "
             "--seconds 1 --midi-out MidiOut={out}",
             "MThd"},
            {"run -o", ".wav", "run -q " + path("sound.json") + " -o {out}", "RIFF"},
            {"run, a MIDI output", ".mid", "run -q {patch}", "MThd"},
            {"check --dot", ".dot", "check " + path("sound.json") + " --dot {out}", "digraph"},
        };
    }

    // A patch whose only output is a MIDI file at out.
    std::string midiPatch(const std::string& out) const
    {
        // out is placed into the JSON text as it stands, so the path must hold no quote or
        // backslash.
        std::ofstream(path("midi.json")) << R"({ "rate": 48000, "seconds": 1,
          "nodes": { "notes": { "midi": [ [0.0, "90,3C,64"] ] }, "clock": { "signal": "clock:8" },
                     "arp": { "module": "QVMIDIARPEGGIATOR" } },
          "connect": [ ["notes.Output", "arp.MidiIn"], ["clock.Output", "arp.ClockIn"] ],
          "outputs": [ { "file": ")" + out + R"(", "midi": ["arp.MidiOut"] } ] })";
        return path("midi.json");
    }

    // Each placeholder is replaced at its first occurrence only, with the value wrapped in single
    // quotes. midiPatch runs, and midi.json is written, only for a command that holds {patch}; for
    // the others that value is built but never used.
    Outcome runWith(const Command& c, const std::string& out) const
    {
        std::string args = c.args;
        for (const auto& [key, value] :
             {std::pair<std::string, std::string>{"{out}", "'" + out + "'"},
              {"{patch}",
               "'" + (c.args.find("{patch}") != std::string::npos ? midiPatch(out) : "") + "'"}})
            if (const auto at = args.find(key); at != std::string::npos)
                args.replace(at, key.size(), value);
        return run(args);
    }

    // Walks the whole test folder, elsewhere/ included, and reports any path whose text holds
    // "partial" anywhere in it.
    bool partialFilesLeft() const
    {
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            if (entry.path().string().find("partial") != std::string::npos)
                return true;
        return false;
    }

    // Puts an output of this kind at out (a link to target); false when it
    // cannot be made here (a device node takes root).
    bool make(Kind kind, const std::string& out, const std::string& target) const
    {
        // Clears what the previous command or kind left at both paths, since mknod, mkfifo and
        // create_symlink fail when the name already exists.
        fs::remove(out);
        fs::remove(target);
        if (kind == Kind::Device)
            return mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
        if (kind == Kind::Fifo)
            return mkfifo(out.c_str(), 0666) == 0;
        // The target gets owner read and write only, so the test can check that the file replacing
        // it keeps exactly those permissions.
        std::ofstream(target) << "the old file";
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
        // The link stores target relative to dir rather than as an absolute path.
        fs::create_symlink(fs::path(target).lexically_relative(dir), out);
        return true;
    }

    // What a FIFO carried is a whole WAV: its header gives the length it
    // holds, and the samples are those a file gets.
    void expectTheWavAFileGets(const Command& c, const std::string& carried) const
    {
        // A RIFF header needs at least its first 8 bytes: the tag and the length.
        ASSERT_GT(carried.size(), 8u);
        uint32_t riff = 0;
        // Bytes 4 to 7 hold the RIFF length, little-endian, counting everything after those 8
        // bytes. A 44-byte header plus 9600 bytes of samples gives 9644 bytes carried and a length
        // of 9636.
        for (int i = 0; i < 4; ++i)
            riff |= static_cast<uint32_t>(static_cast<unsigned char>(carried[4 + i])) << (8 * i);
        EXPECT_EQ(riff, carried.size() - 8);
        // The carried bytes are saved to a file so that readSound parses them the same way as the
        // plain file.
        std::ofstream(path("carried.wav"), std::ios::binary) << carried;
        // The same command, aimed at a plain file this time, gives the samples to compare against.
        const Outcome plain = runWith(c, path("plain.wav"));
        ASSERT_EQ(plain.status, 0) << plain.err;
        const auto got = qvtest::readSound(path("carried.wav"));
        const auto expected = qvtest::readSound(path("plain.wav"));
        EXPECT_EQ(got.format, expected.format);
        EXPECT_EQ(got.frames(), expected.frames());
        EXPECT_EQ(got.samples, expected.samples);
    }
};

TEST_F(QvhostOutputsTest, DevicesAndFifosAreWrittenWhereTheyAreAndLinksAreFollowed)
{
    // Link targets live in a subfolder, so following a link leads out of the folder that holds it.
    fs::create_directories(dir / "elsewhere");
    for (const auto& c : commands())
        for (Kind kind : {Kind::Device, Kind::Fifo, Kind::Link})
        {
            const char* kinds[] = {"device node", "FIFO", "symbolic link"};
            SCOPED_TRACE(std::string(c.what) + " into a " + kinds[static_cast<int>(kind)]);
            const std::string out = path("out" + c.extension);
            const std::string target = path("elsewhere/target" + c.extension);
            // Only a device node may fail to be made; any other failure stops the test.
            if (!make(kind, out, target))
            {
                ASSERT_EQ(kind, Kind::Device);
                std::printf("(no device node: mknod needs root)\n");
                continue;
            }
            // The reader opens the FIFO before the command runs and keeps reading until finish is
            // called.
            std::unique_ptr<FifoReader> reader;
            if (kind == Kind::Fifo)
                reader = std::make_unique<FifoReader>(out);

            const Outcome r = runWith(c, out);
            // FLAC cannot go into a FIFO. The command must fail with status 2, put nothing into
            // the FIFO and leave the FIFO in place.
            if (kind == Kind::Fifo && c.extension == ".flac")
            {
                // libsndfile would end a FLAC it cannot rewind with a stray block.
                EXPECT_EQ(r.status, 2);
                EXPECT_NE(r.err.find("cannot be rewound"), std::string::npos) << r.err;
                EXPECT_EQ(reader->finish(), "");
                EXPECT_TRUE(fs::is_fifo(out));
                continue;
            }
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_FALSE(partialFilesLeft());
            struct stat st = {};
            // lstat, not stat, so that the link itself is examined rather than the file it points
            // to.
            ASSERT_EQ(lstat(out.c_str(), &st), 0);
            std::string written;
            if (kind == Kind::Device)
            {
                // Nothing is read back from a device; it only has to remain the same character
                // device.
                EXPECT_TRUE(S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3));
                continue;
            }
            if (kind == Kind::Fifo)
            {
                EXPECT_TRUE(S_ISFIFO(st.st_mode));
                // Read after the command has ended, so every byte it wrote has been drained.
                written = reader->finish();
            }
            if (kind == Kind::Link)
            {
                EXPECT_TRUE(S_ISLNK(st.st_mode));
                EXPECT_TRUE(fs::is_regular_file(target));
                // The replaced target must keep the owner-only permissions that make gave the old
                // file.
                EXPECT_EQ(fs::status(target).permissions(),
                          fs::perms::owner_read | fs::perms::owner_write);
                std::ifstream in(target, std::ios::binary);
                written.assign(std::istreambuf_iterator<char>(in), {});
            }
            EXPECT_EQ(written.substr(0, c.magic.size()), c.magic);
            // Only WAVs carried by a FIFO are checked sample by sample against a plain file.
            if (kind == Kind::Fifo && c.extension == ".wav")
                expectTheWavAFileGets(c, written);
        }
}

TEST_F(QvhostOutputsTest, AFolderThatTakesNoFilesSaysSo)
{
    // /proc takes no new files, so this output cannot be made at all.
    const Outcome r = run("render QVMAXVAL -q --frames 480 -o /proc/qvhost-test.wav");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(
        r.err.find("cannot write \"/proc/qvhost-test.wav\": no new file can be made in /proc"),
        std::string::npos)
        << r.err;
    // For a folder that takes no files, the message must not go on to report free space.
    EXPECT_EQ(r.err.find("MB free"), std::string::npos) << r.err;
}

} // namespace
