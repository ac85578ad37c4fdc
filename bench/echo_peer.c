/* The floor for key latency: a program that puts its terminal in raw mode and
 * writes back each burst of bytes it reads, at once. The whole-program
 * measurements time it exactly as they time Vantor. */
#include <errno.h>
#include <termios.h>
#include <unistd.h>

int main(void) {
    struct termios saved, raw;
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return 1;
    raw = saved;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return 1;
    static const char ready[] = "ready\r\n";
    (void)!write(STDOUT_FILENO, ready, sizeof ready - 1);
    char buffer[512];
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        /* Ctrl-D ends it. */
        if (n == 1 && buffer[0] == 4) break;
        ssize_t done = 0;
        while (done < n) {
            ssize_t w = write(STDOUT_FILENO, buffer + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += w;
        }
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return 0;
}
