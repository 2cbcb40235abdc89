/*
 * Spawns one child per environment with their standard errors on one pipe, drains that pipe, then
 * reaps the children in spawn order. Reading comes before reaping because a child blocked on a
 * full pipe could not end. One deadline, set after the spawns, covers both stages, so time spent
 * reading is gone from the waiting. Process ids and results share an index, which ties each result
 * to its environment.
 */
#include "SharedPipe.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace TestSupport
{

namespace
{

std::vector<std::string> Environment(const ChildProcess::Env& env)
{
    std::vector<std::string> all;
    for (char** e = environ; *e; ++e)
    {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto& kv : env)
            overridden |= kv.first == name;
        // An inherited entry whose name env sets is left out, not just followed by the new one,
        // since a lookup could find the old value first.
        if (!overridden)
            all.push_back(entry);
    }
    for (const auto& kv : env)
        all.push_back(kv.first + "=" + kv.second);
    return all;
}

std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    // The pointers lead into the strings of texts, so texts must outlive them and stay unchanged;
    // the null pushed last marks the end of the list for the spawn.
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

SharedPipeRun RunOnOnePipe(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<ChildProcess::Env>& envs, std::chrono::milliseconds timeout)
{
    // This holds for the whole process and is not restored on return. Ignored signals stay ignored
    // across exec, so the children start with SIGPIPE ignored too.
    signal(SIGPIPE, SIG_IGN);
    SharedPipeRun run;
    run.results.resize(envs.size());
    int pipe[2];
    if (pipe2(pipe, O_CLOEXEC) != 0)
        return run;
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv = Pointers(argStore);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The copy at descriptor 2 does not inherit close-on-exec, so it survives into the program,
    // while O_CLOEXEC closes the pipe's original descriptors there.
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
    std::vector<pid_t> pids;
    for (const auto& env : envs)
    {
        std::vector<std::string> envStore = Environment(env);
        std::vector<char*> envp = Pointers(envStore);
        pid_t pid = -1;
        // A failed spawn keeps its place as -1; the reaping loop skips it and its result stays as
        // constructed.
        pids.push_back(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0 ? pid : -1);
    }
    posix_spawn_file_actions_destroy(&actions);
    // Only the children hold the writing end now: the pipe ends when the last of them lets go.
    close(pipe[1]);

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto left = [&] {
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return rest.count() > 0 ? int(rest.count()) : 0;
    };
    char buffer[65536];
    for (;;)
    {
        pollfd readable{pipe[0], POLLIN, 0};
        const int ready = poll(&readable, 1, left());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t n = read(pipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        run.text.append(buffer, size_t(n));
    }
    close(pipe[0]);

    for (size_t i = 0; i < pids.size(); ++i)
    {
        if (pids[i] <= 0)
            continue;
        ChildResult& result = run.results[i];
        int status = 0;
        pid_t ended;
        // waitpid has no deadline of its own: polled, as ChildProcess::Wait does.
        while ((ended = waitpid(pids[i], &status, WNOHANG)) == 0 && left() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The child may end by itself just before the kill, so timedOut can stand beside exited;
        // otherwise the status collected here reports SIGKILL as the signal.
        if (ended == 0)
        {
            result.timedOut = true;
            kill(pids[i], SIGKILL);
            ended = waitpid(pids[i], &status, 0);
        }
        if (ended == pids[i] && WIFEXITED(status))
        {
            result.exited = true;
            result.exitCode = WEXITSTATUS(status);
        }
        else if (ended == pids[i] && WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
    }
    return run;
}

}  // namespace TestSupport
