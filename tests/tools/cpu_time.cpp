// cpu_time OUT PROGRAM [ARGS...]: runs the program, waits for it, and writes
// "USER_US SYSTEM_US WALL_US STATUS" (processor and wall time in microseconds,
// the exit status) to the file OUT ("-": standard output). Its own exit code
// is the program's.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Microseconds of CLOCK_MONOTONIC.
long long monotonic_us() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Microseconds in a timeval.
long long us(const struct timeval& tv) { return static_cast<long long>(tv.tv_sec) * 1000000 + tv.tv_usec; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: cpu_time OUT PROGRAM [ARGS...]\n");
        return 2;
    }
    long long start = monotonic_us();
    pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    std::memset(&ru, 0, sizeof ru);
    while (wait4(pid, &status, 0, &ru) < 0) {
    }
    long long wall = monotonic_us() - start;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FILE* out = std::strcmp(argv[1], "-") == 0 ? stdout : std::fopen(argv[1], "w");
    if (!out) return 2;
    std::fprintf(out, "%lld %lld %lld %d\n", us(ru.ru_utime), us(ru.ru_stime), wall, code);
    if (out != stdout) std::fclose(out);
    return code;
}
