/*
 * Decides whether a check's answer counts. answeringProcess finds the owner of the check
 * connection's server side in a snapshot of the TCP table. answerCounts then rejects an owner
 * outside the child's job, or an unknown owner on a port that answered before the start.
 */
#include "healthowner.h"

#include "textbuf.h"

unsigned long answeringProcess(const TcpConnection* rows, size_t count, unsigned serverPort, unsigned clientPort) {
    for (size_t i = 0; i < count; ++i)
        if (rows[i].localPort == serverPort && rows[i].remotePort == clientPort) return rows[i].ownerPid;
    return 0;
}

bool answerCounts(unsigned long ownerPid, bool ownerInChildJob, bool answeredBeforeStart, unsigned port, char* error,
                  size_t errorSize) {
    if (ownerPid != 0 && !ownerInChildJob) {
        formatText(error, errorSize, "answered by process %lu, not the application", ownerPid);
        return false;
    }
    if (ownerPid == 0 && answeredBeforeStart) {
        formatText(error, errorSize, "port %u answers before the application started", port);
        return false;
    }
    return true;
}
