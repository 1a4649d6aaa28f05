package com.tarvo.runtime;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;

/**
 * The service's ready token stays with the application: the processes it starts do not
 * inherit TARVO_READY_TOKEN where the Java runtime lets the runtime jar remove it, and
 * ready() still sends the token it was given.
 */
class ReadyTokenTest {
    private static final String TOKEN = "0123456789abcdef0123456789abcdef";

    @Test
    void theTokenIsKeptForReadyAndRemovedFromTheChildrensEnvironment() throws Exception {
        try (ChildJvm child = ChildJvm.spec()
                .option("--add-opens=java.base/java.lang=ALL-UNNAMED")
                .env(TarvoService.READY_TOKEN_VARIABLE, TOKEN)
                .app("childenv:" + TarvoService.READY_TOKEN_VARIABLE, "ready")
                .start()) {
            assertEquals(0, child.exitCode(), child.describe());
            assertTrue(child.out().contains("child gets TARVO_READY_TOKEN: false\n"), child.describe());
            assertTrue(child.out().contains("tarvo-ready " + TOKEN + "\r\n"), child.describe());
            assertTrue(child.out().contains("ready: true\n"), child.describe());
        }
    }

    // Where java.lang stays closed the children inherit the variable; ready() works all the same.
    @Test
    void whereTheEnvironmentStaysClosedReadyStillWorks() throws Exception {
        try (ChildJvm child = ChildJvm.spec()
                .env(TarvoService.READY_TOKEN_VARIABLE, TOKEN)
                .app("ready")
                .start()) {
            assertEquals(0, child.exitCode(), child.describe());
            assertTrue(child.out().contains("tarvo-ready " + TOKEN + "\r\n"), child.describe());
        }
    }
}
