/* The floor that libpq itself sets for one huge text cell: a bare client runs the bench's statement in
 * single-row mode, as the driver does, and prints its resident set at each step, so that the driver's
 * figures can be read against it. Usage: libpq_alone BYTES (server from SONDREL_PG_*). */
#include <libpq-fe.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static double status_mib(const char *field) {
    FILE *status = fopen("/proc/self/status", "r");
    char line[256];
    long kib = 0;
    size_t n = strlen(field);
    while (status && fgets(line, sizeof line, status)) {
        if (strncmp(line, field, n) == 0 && line[n] == ':') kib = atol(line + n + 1);
    }
    if (status) fclose(status);
    return kib / 1024.0;
}

static void step(const char *what) {
    printf("  %-52s resident %7.1f MiB (peak so far %7.1f MiB)\n", what, status_mib("VmRSS"), status_mib("VmHWM"));
}

static const char *env(const char *name, const char *fallback) {
    const char *value = getenv(name);
    return value ? value : fallback;
}

int main(int argc, char **argv) {
    const long bytes = argc > 1 ? atol(argv[1]) : 200000000L;
    const char *keys[] = {"host", "port", "user", "password", "dbname", NULL};
    const char *values[] = {env("SONDREL_PG_HOST", "127.0.0.1"), env("SONDREL_PG_PORT", "5432"),
                            env("SONDREL_PG_USER", "postgres"), env("SONDREL_PG_PASSWORD", ""),
                            env("SONDREL_PG_DATABASE", "postgres"), NULL};
    PGconn *conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn) != CONNECTION_OK) {
        fprintf(stderr, "%s", PQerrorMessage(conn));
        return 1;
    }
    char sql[96];
    snprintf(sql, sizeof sql, "SELECT repeat('x', %ld) AS cell", bytes);
    step("connected");
    if (!PQsendQuery(conn, sql) || !PQsetSingleRowMode(conn)) return 1;
    /* libpq parses a DataRow only once the whole message is in its input buffer, and makes the row's
     * result (a second copy of the cell) as it parses it. */
    while (PQisBusy(conn)) {
        if (!PQconsumeInput(conn)) return 1;
    }
    step("row arrived: input buffer + the row's result");
    PGresult *res;
    while ((res = PQgetResult(conn))) {
        if (PQresultStatus(res) == PGRES_SINGLE_TUPLE && PQgetlength(res, 0, 0) != bytes) return 1;
        PQclear(res);
    }
    step("results cleared: the input buffer stays");
    PQfinish(conn);
    step("connection finished");
    return 0;
}
