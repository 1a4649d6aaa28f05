package com.tarvo.runtime;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** The line TarvoService.ready() writes for the service, and what it refuses to write. */
class ReadySignalTest {
    @Test
    void theLineIsThePrefixAndTheTokenEndedLikeAWindowsLine() throws Exception {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        TarvoService.writeReadyLine(out, "0123456789abcdef0123456789abcdef");
        assertEquals("tarvo-ready 0123456789abcdef0123456789abcdef\r\n", new String(out.toByteArray(), StandardCharsets.US_ASCII));
    }

    // Whatever else the variable holds never reaches the service's standard output.
    @ParameterizedTest
    @ValueSource(strings = {"", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
        "0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef\r\n123456789abcde", "tarvo-ready 0123456789abcdef012345"})
    void aVariableThatHoldsNoTokenIsRefusedAndNothingIsWritten(String token) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        assertThrows(IllegalArgumentException.class, () -> TarvoService.writeReadyLine(out, token));
        assertEquals(0, out.size());
    }

    @Test
    void outsideAServiceThatWaitsReadyDoesNothing() {
        assumeTrue(System.getenv(TarvoService.READY_TOKEN_VARIABLE) == null, "run inside a waiting service");
        assertFalse(TarvoService.ready());
    }
}
