/* librelp's own client in a loop, as the comparison for vesp --relp: COUNT records of
 * "<14>N TEXT" to HOST PORT, relpCltSendSyslog one after the other under librelp's default
 * window, then librelp's own close. Exits 0 only when every call succeeded.
 *
 * Usage: relp_client HOST PORT COUNT TEXT
 */
/* librelp.h uses size_t without including its header. */
#include <stddef.h>

#include <librelp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

static void no_debug(char *format, ...) {
    (void)format;
}

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: relp_client HOST PORT COUNT TEXT\n");
        return 2;
    }
    long count = atol(argv[3]);
    relpEngine_t *engine = NULL;
    relpClt_t *client = NULL;
    if (relpEngineConstruct(&engine) != RELP_RET_OK) {
        return 1;
    }
    relpEngineSetDbgprint(engine, no_debug);
    relpEngineSetEnableCmd(engine, (unsigned char *)"syslog", eRelpCmdState_Required);
    if (relpEngineCltConstruct(engine, &client) != RELP_RET_OK) {
        return 1;
    }
    int family = strchr(argv[1], ':') != NULL ? AF_INET6 : AF_INET;
    if (relpCltConnect(client, family, (unsigned char *)argv[2], (unsigned char *)argv[1]) !=
        RELP_RET_OK) {
        fprintf(stderr, "relp_client: connect failed\n");
        return 1;
    }
    char record[4096];
    int failed = 0;
    for (long i = 1; i <= count && !failed; ++i) {
        int length = snprintf(record, sizeof record, "<14>%ld %s", i, argv[4]);
        failed = relpCltSendSyslog(client, (unsigned char *)record, (size_t)length) != RELP_RET_OK;
    }
    relpEngineCltDestruct(engine, &client);
    relpEngineDestruct(&engine);
    if (failed) {
        fprintf(stderr, "relp_client: a send failed\n");
    }
    return failed;
}
