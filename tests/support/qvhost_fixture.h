// Runs the qvhost program as a user does, in a folder of the test's own, and
// collects its exit status, standard output and standard error.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace qvtest
{

struct Outcome
{
    int status;
    std::string out;
    std::string err;
};

class QvhostRun : public ::testing::Test
{
protected:
    // Named after the suite, the test and this process, so that suites run
    // side by side (or by two builds at once) never share a folder.
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::temp_directory_path() /
              ("qvhost-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
               std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    Outcome run(const std::string& args) const
    {
        const std::filesystem::path errFile = dir / "stderr.txt";
        const std::string command =
            std::string(QVHOST_BINARY) + " " + args + " 2>'" + errFile.string() + "'";
        Outcome r{};
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
            r.out.append(buffer, n);
        const int raw = pclose(pipe.release());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::ifstream err(errFile);
        r.err.assign(std::istreambuf_iterator<char>(err), {});
        return r;
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    std::filesystem::path dir;
};

} // namespace qvtest
