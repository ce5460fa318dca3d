/* runas UID COMMAND [ARG...]: runs COMMAND as user and group UID with no other
 * groups, as a desktop user without rights to most device nodes would. */
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: runas UID COMMAND [ARG...]\n");
        return 2;
    }
    int id = atoi(argv[1]);
    if (setgroups(0, NULL) != 0 || setgid((gid_t)id) != 0 || setuid((uid_t)id) != 0) {
        perror("runas");
        return 1;
    }
    execvp(argv[2], argv + 2);
    perror("runas");
    return 127;
}
