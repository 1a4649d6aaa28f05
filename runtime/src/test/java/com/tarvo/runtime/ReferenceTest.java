package com.tarvo.runtime;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** Resolution of the references the launcher leaves in redirect file names. */
class ReferenceTest {
    private final String savedTempDir = System.getProperty("java.io.tmpdir");

    @AfterEach
    void restore() {
        System.setProperty("java.io.tmpdir", savedTempDir);
    }

    @ParameterizedTest(name = "{1} with temp dir {0}")
    @CsvSource({
        "/var/tmp/, ${installer:sys.tempDir}\\quendro_error.log, /var/tmp/quendro_error.log",
        "/var/tmp, ${installer:sys.tempDir}/a/b.log, /var/tmp/a/b.log",
        "/var/tmp//, ${installer:sys.tempDir}, /var/tmp//",
        "/, ${installer:sys.tempDir}\\x.log, /x.log",
        "C:\\Temp\\, ${installer:sys.tempDir}\\x.log, C:/Temp/x.log",
        "/t, ${installer:sys.tempDir}\\${installer:sys.tempDir}.log, /t//t.log",
        "/t, logs\\err.log, logs/err.log",
        "/t, C:\\app\\bin\\logs\\err.log, C:/app/bin/logs/err.log",
        "/t, 'a$b{c}.log', 'a$b{c}.log'",
    })
    void knownReferencesAndSeparators(String tempDir, String name, String expected) throws Exception {
        System.setProperty("java.io.tmpdir", tempDir);
        assertEquals(expected, Redirects.resolve(name));
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "${installer:sys.userHome}\\x.log, ${installer:sys.userHome}",
        "${INSTALLER:SYS.TEMPDIR}\\x.log, ${INSTALLER:SYS.TEMPDIR}",
        "/ok/${installer:sys.tempDir}/${env:HOME}/x.log, ${env:HOME}",
        "${installer:sys.tempDir\\x.log, ${installer:sys.tempDir\\x.log",
        "${}, ${}",
    })
    void unknownReferencesAreNamed(String name, String reference) {
        Redirects.UnknownReferenceException e =
                assertThrows(Redirects.UnknownReferenceException.class, () -> Redirects.resolve(name));
        assertEquals(reference, e.reference);
        assertEquals("unknown reference " + reference + " in " + name, e.getMessage());
    }
}
