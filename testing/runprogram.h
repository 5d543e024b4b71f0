#pragma once
// Runs a program, to its end or started now and waited for later, with standard input from
// /dev/null and its output collected in two files of a folder the test owns, so that large or
// unterminated output never blocks a pipe.
//
// Header only, like waits.h: the program tests of several folders use it without a library.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace testprogram {

struct TRun {
    int Status = -1; // exit status, or 128 + signal
    std::string Out, Err;
};

inline std::string ReadText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How a program is started; by default with standard input from /dev/null and the test's own
// environment.
struct TStart {
    std::string Input = "/dev/null";
    // Caps the size of the files the program writes: a full disk without filling one.
    std::optional<rlim_t> FileSizeLimit;
    // Replaces the test's own environment.
    std::optional<std::vector<std::string>> Environment;
};

// Starts a program with its output in out.txt and err.txt of folder and returns its pid; argv0 is
// what the program sees as its name. Finish waits for it.
inline pid_t Start(const std::string &program, const std::string &argv0, const std::vector<std::string> &args,
                   const std::string &folder, const TStart &how = {})
{
    const std::string out = folder + "/out.txt", err = folder + "/err.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open(how.Input.c_str(), O_RDONLY);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::dup2(in, 0);
        if (how.FileSizeLimit) {
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = *how.FileSizeLimit;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char *> argv{const_cast<char *>(argv0.c_str())};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        if (how.Environment) {
            std::vector<char *> envp;
            for (const std::string &v : *how.Environment)
                envp.push_back(const_cast<char *>(v.c_str()));
            envp.push_back(nullptr);
            ::execve(program.c_str(), argv.data(), envp.data());
        } else {
            ::execv(program.c_str(), argv.data());
        }
        ::_exit(127);
    }
    return pid;
}

// Waits for a program that Start began in folder and collects what it wrote.
inline TRun Finish(pid_t pid, const std::string &folder)
{
    TRun run;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
        run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.Out = ReadText(folder + "/out.txt");
    run.Err = ReadText(folder + "/err.txt");
    return run;
}

// Runs a program to its end; environment, when given, replaces the test's own.
inline TRun Run(const std::string &program, const std::string &argv0, const std::vector<std::string> &args,
                const std::string &folder, const std::optional<std::vector<std::string>> &environment = std::nullopt)
{
    TStart how;
    how.Environment = environment;
    return Finish(Start(program, argv0, args, folder, how), folder);
}

} // namespace testprogram
