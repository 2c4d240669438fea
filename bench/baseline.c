/* The least a program can do to print the pay report: six write(2) calls of fixed bytes, one a
 * line, as payreport flushes each line. What payreport costs beyond this is its own. */
#include <string.h>
#include <unistd.h>

static const char *const lines[] = {
    "\xBD\xC3\xB1\xDE : 10000\n",
    "\xC0\xCF\xC7\xD1 \xBD\xC3\xB0\xA3 : 10\xBD\xC3\xB0\xA3 \xC0\xCF\xC7\xD1 \xB3\xAF\xC2\xA5 : 15\xC0\xCF\n",
    "\xC3\xD1 \xB1\xDE\xBF\xA9 : 1500000\xBF\xF8\n",
    "\xBD\xC3\xB1\xDE : 7500\n",
    "\xC0\xCF\xC7\xD1 \xBD\xC3\xB0\xA3 : 8\xBD\xC3\xB0\xA3 \xC0\xCF\xC7\xD1 \xB3\xAF\xC2\xA5 : 20\xC0\xCF\n",
    "\xC3\xD1 \xB1\xDE\xBF\xA9 : 1200000\xBF\xF8\n",
};

int main(void) {
    for (size_t i = 0; i < sizeof lines / sizeof lines[0]; ++i) {
        if (write(STDOUT_FILENO, lines[i], strlen(lines[i])) < 0) {
            return 1;
        }
    }
    return 0;
}
