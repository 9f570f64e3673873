/* mformat makes the labelled image, mcopy puts each file on it. They run
   without a shell, each argument as it stands. */
#include "system/floppy_image.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "build_error.h"

extern char **environ;

namespace {

void RunMtools(const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    // Their output is of no use to sfxmake's user; their complaints are.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child;
    int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error == ENOENT)
        throw BuildError("disk images are written with mtools (" + arguments[0] +
                         " not found): install the mtools package");
    if (error != 0)
        throw BuildError("cannot run " + arguments[0] + ": " + std::strerror(error));
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
        ;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw BuildError(arguments[0] + " failed on the disk image " + arguments[2]);
}

} // namespace

void WriteFloppyImage(const std::filesystem::path &image, unsigned kilobytes, const std::string &label,
                      const std::vector<std::filesystem::path> &files)
{
    RunMtools({"mformat", "-i", image.string(), "-C", "-f", std::to_string(kilobytes), "-v", label, "::"});
    for (const std::filesystem::path &file : files)
        RunMtools({"mcopy", "-i", image.string(), "-m", file.string(), "::" + file.filename().string()});
}
